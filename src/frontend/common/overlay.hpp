// SPDX-License-Identifier: MIT
// What a host draws over the middle of the picture while the game stands still: a box of text
// lines in the PC's own font (8x8 on a graphics picture, 8x16 on the 720x400 text screen), the
// rest of the picture untouched. Pixels are 32-bit 0xAARRGGBB.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace frontend {

enum class Overlay {
    none,
    paused,  // "PAUSED" and the keys to go on
    help,    // the game's keys and the host's own
};

// The lines of an overlay, in code page 437; the first is its title.
std::span<const std::string_view> overlay_lines(Overlay o);

// Draws `o` centred over the w x h picture `px` (a row every w pixels), in a box with a border;
// lines too long for the picture are cut at its edge.
void draw_overlay(Overlay o, std::uint32_t* px, int w, int h);

}  // namespace frontend
