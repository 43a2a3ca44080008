// SPDX-License-Identifier: MIT
#include "frontend/common/line_reader.hpp"

#include <cmath>

#include "pc/screen.hpp"

namespace frontend {

namespace {
constexpr int kUsageEnter = 40, kUsageBackspace = 42, kUsageKeypadEnter = 88;
}  // namespace

void line_editing_key(int usage, bool repeat, std::string& typed) {
    if (usage == kUsageBackspace) typed += '\b';
    if ((usage == kUsageEnter || usage == kUsageKeypadEnter) && !repeat) typed += '\r';
}

// A rate of 70 gives a frame of 14285714 ns. Zero or a negative rate gives a zero frame, which
// frames and next_change test before they use it.
LineReader::LineReader(std::size_t max_len, double refresh_hz, Clock::time_point now)
    : editor_(max_len),
      frame_(refresh_hz > 0 ? std::chrono::nanoseconds(std::llround(1e9 / refresh_hz))
                            : std::chrono::nanoseconds(0)),
      phase_(now) {}

bool LineReader::feed(std::string_view typed, Clock::time_point now) {
    // Empty input returns before phase_ is reset, so a host that calls this with nothing typed
    // does not hold the cursor lit.
    if (done_ || typed.empty()) return done_;
    for (const char c : typed) {
        if (c == '\r') {
            done_ = true;
            break;
        }
        if (c == '\b') {
            editor_.backspace();
        } else {
            editor_.type(std::string_view(&c, 1));
        }
    }
    // Restarts the count at frame 0, where both phases are in their visible half.
    phase_ = now;
    return done_;
}

long long LineReader::frames(Clock::time_point now) const {
    if (frame_.count() == 0 || now <= phase_) return 0;
    // Dividing two durations gives the number of whole frames elapsed, rounded down.
    return (now - phase_) / frame_;
}

LineReader::Phases LineReader::phases(Clock::time_point now) const {
    const long long n = frames(now);
    // Even-numbered periods show, odd ones hide; both are counted from the same phase_.
    return {(n / pc::Screen::kCursorFrames) % 2 == 0, (n / pc::Screen::kBlinkFrames) % 2 == 0};
}

LineReader::Clock::time_point LineReader::next_change(Clock::time_point now) const {
    // Without a rate nothing changes, so a host waiting for this moment waits for other events
    // only.
    if (frame_.count() == 0) return Clock::time_point::max();
    // The blinking characters change at a multiple of the cursor's frames too.
    const long long next =
        (frames(now) / pc::Screen::kCursorFrames + 1) * pc::Screen::kCursorFrames;
    // The multiple is strictly above the current count, so the result lies after `now`: with a
    // period of 8 frames, counts 8 to 15 all give frame 16.
    return phase_ + frame_ * next;
}

}  // namespace frontend
