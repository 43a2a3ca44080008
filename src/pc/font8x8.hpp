// SPDX-License-Identifier: MIT
// The project's own 8x8 font: 256 glyphs of 8 rows, top row first, bit 7 the leftmost pixel.
// Codes 0-127 are what the BIOS keeps in ROM at F000h:FA6Eh; 128-255 complete code page 437 for
// the text screen shown in a window.
#pragma once

#include <cstdint>

namespace pc {
extern const std::uint8_t kFont8x8[256][8];
}
