// SPDX-License-Identifier: MIT
// The project's own 8x16 font: 256 glyphs of 16 rows, top row first, bit 7 the leftmost pixel,
// the glyphs of code page 437 for the 720x400 text screen (80 columns of 9-pixel cells, 25 rows of
// 16 scan lines). Capitals stand in rows 2-11 with the baseline on row 11, descenders reach row
// 14, accents over capitals use rows 0-1. The line-drawing glyphs 0xC0-0xDF are widened to nine
// columns by repeating column 7; every other glyph has a blank ninth column.
#pragma once

#include <cstdint>

namespace pc {
extern const std::uint8_t kFont8x16[256][16];
}
