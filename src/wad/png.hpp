// PNG pictures through libpng: RGB pictures (screenshots, contact sheets) and 8-bit palette
// pictures whose pixels are palette indices kept exactly as given (sprite cells, captured frames).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace wad {

// Writes a w x h 8-bit RGB picture; `rgb` holds 3 bytes a pixel, row by row from the top.
bool write_png_rgb(const std::string& path, int w, int h, std::span<const std::uint8_t> rgb,
                   std::string& error);

// Writes a w x h 8-bit palette picture; `indices` holds one palette index a pixel, row by row
// from the top, and `palette_rgb8` 3 bytes (8-bit red, green, blue) for each of 1 to 256 palette
// entries; every index must name an entry. No entry is transparent.
bool write_png_indexed(const std::string& path, int w, int h, std::span<const std::uint8_t> indices,
                       std::span<const std::uint8_t> palette_rgb8, std::string& error);

// Reads an 8-bit palette picture: its size and its palette indices, row by row from the top,
// unchanged (the palette's colours are not looked at). Any other kind of PNG is refused.
bool read_png_indexed(const std::string& path, int& w, int& h, std::vector<std::uint8_t>& indices,
                      std::string& error);

}  // namespace wad
