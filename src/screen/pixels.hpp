// A finished screen as pixels: the one conversion that every frontend, capture, tool and test
// uses. Pixels are 32-bit 0xAARRGGBB, or 8-bit RGB or RGBA bytes; no window system is involved.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pc/screen.hpp"

namespace screen {

using Palette32 = std::array<std::uint32_t, 256>;

constexpr std::uint32_t argb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return 0xFF000000u | std::uint32_t{r} << 16 | std::uint32_t{g} << 8 | b;
}

// The 256 colours of a graphics screen as pixels.
void palette(const pc::Screen& s, Palette32& out);
// `n` palette indices as pixels (a part of a graphics screen's picture).
void indices_to_argb(const std::uint8_t* idx, std::size_t n, const Palette32& lut,
                     std::uint32_t* out);

// The picture, picture_width() x picture_height() pixels row by row, into `out` (which has the
// room). Graphics: each index through the colours. Text: 9x16 cells, a 16-row glyph one row a
// scan line (a glyph of fewer rows stretched to the 16 lines), the ninth column blank (a copy of
// the eighth for the line-drawing codes C0h-DFh), attribute bit 7 blinking the foreground in the
// screen's blink phase, the cursor an underline on its scan lines in the cell's foreground
// colour in its own blink phase.
void to_argb(const pc::Screen& s, std::uint32_t* out);
void to_argb(const pc::Screen& s, std::vector<std::uint32_t>& out);
// The picture as 8-bit RGB bytes, 3 a pixel.
void to_rgb(const pc::Screen& s, std::vector<std::uint8_t>& rgb);
void argb_to_rgb(const std::uint32_t* px, std::size_t n, std::vector<std::uint8_t>& rgb);
// The picture `px` (w x h pixels) as 8-bit RGBA bytes in memory, 4 a pixel, alpha FFh (as a
// browser's ImageData holds them; one word a pixel on this little-endian machine), written over
// the picture `rgba` held before (a picture of another size is replaced whole). Returns the rows
// [top, bottom) whose bytes changed: every row when the size changed, top == bottom when none did.
struct RowSpan {
    int top = 0, bottom = 0;
};
RowSpan argb_to_rgba(const std::uint32_t* px, int w, int h, std::vector<std::uint32_t>& rgba);

}  // namespace screen
