// The keyboard controller (data port 60h) with its buffer of scan-code bytes. Each byte raises
// IRQ 1 (vector 9) at the interrupt controller once the handler of the byte before has
// acknowledged it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "pc/interrupts.hpp"
#include "pc/ports.hpp"

namespace pc {

// Key bytes on their way to the keyboard controller: a host hands them over here and may take
// back what it does not want the machine to see. Fixed room; bytes beyond it are dropped.
class KeyBytes {
public:
    static constexpr std::size_t kCapacity = 64;
    void push(std::uint8_t b) {
        if (n_ < kCapacity) bytes_[n_++] = b;
    }
    void push(std::span<const std::uint8_t> bytes) {
        for (std::uint8_t b : bytes) push(b);
    }
    void clear() { n_ = 0; }
    bool empty() const { return n_ == 0; }
    std::size_t size() const { return n_; }
    std::span<const std::uint8_t> bytes() const { return {bytes_.data(), n_}; }

private:
    std::array<std::uint8_t, kCapacity> bytes_{};
    std::size_t n_ = 0;
};

class Keyboard {
public:
    // The bytes the controller can hold before the handler takes them; more are dropped, as
    // the keyboard's own buffer drops them.
    static constexpr std::size_t kBuffer = 64;

    // Port 60h (data).
    void attach(Ports& ports);
    std::uint8_t in(std::uint16_t port);
    void out(std::uint16_t, std::uint8_t) {}

    // Bytes from the keyboard; a byte that finds the buffer full is dropped.
    void receive(std::span<const std::uint8_t> bytes);
    // Delivers buffered bytes, one interrupt each, while the controller may raise them.
    void deliver(Interrupts& interrupts);
    std::size_t pending() const { return count_; }
    std::uint64_t dropped() const { return dropped_; }

private:
    std::array<std::uint8_t, kBuffer> ring_{};
    std::size_t head_ = 0, count_ = 0;
    std::uint64_t dropped_ = 0;
    std::uint8_t out_ = 0;
};

}  // namespace pc
