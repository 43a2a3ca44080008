// SPDX-License-Identifier: MIT
// The BIOS services the program calls: the video mode switch and the ROM font.
#include "pc/font8x8.hpp"
#include "pc/machine.hpp"

namespace pc {

void Machine::bios_set_mode(std::uint8_t mode) {
    clock_.charge(1'000'000);  // a mode switch takes about a millisecond
    const std::uint8_t m = mode & 0x7F;
    const bool clear = (mode & 0x80) == 0;
    if (m == 0x13) {
        bios_mode_ = 0x13;
        vga_.load_mode13(clear);
        return;
    }
    bios_mode_ = 0x03;
    vga_.load_mode3();
    if (clear) text_.clear();
    console_.home();
}

std::uint8_t Machine::font_row(std::uint8_t code, int row) {
    return kFont8x8[code][row & 7];
}

}  // namespace pc
