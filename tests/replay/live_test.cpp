// Recording and playing back through the live host, with a stand-in for the window's host: a
// playback ignores whatever the keyboard does, and a recording that the window's closing ends
// is checked up to that retrace.
#include <gtest/gtest.h>

#include "replay/live_host.hpp"
#include "support.hpp"

namespace {

using replay::KeyEvent;
using replay::Replay;

// The window's host as the live host sees it: a keyboard that plays given bytes by retrace (or
// mashes keys), typed lines, and a window that closes while the program is between two
// retraces: at the second time it is asked after a given retrace.
class FakeWindow : public pc::Host {
public:
    std::vector<KeyEvent> keys;
    bool mash = false;
    std::vector<std::string> lines;
    std::uint64_t close_after = 0;
    bool shut = false;

    void retrace(std::uint64_t n) override {
        retrace_ = n;
        if (close_after != 0 && n == close_after) asked_ = 0;
    }
    void poll_input(pc::KeyBytes& bytes) override {
        for (const KeyEvent& k : keys)
            if (k.retrace == retrace_) bytes.push(k.byte);
        if (mash) {
            static constexpr std::uint8_t kMash[] = {0x01, 0x39, 0x4B, 0x4D, 0x48, 0x50, 0x20};
            const std::uint8_t k = kMash[retrace_ % 7];
            bytes.push(retrace_ % 2 ? k : static_cast<std::uint8_t>(k | 0x80));
        }
    }
    std::optional<std::string> read_line(pc::LineInput&) override {
        if (next_line_ >= lines.size()) return std::nullopt;
        return lines[next_line_++];
    }
    int stop_requested() override {
        if (asked_ >= 0 && ++asked_ == 2) closed_ = true;
        return closed_ ? 2 : 0;
    }
    void shutdown(const pc::Screen&) override { shut = true; }

private:
    std::uint64_t retrace_ = 0;
    bool closed_ = false;
    int asked_ = -1;
    std::size_t next_line_ = 0;
};

TEST(LiveHost, PlaybackIgnoresTheLiveKeyboard) {
    const Replay& r = replay_test::short_game();
    FakeWindow window;
    window.mash = true;
    window.lines = {"SOMEONE ELSE"};
    replay::LiveHost host(window, &r);
    // The playback recorded as a game is recorded: the recorder sees the bytes the machine gets.
    const replay::Recorded rec =
        replay::record(replay::setup_for(r, replay_test::game_dir()), host);
    EXPECT_EQ(rec.end.exit_code, 0) << rec.end.message;
    ASSERT_TRUE(rec.replay);
    // The live keys are taken out before they reach the keyboard controller: it sees the
    // recorded bytes and nothing else.
    EXPECT_EQ(rec.replay->keys, r.keys);
    EXPECT_EQ(rec.replay->name, r.name);
    const std::vector<replay::FrameHash>& frames = rec.replay->frames;
    ASSERT_EQ(frames.size(), r.frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i)
        ASSERT_EQ(frames[i], r.frames[i]) << "frame " << i + 1;
    EXPECT_EQ(rec.end.end_checksum, r.end_checksum);
    EXPECT_TRUE(window.shut);
}

TEST(LiveHost, ARecordingEndedByTheWindowChecksUpToItsRetrace) {
    const Replay& played = replay_test::short_game();
    FakeWindow window;
    window.keys = played.keys;
    window.lines = {"", "REC"};  // an empty line first: the prompt asks again
    window.close_after = 399;
    const replay::Recorded rec =
        replay::record(replay::setup_for(played, replay_test::game_dir()), window);
    EXPECT_EQ(rec.end.exit_code, 2);
    EXPECT_EQ(rec.end.retraces, 400u);  // the next retrace after the window closed
    ASSERT_TRUE(rec.replay);
    const Replay& r = *rec.replay;
    EXPECT_EQ(r.name, "REC");
    EXPECT_TRUE(r.stopped);
    std::vector<KeyEvent> expected;
    for (const KeyEvent& k : played.keys)
        if (k.retrace <= 400) expected.push_back(k);
    EXPECT_EQ(r.keys, expected);
    // The same seed and keys, another name: the frames differ from the first recording's.
    EXPECT_NE(r.frames[0].state, played.frames[0].state);
    const replay::CheckResult c = replay::check_replay(r, replay_test::game_dir());
    EXPECT_TRUE(c.identical) << c.message;
    EXPECT_EQ(c.message, std::to_string(r.frames.size()) + " frames identical");
    // Played back in a window that stays open, it stops where the recording was stopped.
    FakeWindow open_window;
    const replay::Playback p = replay::play_back(r, replay_test::game_dir(), open_window);
    EXPECT_EQ(p.first_bad, 0u) << p.message;
    EXPECT_EQ(p.end.exit_code, 2);
    EXPECT_EQ(p.end.retraces, 400u);
    EXPECT_EQ(p.message, "played " + std::to_string(r.frames.size()) + " frames as recorded");
}

}  // namespace
