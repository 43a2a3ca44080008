// SPDX-License-Identifier: MIT
// A finished screen: what the emulated display shows at a vertical retrace, in a form that any
// frontend can turn into pixels without knowing a register. The PC builds it; frontends get it
// through Host::present and Host::show_text.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <vector>

namespace pc {

struct Screen {
    enum class Kind : std::uint8_t { Graphics, Text };
    Kind kind = Kind::Text;
    std::uint64_t retrace = 0;  // the retrace it was built at
    double refresh_hz = 0;

    // ---- Graphics: width x height palette indices, row by row, and the 256 colours of the DAC
    // as 8-bit red, green, blue.
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
    std::array<std::uint8_t, 768> colours{};

    // ---- Text: 80x25 cells of a character and its attribute (background in bits 4-6, the
    // foreground in bits 0-3, bit 7 blinking), shown as 9x16-dot cells: 720x400.
    static constexpr int kCols = 80, kRows = 25;
    static constexpr int kCellWidth = 9, kCellHeight = 16;
    static constexpr int kTextWidth = kCols * kCellWidth, kTextHeight = kRows * kCellHeight;
    std::array<std::uint8_t, kCols * kRows * 2> cells{};
    // The cells that the program has stored into (not merely copied back): a terminal shows
    // only these and leaves the rest as they were.
    std::bitset<kCols * kRows> written;
    // The 16 attribute colours as 8-bit red, green, blue.
    std::array<std::uint8_t, 16 * 3> text_colours{};
    int cursor_col = 0, cursor_row = 0;       // from 0; a row past the last: off the screen
    int cursor_top = 13, cursor_bottom = 14;  // the scan lines of its cell the cursor covers
    bool cursor_enabled = true;               // the cursor is on (and on the screen)
    bool cursor_phase = true;                 // the cursor's blink is in its shown half
    bool blink_phase = true;                  // blinking characters are in their shown half
    // The text cursor changes its phase every kCursorFrames retraces, blinking characters every
    // kBlinkFrames, as the VGA times them.
    static constexpr int kCursorFrames = 16, kBlinkFrames = 32;
    std::uint8_t text_attr = 0x07;  // the console's colour for what is typed next
    // The character generator: 256 glyphs of glyph_rows rows, bit 7 the leftmost dot.
    const std::uint8_t* glyphs = nullptr;
    int glyph_rows = 8;

    int picture_width() const { return kind == Kind::Graphics ? width : kTextWidth; }
    int picture_height() const { return kind == Kind::Graphics ? height : kTextHeight; }
    std::uint8_t pixel(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
};

}  // namespace pc
