// SPDX-License-Identifier: MIT
// The contact sheet of a sprite library: every cell of every set on one RGB picture, with the
// cell numbers written above the cells and colour 0 showing a dark checker.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "wad/library.hpp"

namespace wadtool {

struct Picture {
    int w = 0, h = 0;
    std::vector<std::uint8_t> rgb;  // 3 bytes a pixel, row by row
};

// `palette` holds 8-bit red, green and blue of the 256 colours. Each pixel of the layout becomes
// `scale` x `scale` pixels of the picture.
// The size contact_sheet() gives, without drawing it.
std::pair<std::int64_t, std::int64_t> contact_sheet_size(const wad::Library& lib, int scale);

Picture contact_sheet(const wad::Library& lib, const std::array<std::uint8_t, 768>& palette,
                      int scale);

}  // namespace wadtool
