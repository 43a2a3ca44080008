// SPDX-License-Identifier: MIT
#include "frontend/common/overlay.hpp"

#include <algorithm>
#include <array>

#include "pc/font8x16.hpp"
#include "pc/font8x8.hpp"

namespace frontend {

namespace {

constexpr std::uint32_t kBox = 0xFF000040u;     // dark blue
constexpr std::uint32_t kBorder = 0xFFAAAAAAu;  // light grey
constexpr std::uint32_t kTitle = 0xFFFFFF55u;   // yellow
constexpr std::uint32_t kText = 0xFFFFFFFFu;

// At most 38 characters a line: the box fits a 320-pixel picture in the 8x8 font.
constexpr std::array<std::string_view, 2> kPaused = {
    "PAUSED",
    "Pause or F9: go on",
};
// The array size must follow the number of lines: too small does not compile, too large leaves
// empty lines that make the box taller. The longest line has 37 characters, so the box is 37 * 8 +
// 16 = 312 pixels wide, 314 with its border.
constexpr std::array<std::string_view, 13> kHelp = {
    "DOWNFIRE - KEYS",
    "Arrow keys   steer the ship",
    "Space        fire",
    "Esc          destroy your ship;",
    "             leave the high scores",
    "Esc or D     cut the opening short",
    "",
    "Pause or F9  pause",
    "F1           this help",
    "F10          Sharp or Integer scaling",
    "F11          fullscreen",
    "F12          a screenshot",
    "F1 or Esc: back to the game",
};

// Glyphs lie one after another in character code order, `rows` bytes each, one byte for a row of 8
// pixels.
struct Font {
    const std::uint8_t* glyphs;
    int rows;
};

// Fills x0 to x1 and y0 to y1, the ends excluded, after clipping to the picture. For a rectangle
// wholly beside the picture the clipped x1 can be below x0; the max in the loop then makes the row
// empty instead of reversed.
void fill(std::uint32_t* px, int w, int h, int x0, int y0, int x1, int y1, std::uint32_t c) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, w);
    y1 = std::min(y1, h);
    for (int y = y0; y < y1; ++y)
        std::fill(px + static_cast<std::ptrdiff_t>(y) * w + x0,
                  px + static_cast<std::ptrdiff_t>(y) * w + std::max(x0, x1), c);
}

void glyph(std::uint32_t* px, int w, int h, int x, int y, std::uint8_t c, const Font& f,
           std::uint32_t colour) {
    for (int r = 0; r < f.rows; ++r) {
        // With 16 rows, 'A' (65) starts at byte 1040.
        const std::uint8_t bits = f.glyphs[c * f.rows + r];
        for (int b = 0; b < 8; ++b) {
            const int px_x = x + b, px_y = y + r;
            // The top bit is the leftmost pixel. Clear bits leave the box colour showing, and
            // testing each pixel lets a character at the edge be drawn in part.
            if ((bits & (0x80 >> b)) && px_x >= 0 && px_x < w && px_y >= 0 && px_y < h)
                px[static_cast<std::ptrdiff_t>(px_y) * w + px_x] = colour;
        }
    }
}

}  // namespace

std::span<const std::string_view> overlay_lines(Overlay o) {
    switch (o) {
        case Overlay::paused:
            return kPaused;
        case Overlay::help:
            return kHelp;
        case Overlay::none:
            break;
    }
    // An empty list is how draw_overlay knows to leave the picture untouched.
    return {};
}

void draw_overlay(Overlay o, std::uint32_t* px, int w, int h) {
    const std::span<const std::string_view> lines = overlay_lines(o);
    if (lines.empty() || w <= 0 || h <= 0) return;
    const Font f = h >= 400 ? Font{&pc::kFont8x16[0][0], 16} : Font{&pc::kFont8x8[0][0], 8};
    std::size_t cols = 0;
    for (std::string_view l : lines) cols = std::max(cols, l.size());
    // A quarter of the character height separates the lines: 10 pixels a line in the small font,
    // 20 in the large one. The help box is thus 13 * 10 + 16 = 146 or 276 pixels high.
    const int pad = 8, line_h = f.rows + f.rows / 4;
    const int box_w = static_cast<int>(cols) * 8 + 2 * pad;
    const int box_h = static_cast<int>(lines.size()) * line_h + 2 * pad;
    // Negative when the box is larger than the picture; fill and glyph do the clipping.
    const int x0 = (w - box_w) / 2, y0 = (h - box_h) / 2;
    // The border is a full rectangle one pixel larger on each side. The box must be filled after
    // it, leaving just the outline.
    fill(px, w, h, x0 - 1, y0 - 1, x0 + box_w + 1, y0 + box_h + 1, kBorder);
    fill(px, w, h, x0, y0, x0 + box_w, y0 + box_h, kBox);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view l = lines[i];
        // The title centred, the rest from the left.
        const int lx = i == 0 ? x0 + (box_w - static_cast<int>(l.size()) * 8) / 2 : x0 + pad;
        const int ly = y0 + pad + static_cast<int>(i) * line_h;
        for (std::size_t k = 0; k < l.size(); ++k)
            glyph(px, w, h, lx + static_cast<int>(k) * 8, ly, static_cast<std::uint8_t>(l[k]), f,
                  i == 0 ? kTitle : kText);
    }
}

}  // namespace frontend
