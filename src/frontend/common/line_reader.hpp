// SPDX-License-Identifier: MIT
// The line typed at the console's prompt, for a host that reads it itself (the window, the
// page): bytes in, the line and the phases of the cursor and the blinking characters out, timed
// as the VGA times them in the text mode. The host shows the phases through pc::LineInput::echo.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "frontend/common/text_input.hpp"

namespace frontend {

// The editing keys of a line by their usage (frontend/common/keymap.hpp): Backspace appends
// '\b' (its repeat too), Enter and keypad Enter '\r' (not their repeat). Other keys append
// nothing.
void line_editing_key(int usage, bool repeat, std::string& typed);

class LineReader {
public:
    using Clock = std::chrono::steady_clock;
    // Both halves of the cursor's and the characters' blinking.
    struct Phases {
        bool cursor = true, blink = true;
        friend bool operator==(const Phases&, const Phases&) = default;
    };

    // A line of at most `max_len` bytes, blinking at `refresh_hz` frames a second (the text
    // screen's Screen::refresh_hz), from `now`.
    LineReader(std::size_t max_len, double refresh_hz, Clock::time_point now);

    // Typed code page 437 bytes ('\b' Backspace, '\r' Enter); typing shows the cursor at once.
    // What follows Enter is dropped. True once Enter ended the line.
    bool feed(std::string_view typed, Clock::time_point now);
    bool done() const { return done_; }
    const std::string& line() const { return editor_.line(); }
    Phases phases(Clock::time_point now) const;
    // When the phases next change after `now`.
    Clock::time_point next_change(Clock::time_point now) const;

private:
    long long frames(Clock::time_point now) const;

    LineEditor editor_;
    std::chrono::nanoseconds frame_;  // zero: no rate, the phases stand still
    Clock::time_point phase_;
    bool done_ = false;
};

}  // namespace frontend
