// SPDX-License-Identifier: MIT
#include "sheet.hpp"

#include <algorithm>
#include <string>
#include <string_view>

namespace wadtool {
namespace {

// A 3x5 font for the labels: the digits and the few letters they need.
struct Glyph {
    // The text drawing compares this with each character exactly, so a lower-case letter would
    // need its own entry.
    char c;
    // Rows run from top to bottom. Only '#' is drawn, so any other mark leaves the pixel beneath
    // as it was.
    std::array<std::string_view, 5> rows;
};

constexpr Glyph kFont[] = {
    {'0', {"###", "#.#", "#.#", "#.#", "###"}}, {'1', {".#.", "##.", ".#.", ".#.", "###"}},
    {'2', {"###", "..#", "###", "#..", "###"}}, {'3', {"###", "..#", ".##", "..#", "###"}},
    {'4', {"#.#", "#.#", "###", "..#", "..#"}}, {'5', {"###", "#..", "###", "..#", "###"}},
    {'6', {"###", "#..", "###", "#.#", "###"}}, {'7', {"###", "..#", ".#.", ".#.", ".#."}},
    {'8', {"###", "#.#", "###", "#.#", "###"}}, {'9', {"###", "#.#", "###", "..#", "###"}},
    {'S', {".##", "#..", ".#.", "..#", "##."}}, {'E', {"###", "#..", "##.", "#..", "###"}},
    {'T', {"###", ".#.", ".#.", ".#.", ".#."}}, {'X', {"#.#", "#.#", ".#.", "#.#", "#.#"}},
};

// The advance is the glyph width plus one blank column, and a label band is the glyph height plus
// two blank rows.
constexpr int kGlyphW = 3, kGlyphH = 5, kAdvance = 4;
constexpr int kMargin = 4, kGap = 4, kLabelH = kGlyphH + 2, kSetGap = 6;
// The target width counts pixels before scaling and leaves out the margins. A very wide tile or
// title can still exceed it.
constexpr int kTargetWidth = 360, kMaxPerRow = 10, kChecker = 2;

struct Rgb {
    std::uint8_t r, g, b;
};
constexpr Rgb kBackground{0, 0, 0}, kCheckDark{28, 28, 36}, kCheckLight{48, 48, 60};
constexpr Rgb kLabel{170, 170, 170}, kTitle{255, 255, 85}, kRule{60, 60, 60};

// The column after the last glyph is not counted: "12" takes 2 * 4 - 1 = 7 pixels. Empty text
// gives 0 instead of -1.
int text_width(std::string_view s) {
    return s.empty() ? 0 : static_cast<int>(s.size()) * kAdvance - 1;
}

class Canvas {
public:
    Canvas(int w, int h) : w_(w), h_(h), px_(static_cast<std::size_t>(w) * h * 3, 0) {
        fill(0, 0, w, h, kBackground);
    }

    // Pixels outside the canvas are dropped, so the drawing methods built on this need no clipping
    // of their own.
    void put(int x, int y, Rgb c) {
        if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
        const std::size_t i = (static_cast<std::size_t>(y) * w_ + x) * 3;
        px_[i] = c.r;
        px_[i + 1] = c.g;
        px_[i + 2] = c.b;
    }

    void fill(int x, int y, int w, int h, Rgb c) {
        for (int j = y; j < y + h; ++j) {
            for (int i = x; i < x + w; ++i) put(i, j, c);
        }
    }

    // A character without a glyph draws nothing but still advances, which is how the spaces in the
    // titles work.
    void text(int x, int y, std::string_view s, Rgb c) {
        for (char ch : s) {
            for (const Glyph& g : kFont) {
                if (g.c != ch) continue;
                for (int j = 0; j < kGlyphH; ++j) {
                    for (int i = 0; i < kGlyphW; ++i) {
                        if (g.rows[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)] ==
                            '#') {
                            put(x + i, y + j, c);
                        }
                    }
                }
            }
            x += kAdvance;
        }
    }

    // Each target pixel looks up its source by integer division, so at scale 3 the columns 0 to 2
    // all read source column 0.
    Picture scaled(int scale) const {
        Picture p{w_ * scale, h_ * scale, {}};
        p.rgb.resize(static_cast<std::size_t>(p.w) * p.h * 3);
        for (int y = 0; y < p.h; ++y) {
            for (int x = 0; x < p.w; ++x) {
                const std::size_t from = (static_cast<std::size_t>(y / scale) * w_ + x / scale) * 3;
                const std::size_t to = (static_cast<std::size_t>(y) * p.w + x) * 3;
                std::copy_n(px_.begin() + static_cast<std::ptrdiff_t>(from), 3,
                            p.rgb.begin() + static_cast<std::ptrdiff_t>(to));
            }
        }
        return p;
    }

private:
    int w_, h_;
    std::vector<std::uint8_t> px_;
};

// Where the cells of one set go.
struct Layout {
    std::string title;
    int per_row = 1, rows = 1, tile_w = 0, tile_h = 0, width = 0, height = 0;
};

// `number` is the set number as printed, counted from 1. The set must have at least one cell,
// because the clamp below needs an upper bound of 1 or more.
Layout layout(const wad::Set& set, std::size_t number) {
    Layout l;
    l.title = "SET " + std::to_string(number) + " " + std::to_string(set.width) + "X" +
              std::to_string(set.height);
    const int cells = static_cast<int>(set.cells.size());
    // The last cell has the widest number, so a tile this wide holds every label. With 120 cells,
    // a set 8 pixels wide gets tiles of 11.
    l.tile_w = std::max<int>(set.width, text_width(std::to_string(cells)));
    l.tile_h = kLabelH + set.height;
    // A tile 64 wide gives 360 / 68 = 5 per row, but a set of 3 cells gets only 3.
    l.per_row = std::clamp(kTargetWidth / (l.tile_w + kGap), 1, std::min(kMaxPerRow, cells));
    // Rounds up so that a partly filled last row counts: 11 cells at 5 per row give 15 / 5 = 3
    // rows.
    l.rows = (cells + l.per_row - 1) / l.per_row;
    // The gap after the last column is taken off, and a long title can widen a narrow set.
    l.width = std::max(l.per_row * (l.tile_w + kGap) - kGap, text_width(l.title));
    l.height = kLabelH + 1 + l.rows * (l.tile_h + kGap) - kGap;
    return l;
}

}  // namespace

// The sums must stay in step with those in contact_sheet(). They are added and scaled in 64 bits,
// and a library without sets still gives the margins, 8 x 4 at scale 1.
std::pair<std::int64_t, std::int64_t> contact_sheet_size(const wad::Library& lib, int scale) {
    std::int64_t w = 0, h = kMargin;
    for (std::size_t s = 0; s < lib.sets.size(); ++s) {
        const Layout l = layout(lib.sets[s], s + 1);
        w = std::max<std::int64_t>(w, l.width);
        // The last set is followed by the bottom margin in place of the gap between sets.
        h += l.height + (s + 1 < lib.sets.size() ? kSetGap : kMargin);
    }
    return {(w + 2 * kMargin) * scale, h * scale};
}

Picture contact_sheet(const wad::Library& lib, const std::array<std::uint8_t, 768>& palette,
                      int scale) {
    std::vector<Layout> layouts;
    int w = 0, h = kMargin;
    for (std::size_t s = 0; s < lib.sets.size(); ++s) {
        // The layouts are kept because the canvas needs the full size before any set can be drawn,
        // and drawing then uses the same numbers.
        layouts.push_back(layout(lib.sets[s], s + 1));
        w = std::max(w, layouts.back().width);
        h += layouts.back().height + (s + 1 < lib.sets.size() ? kSetGap : kMargin);
    }
    w += 2 * kMargin;
    Canvas canvas(w, h);
    int top = kMargin;
    for (std::size_t s = 0; s < lib.sets.size(); ++s) {
        const wad::Set& set = lib.sets[s];
        const Layout& l = layouts[s];
        // The rule lies 3 rows above the title, within the 6-row gap, and crosses the side margins
        // too.
        if (s > 0) canvas.fill(0, top - kSetGap / 2, w, 1, kRule);
        canvas.text(kMargin, top, l.title, kTitle);
        // The extra row matches the 1 in the layout's height; change both together.
        const int cells_top = top + kLabelH + 1;
        for (std::size_t c = 0; c < set.cells.size(); ++c) {
            const int col = static_cast<int>(c) % l.per_row, row = static_cast<int>(c) / l.per_row;
            const int x0 = kMargin + col * (l.tile_w + kGap);
            const int y0 = cells_top + row * (l.tile_h + kGap);
            const std::string label = std::to_string(c + 1);
            canvas.text(x0, y0, label, kLabel);
            const int cy = y0 + kLabelH;
            for (int x = 0; x < set.width; ++x) {
                for (int y = 0; y < set.height; ++y) {
                    const std::uint8_t p = set.pixel(c, x, y);
                    // Colour 0 never reaches the palette. The checker's 2 x 2 squares start afresh
                    // at each cell's corner: (0, 0) is dark, (2, 0) light and (2, 2) dark again.
                    if (p == 0) {
                        const bool light = ((x / kChecker) + (y / kChecker)) % 2 != 0;
                        canvas.put(x0 + x, cy + y, light ? kCheckLight : kCheckDark);
                    } else {
                        canvas.put(x0 + x, cy + y,
                                   {palette[3 * p], palette[3 * p + 1], palette[3 * p + 2]});
                    }
                }
            }
        }
        top += l.height + kSetGap;
    }
    // Scaling comes last, so labels, gaps and rules grow along with the cells.
    return canvas.scaled(scale);
}

}  // namespace wadtool
