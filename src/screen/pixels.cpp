/*
 * Converts a screen to 32-bit pixels, and such pixels to RGB or RGBA bytes. to_argb chooses by the
 * screen's kind: a graphics screen has its colours expanded to a 256-entry table and its indices
 * looked up there, while a text screen is drawn cell by cell from character, attribute and glyph
 * bytes. The vector overload sizes its buffer first, and to_rgb goes through it before dropping
 * alpha. No state is kept here between calls; argb_to_rgba compares with what the caller's buffer
 * still holds, so its result depends on that buffer being passed back unchanged.
 */
#include "screen/pixels.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace screen {

namespace {

// Entries are packed three bytes each, red first: entry 5 is read from bytes 15, 16 and 17.
std::uint32_t colour(const std::uint8_t* rgb, std::size_t i) {
    return argb(rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]);
}

void graphics(const pc::Screen& s, std::uint32_t* out) {
    Palette32 lut;
    palette(s, lut);
    indices_to_argb(s.pixels.data(),
                    static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height), lut,
                    out);
}

void text(const pc::Screen& s, std::uint32_t* out) {
    using S = pc::Screen;
    std::array<std::uint32_t, 16> colours;
    for (std::size_t i = 0; i < 16; ++i) colours[i] = colour(s.text_colours.data(), i);
    // The column needs no such check: it is only compared with each cell's column, so one out of
    // range matches no cell.
    const bool cursor_on = s.cursor_enabled && s.cursor_phase && s.cursor_row < S::kRows;
    const int rows = std::max(1, s.glyph_rows);
    for (int r = 0; r < S::kRows; ++r) {
        for (int c = 0; c < S::kCols; ++c) {
            const std::size_t cell = static_cast<std::size_t>(r * S::kCols + c) * 2;
            const std::uint8_t ch = s.cells[cell];
            const std::uint8_t attr = s.cells[cell + 1];
            // Bit 7 is the blink flag, so the background has three bits: attribute 9Eh gives
            // background 1, foreground 14, blinking.
            const std::uint32_t bg = colours[(attr >> 4) & 7];
            const std::uint32_t fg_attr = colours[attr & 15];
            // A blinked-out character is painted in its background colour; fg_attr stays apart so
            // that the cursor keeps its colour in that phase.
            const std::uint32_t fg = (attr & 0x80) && !s.blink_phase ? bg : fg_attr;
            const bool line_graphics = ch >= 0xC0 && ch <= 0xDF;
            const bool cursor_here = cursor_on && r == s.cursor_row && c == s.cursor_col;
            const std::uint8_t* glyph =
                s.glyphs ? s.glyphs + static_cast<std::size_t>(ch) * rows : nullptr;
            std::uint32_t* o = out + static_cast<std::size_t>(r * S::kCellHeight) * S::kTextWidth +
                               c * S::kCellWidth;
            for (int line = 0; line < S::kCellHeight; ++line, o += S::kTextWidth) {
                // Both limits are inclusive, so a top below the bottom line matches nothing and
                // leaves the cursor undrawn.
                if (cursor_here && line >= s.cursor_top && line <= s.cursor_bottom) {
                    std::fill(o, o + S::kCellWidth, fg_attr);
                    continue;
                }
                const std::uint8_t bits = glyph ? glyph[line * rows / S::kCellHeight] : 0;
                for (int k = 0; k < 8; ++k) o[k] = (bits & (0x80 >> k)) ? fg : bg;
                o[8] = line_graphics && (bits & 1) ? fg : bg;
            }
        }
    }
}

}  // namespace

void palette(const pc::Screen& s, Palette32& out) {
    for (std::size_t i = 0; i < 256; ++i) out[i] = colour(s.colours.data(), i);
}

void indices_to_argb(const std::uint8_t* __restrict idx, std::size_t n, const Palette32& lut,
                     std::uint32_t* __restrict out) {
    // Pictures are mostly colour 0 (the game clears every page to it): 32 pixels of it in a row
    // are stored without looking each one up. Elsewhere two pixels go in one store: stores, not
    // look-ups, bound this loop.
    const std::uint64_t zeros = lut[0] | std::uint64_t{lut[0]} << 32;
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        std::uint64_t q[4];
        // The copy lets idx start at any address, where reading it through a 64-bit pointer would
        // need alignment.
        std::memcpy(q, idx + i, sizeof q);
        if ((q[0] | q[1] | q[2] | q[3]) == 0) {
            for (std::size_t k = 0; k < 32; k += 2) std::memcpy(out + i + k, &zeros, 8);
            continue;
        }
        for (std::size_t k = i; k < i + 32; k += 2) {
            // The first pixel sits in the low half because a little-endian store puts that half at
            // the lower address; swapped halves would exchange neighbouring pixels.
            const std::uint64_t w = lut[idx[k]] | std::uint64_t{lut[idx[k + 1]]} << 32;
            std::memcpy(out + k, &w, 8);
        }
    }
    // The up to 31 pixels left over: for n = 70 the blocks cover 64 and this loop the last 6.
    for (; i < n; ++i) out[i] = lut[idx[i]];
}

void to_argb(const pc::Screen& s, std::uint32_t* out) {
    if (s.kind == pc::Screen::Kind::Graphics) {
        graphics(s, out);
    } else {
        text(s, out);
    }
}

void to_argb(const pc::Screen& s, std::vector<std::uint32_t>& out) {
    out.resize(static_cast<std::size_t>(s.picture_width()) *
               static_cast<std::size_t>(s.picture_height()));
    to_argb(s, out.data());
}

void argb_to_rgb(const std::uint32_t* px, std::size_t n, std::vector<std::uint8_t>& rgb) {
    rgb.resize(n * 3);
    std::uint8_t* o = rgb.data();
    for (std::size_t i = 0; i < n; ++i) {
        *o++ = static_cast<std::uint8_t>(px[i] >> 16);
        *o++ = static_cast<std::uint8_t>(px[i] >> 8);
        *o++ = static_cast<std::uint8_t>(px[i]);
    }
}

RowSpan argb_to_rgba(const std::uint32_t* px, int w, int h, std::vector<std::uint32_t>& rgba) {
    static_assert(std::endian::native == std::endian::little, "RGBA bytes are read from words");
    const std::size_t row = static_cast<std::size_t>(w), n = row * static_cast<std::size_t>(h);
    const bool resized = rgba.size() != n;
    rgba.resize(n);
    // Without a resize the span starts inverted, as [h, 0), so the first changed row sets both
    // ends through the min and the assignment below.
    RowSpan span{resized ? 0 : h, resized ? h : 0};
    for (int y = 0; y < h; ++y) {
        const std::uint32_t* in = px + row * static_cast<std::size_t>(y);
        std::uint32_t* out = rgba.data() + row * static_cast<std::size_t>(y);
        std::uint32_t differ = 0;
        for (std::size_t x = 0; x < row; ++x) {
            const std::uint32_t p = in[x];
            // Red and blue change places: FF112233h becomes FF332211h, which lies in memory as 11
            // 22 33 FF.
            const std::uint32_t q =
                0xFF000000u | (p >> 16 & 0xFFu) | (p & 0xFF00u) | (p & 0xFFu) << 16;
            differ |= q ^ out[x];
            out[x] = q;
        }
        if (differ != 0) {
            span.top = std::min(span.top, y);
            span.bottom = y + 1;
        }
    }
    // No row changed: [h, 0) becomes the empty span [0, 0).
    if (span.top > span.bottom) span.top = span.bottom;
    return span;
}

void to_rgb(const pc::Screen& s, std::vector<std::uint8_t>& rgb) {
    std::vector<std::uint32_t> px;
    to_argb(s, px);
    argb_to_rgb(px.data(), px.size(), rgb);
}

}  // namespace screen
