// The game's icon: the ship's first cell (set 1, cell 1 of SPSHIP.WAD) scaled up by whole pixels
// and centred on a night-sky tile: black with a dark-blue rim, rounded corners (transparent
// outside them) and a few stars in the greys the game gives its stars. The desktop's icons and
// the window's own icon are drawn by this one function.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "wad/library.hpp"

namespace wad {

// size x size pixels, 4 bytes each (red, green, blue, alpha), row by row, in the colours of
// `palette` (256 entries of 6-bit red, green, blue, as the VGA's DAC holds them).
std::vector<std::uint8_t> draw_icon(const Set& ship, int size,
                                    const std::array<std::uint8_t, 768>& palette);

}  // namespace wad
