// SPDX-License-Identifier: MIT
// Ties the emulated clock to the host's steady clock: emulated time 0 is anchored to a point of
// the steady clock, and a moment of emulated time is due at anchor + t. A host that fell more than
// kMaxLag behind (a stalled process, a line typed while the emulated clock stood still) is
// anchored anew instead of racing to catch up.
#pragma once

#include <chrono>

#include "pc/host.hpp"

namespace frontend {

class Pacer {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kMaxLag{100};

    // When emulated time `t` is due, seen at `now` (anchoring on the first call).
    Clock::time_point due(pc::Nanos t, Clock::time_point now) {
        const auto at = std::chrono::nanoseconds(t);
        if (!anchored_ || now - (anchor_ + at) > kMaxLag) {
            anchor_ = now - at;
            anchored_ = true;
        }
        return anchor_ + at;
    }

private:
    bool anchored_ = false;
    Clock::time_point anchor_{};
};

}  // namespace frontend
