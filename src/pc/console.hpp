// SPDX-License-Identifier: MIT
// The runtime's console on the text screen: the cursor, the current text colour, and line input
// with its echo. The echo rule lives here alone: what is typed appears from the cursor on in the
// current colour, one cell a character, running on into the next row after the 80th column;
// the line read is stored into text memory that way, and a host that shows the line while it is
// typed asks for the same picture (LineInput::echo).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pc/screen.hpp"
#include "pc/text_memory.hpp"

namespace pc {

class Machine;

class Console {
public:
    int where_x() const { return x_ + 1; }  // from 1
    int where_y() const { return y_ + 1; }
    void goto_xy(int x, int y);  // from 1; outside the 80x25 screen: ignored
    void text_color(std::uint8_t c) { attr_ = (attr_ & 0xF0) | (c & 0x0F); }
    std::uint8_t text_attr() const { return attr_; }
    void home() { x_ = y_ = 0; }

    // Stores a line that was read, then moves to the start of the next row.
    void write_line(std::string_view line, TextMemory& text);
    // Shows `typed` on a text screen as write_line will store it, with the cursor after it;
    // what would run past the last row is left out (the screen scrolls only at the line's end).
    void echo(std::string_view typed, Screen& s) const;
    // The cursor position and colour of a text screen.
    void build(Screen& s) const;

private:
    void put(std::uint8_t ch, TextMemory& text);
    void newline(TextMemory& text);

    int x_ = 0, y_ = 0;  // from 0
    std::uint8_t attr_ = 0x07;
};

// A line being read from the console, as the host sees it.
class LineInput {
public:
    LineInput(Machine& m, std::size_t max_length) : m_(m), max_(max_length) {}
    // The most characters the line keeps; the rest of a longer line is dropped.
    std::size_t max_length() const { return max_; }
    // The text screen with `typed` echoed where the console will store it, the cursor after it,
    // in the given phases of the cursor's and the characters' blinking.
    const Screen& echo(std::string_view typed, bool cursor_phase = true, bool blink_phase = true);
    // The line could not be read (a read error, not the end of the input): what went wrong,
    // for the runtime error that ends the program ("standard input cannot be read: ...").
    void fail(std::string why) { error_ = std::move(why); }
    const std::string& error() const { return error_; }

private:
    Machine& m_;
    std::size_t max_;
    std::string error_;
};

}  // namespace pc
