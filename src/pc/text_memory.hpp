// Text memory at B800h: 32 KiB of character and attribute bytes, the first 4000 of them the
// 80x25 screen of mode 3.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>

#include "pc/screen.hpp"

namespace pc {

class TextMemory {
public:
    static constexpr std::size_t kBytes = 0x8000;
    static constexpr std::size_t kCells = kBytes / 2;

    TextMemory() { clear(); }
    std::uint8_t byte(std::size_t offset) const { return bytes_[offset]; }
    // Stores one byte; offsets past text memory are ignored.
    void store(std::size_t offset, std::uint8_t value) {
        if (offset >= kBytes) return;
        bytes_[offset] = value;
        written_[offset / 2] = true;
    }
    // Block copies for saving and restoring the screen (they do not count as stores).
    void read(std::size_t offset, std::uint8_t* dst, std::size_t n) const;
    void write(std::size_t offset, const std::uint8_t* src, std::size_t n);
    // Blanks in light grey on black, as a mode switch leaves the screen.
    void clear();
    // The cells of the 80x25 screen.
    void build(Screen& s) const;

private:
    std::array<std::uint8_t, kBytes> bytes_{};
    std::bitset<kCells> written_;
};

}  // namespace pc
