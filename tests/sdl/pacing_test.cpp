// SPDX-License-Identifier: MIT
#include "frontend/common/pacer.hpp"

#include <gtest/gtest.h>

namespace {

using frontend::Pacer;
using namespace std::chrono_literals;

TEST(Pacer, EmulatedTimeRunsOnTheSteadyClock) {
    Pacer p;
    const Pacer::Clock::time_point t0{10s};
    // The first moment is due at once and anchors emulated time 5 ms at t0.
    EXPECT_EQ(p.due(5'000'000, t0), t0);
    // A frame later it is due a frame later, whenever it is asked.
    EXPECT_EQ(p.due(5'000'000 + 16'672'000, t0 + 1ms), t0 + 16672us);
    // Behind by up to 100 ms: still due at its own time, so the host catches up.
    EXPECT_EQ(p.due(40'000'000, t0 + 135ms), t0 + 35ms);
}

TEST(Pacer, AHostFarBehindIsAnchoredAnew) {
    Pacer p;
    const Pacer::Clock::time_point t0{10s};
    p.due(0, t0);
    // Emulated time stood still for two seconds (a line was typed): due now, not two seconds
    // of frames at once...
    EXPECT_EQ(p.due(1'000'000, t0 + 2s), t0 + 2s);
    // ...and from there on the new anchor holds.
    EXPECT_EQ(p.due(17'672'000, t0 + 2s + 1ms), t0 + 2s + 16672us);
}

}  // namespace
