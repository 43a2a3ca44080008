// SPDX-License-Identifier: MIT
#include "pc/text_memory.hpp"

#include <algorithm>

namespace pc {

void TextMemory::read(std::size_t offset, std::uint8_t* dst, std::size_t n) const {
    // Offsets past the end read as 0, so dst gets all n bytes: offset 0x7FFE with n = 4 gives two
    // from memory, then two zeros.
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = offset + i < kBytes ? bytes_[offset + i] : std::uint8_t{0};
}

void TextMemory::write(std::size_t offset, const std::uint8_t* src, std::size_t n) {
    // Bytes past the end are dropped; written_ keeps its flags.
    for (std::size_t i = 0; i < n && offset + i < kBytes; ++i) bytes_[offset + i] = src[i];
}

void TextMemory::clear() {
    for (std::size_t i = 0; i < kBytes; i += 2) {
        bytes_[i] = 0x20;
        bytes_[i + 1] = 0x07;
    }
}

void TextMemory::build(Screen& s) const {
    std::copy_n(bytes_.begin(), s.cells.size(), s.cells.begin());
    // The bitsets differ in size (16384 cells against 2000), so flags are copied singly.
    for (std::size_t c = 0; c < s.written.size(); ++c) s.written[c] = written_[c];
}

}  // namespace pc
