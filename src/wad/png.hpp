// SPDX-License-Identifier: MIT
// PNG pictures through libpng: RGB pictures (screenshots, contact sheets) and 8-bit palette
// pictures whose pixels are palette indices kept exactly as given (sprite cells, captured frames).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace wad {

// The writers put the file in place whole (safefile's rules: a link is written through, a
// device directly). Writes a w x h 8-bit RGB picture; `rgb` holds 3 bytes a pixel, row by row from
// the top.
bool write_png_rgb(const std::string& path, int w, int h, std::span<const std::uint8_t> rgb,
                   std::string& error);

// The file write_png_rgb() writes, in memory.
bool encode_png_rgb(int w, int h, std::span<const std::uint8_t> rgb, std::vector<std::uint8_t>& out,
                    std::string& error);

// Writes a w x h 8-bit palette picture; `indices` holds one palette index a pixel, row by row
// from the top, and `palette_rgb8` 3 bytes (8-bit red, green, blue) for each of 1 to 256 palette
// entries; every index must name an entry. No entry is transparent.
bool write_png_indexed(const std::string& path, int w, int h, std::span<const std::uint8_t> indices,
                       std::span<const std::uint8_t> palette_rgb8, std::string& error);

// Reads an 8-bit palette picture: its size and its palette indices, row by row from the top,
// unchanged (the palette's colours are not looked at). Any other kind of PNG is refused, and so
// is a picture of more than `max_pixels` pixels, before its pixels are read. Only a regular
// file is read.
bool read_png_indexed(const std::string& path, int& w, int& h, std::vector<std::uint8_t>& indices,
                      std::string& error, std::size_t max_pixels = SIZE_MAX);

}  // namespace wad
