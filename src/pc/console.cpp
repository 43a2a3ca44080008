// SPDX-License-Identifier: MIT
#include "pc/console.hpp"

#include "pc/machine.hpp"

namespace pc {

void Console::goto_xy(int x, int y) {
    if (x < 1 || x > Screen::kCols || y < 1 || y > Screen::kRows) return;
    x_ = x - 1;
    y_ = y - 1;
}

void Console::newline(TextMemory& text) {
    x_ = 0;
    if (++y_ < Screen::kRows) return;
    y_ = Screen::kRows - 1;
    // Scroll the 80x25 window up a row.
    constexpr std::size_t kRow = Screen::kCols * 2;
    // Copying in ascending order is required: each source byte lies one row ahead and is read
    // before it is overwritten.
    for (std::size_t i = 0; i < kRow * (Screen::kRows - 1); ++i) text.store(i, text.byte(i + kRow));
    for (std::size_t i = kRow * (Screen::kRows - 1); i < kRow * Screen::kRows; i += 2) {
        text.store(i, 0x20);
        text.store(i + 1, attr_);
    }
}

void Console::put(std::uint8_t ch, TextMemory& text) {
    // A cell is two bytes, character then colour: row 1, column 2 starts at (80 + 2) * 2 = 164.
    const std::size_t off = static_cast<std::size_t>(y_ * Screen::kCols + x_) * 2;
    text.store(off, ch);
    text.store(off + 1, attr_);
    // The wrap comes as soon as the last column is filled, so write_line with exactly 80
    // characters from column 0 moves down two rows.
    if (++x_ == Screen::kCols) newline(text);
}

void Console::write_line(std::string_view line, TextMemory& text) {
    for (char c : line) put(static_cast<std::uint8_t>(c), text);
    newline(text);
}

void Console::build(Screen& s) const {
    s.cursor_col = x_;
    s.cursor_row = y_;
    s.text_attr = attr_;
}

void Console::echo(std::string_view typed, Screen& s) const {
    int col = x_, row = y_;
    for (char c : typed) {
        // Nothing scrolls here, so the text must stop before a cell index runs past the screen.
        if (row >= Screen::kRows) break;
        const auto cell = static_cast<std::size_t>(row * Screen::kCols + col) * 2;
        s.cells[cell] = static_cast<std::uint8_t>(c);
        s.cells[cell + 1] = attr_;
        if (++col == Screen::kCols) {
            col = 0;
            ++row;
        }
    }
    s.cursor_col = col;
    s.cursor_row = row;
}

// Cut to the length the line keeps, so the picture never shows characters that will be dropped.
const Screen& LineInput::echo(std::string_view typed, bool cursor_phase, bool blink_phase) {
    return m_.text_screen(typed.substr(0, max_), cursor_phase, blink_phase);
}

}  // namespace pc
