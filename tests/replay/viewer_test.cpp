// The viewer's keys of the window's playback: a window that hands over scripted key bytes, and
// what the viewer asks of it: pauses that hold the run at the retrace, steps, speeds.
#include <gtest/gtest.h>

#include <deque>

#include "tools/replay/viewer_host.hpp"

namespace {

struct FakeWindow final : pc::Host {
    std::deque<std::vector<std::uint8_t>> scripted;  // one entry a poll
    std::vector<pc::Nanos> waits;
    int retraces = 0;
    void retrace(std::uint64_t) override { ++retraces; }
    void poll_input(pc::KeyBytes& keys) override {
        if (scripted.empty()) return;
        keys.push(scripted.front());
        scripted.pop_front();
    }
    void wait_until(pc::Nanos t) override { waits.push_back(t); }
    std::optional<std::string> read_line(pc::LineInput&) override { return std::nullopt; }
};

constexpr pc::Nanos kFrame = 16'672'235;

TEST(ViewerHost, SpeedsScaleTheTimeTheWindowWaitsFor) {
    const struct {
        std::uint8_t key;
        int speed;
        pc::Nanos per_frame;  // what the window is asked to wait for a frame (0: nothing asked)
    } cases[] = {{0x02, 1, kFrame},
                 {0x03, 2, kFrame / 2},
                 {0x05, 4, kFrame / 4},
                 {0x09, 8, kFrame / 8},
                 {0x0B, 0, 0}};
    for (const auto& c : cases) {
        FakeWindow w;
        replay::ViewerHost v(w);
        w.scripted = {{c.key, static_cast<std::uint8_t>(c.key | 0x80)}};
        v.retrace(1);
        EXPECT_EQ(v.speed(), c.speed);
        for (int i = 1; i <= 10; ++i) v.wait_until(i * kFrame);
        if (c.per_frame == 0) {
            EXPECT_TRUE(w.waits.empty());
        } else {
            ASSERT_EQ(w.waits.size(), 10u);
            EXPECT_EQ(w.waits.back() - w.waits[0], 9 * c.per_frame) << "speed " << c.speed;
        }
    }
}

// Space pauses: the run stands at the retrace while the window is still shown and asked for its
// keys; . and Right step one retrace each; Space again goes on. The keys reach the playback.
TEST(ViewerHost, PauseHoldsTheRunAndStepsGoOneRetraceAtATime) {
    FakeWindow w;
    replay::ViewerHost v(w);
    w.scripted = {{0x39, 0xB9}, {}, {}, {0x34, 0xB4}};
    v.retrace(1);  // paused at once; three frames of the window, then a step lets it go
    EXPECT_TRUE(v.paused());
    EXPECT_EQ(w.retraces, 4);
    EXPECT_EQ(w.waits.size(), 3u);
    w.scripted = {{}, {0xE0, 0x4D, 0xE0, 0xCD}};
    v.retrace(2);  // held again until Right
    EXPECT_EQ(w.retraces, 6);
    w.scripted = {{0x39, 0xB9}};
    v.retrace(3);  // Space: on again
    EXPECT_FALSE(v.paused());
    EXPECT_EQ(w.retraces, 7);
    w.scripted = {{0x1E, 0x9E}};
    pc::KeyBytes keys;
    v.poll_input(keys);
    // The window's keys since the pause ended, viewer's and others, in order.
    const std::vector<std::uint8_t> got(keys.bytes().begin(), keys.bytes().end());
    EXPECT_EQ(got, (std::vector<std::uint8_t>{0x39, 0xB9, 0x1E, 0x9E}));
}

}  // namespace
