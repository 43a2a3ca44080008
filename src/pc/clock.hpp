// SPDX-License-Identifier: MIT
// The emulated clock and the display's frame: the time in nanoseconds since power-on, when the
// next vertical retrace begins and when the one under way ends, and how many have passed.
#pragma once

#include <algorithm>
#include <cstdint>

#include "pc/vga.hpp"

namespace pc {

class Clock {
public:
    Nanos now() const { return now_; }
    void charge(Nanos t) { now_ += t; }
    void set_now(Nanos t) { now_ = t; }
    Nanos next_retrace() const { return next_retrace_; }
    bool in_retrace() const { return now_ < retrace_end_; }
    std::uint64_t retraces() const { return retraces_; }

    // New timing: the next retrace comes at the new rate, counted from the frame under way.
    void retimed(const DisplayTiming& t) {
        const Nanos at = now_ + t.line_ns * t.retrace_start;
        next_retrace_ = (first_ || next_retrace_ <= now_) ? at : std::min(next_retrace_, at);
        first_ = false;
    }
    // The retrace that was due begins. One that fell inside a long stretch of work has happened
    // all the same: the clock never runs backward.
    void begin_retrace(const DisplayTiming& t) {
        const Nanos at = next_retrace_;
        if (now_ < at) now_ = at;
        retrace_end_ = at + t.line_ns * t.retrace_lines;
        next_retrace_ = at + t.frame_ns;
        ++retraces_;
    }

private:
    Nanos now_ = 0;
    Nanos next_retrace_ = 0;
    Nanos retrace_end_ = -1;
    std::uint64_t retraces_ = 0;
    bool first_ = true;
};

}  // namespace pc
