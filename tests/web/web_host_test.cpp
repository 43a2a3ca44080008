// The web page's host without a browser: a page whose clock and animation frames are simulated.
#include "frontend/web/web_host.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "frontend/common/held_keys.hpp"
#include "game/game.hpp"
#include "run/run.hpp"
#include "run/scratch_dir.hpp"

namespace {

using frontend::web::WebHost;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A display of `vsync` a frame: next_frame() sleeps until the next one; the clock moves only when
// the test or a frame moves it.
struct FakePage : frontend::web::Page {
    Clock::time_point t = Clock::time_point{} + 1h;
    Clock::duration vsync = std::chrono::nanoseconds(16'666'667);
    std::uint64_t frames = 0;
    std::function<void(std::uint64_t frame)> on_frame;  // at each animation frame
    struct Shown {
        int w, h;
        std::uint64_t retrace;
        std::vector<std::uint8_t> rgba;
        int top, bottom;
    };
    std::vector<Shown> presents;

    Clock::time_point now() override { return t; }
    void next_frame() override {
        const auto since = (t - Clock::time_point{}) % vsync;
        t += vsync - since;
        ++frames;
        if (on_frame) on_frame(frames);
    }
    void present(const std::uint8_t* rgba, int w, int h, std::uint64_t retrace, int top,
                 int bottom) override {
        presents.push_back(
            {w, h, retrace, {rgba, rgba + static_cast<std::size_t>(w * h * 4)}, top, bottom});
    }
};

std::vector<std::uint8_t> take(WebHost& host) {
    pc::KeyBytes keys;
    host.poll_input(keys);
    return {keys.bytes().begin(), keys.bytes().end()};
}

using Bytes = std::vector<std::uint8_t>;

// Keys come by the browser's code names, held by the keyboard and the controllers together, and
// reach the machine as the window sends them.
TEST(WebHost, KeysBecomeSet1BytesAsInTheWindow) {
    FakePage page;
    WebHost host(page);
    struct Step {
        std::function<void()> act;
        Bytes bytes;
    };
    const Step steps[] = {
        {[&] { host.key("ArrowUp", true, false); }, {0xE0, 0x48}},
        {[&] { host.key("ArrowUp", true, true); }, {}},  // the browser's repeat: nothing
        {[&] { host.key("Space", true, false); }, {0x39}},
        {[&] { host.pad_button(0, frontend::kPadA, true); }, {}},  // the space bar is down
        {[&] { host.key("Space", false, false); }, {}},            // ... the pad still holds it
        {[&] { host.pad_button(0, frontend::kPadA, false); }, {0xB9}},
        {[&] { host.key("Fn", true, false); }, {}},  // no PC key
        {[&] { host.pad_axis(1, 0, -30000); }, {0xE0, 0x4B}},
        {[&] { host.pad_axis(1, 0, -14000); }, {}},  // inside the hysteresis
        {[&] { host.pad_axis(1, 0, 20000); }, {0xE0, 0xCB, 0xE0, 0x4D}},
        {[&] { host.pad_removed(1); }, {0xE0, 0xCD}},
        {[&] { host.key("KeyD", true, false); }, {0x20}},
        {[&] { host.blur(); }, {0xA0, 0xE0, 0xC8}},  // every held key comes up
        {[&] { host.key("KeyD", false, false); }, {}},
        {[&] { host.pad_button(15, frontend::kPadA, true); }, {}},  // no such slot
    };
    int i = 0;
    for (const Step& s : steps) {
        s.act();
        EXPECT_EQ(take(host), s.bytes) << "step " << i;
        ++i;
    }
}

// The line typed at the prompt: characters in the keyboard layout's own letters (code page 437),
// Backspace, Enter; the keys typed never reach the game, and the name is the program's.
TEST(WebHost, TypedLineIsEditedShownAndKeptFromTheGame) {
    FakePage page;
    WebHost host(page);
    const downfire::ScratchDir dir(DOWNFIRE_GAME_DIR);
    downfire::Run run(host, {dir.path(), 1});
    std::uint64_t graphics = 0;
    page.on_frame = [&](std::uint64_t frame) {
        switch (frame) {
            case 2:
                host.text("Xo");
                host.key("KeyX", true, false);
                break;
            case 3:
                host.key("Backspace", true, false);
                host.key("Backspace", true, true);  // held: it repeats
                break;
            case 4:
                host.text("Z");
                host.text("\xC3\xAB");      // e with diaeresis: 89h in code page 437
                host.text("\xE2\x82\xAC");  // the euro sign: none, left out
                break;
            case 5:
                host.key("Enter", true, false);
                break;
        }
        if (!page.presents.empty() && page.presents.back().w == 360 && ++graphics == 5)
            host.request_stop(9);
    };
    EXPECT_EQ(run.run(), 9);
    EXPECT_EQ(Naam.view(), "Z\x89");
    // The text screen was shown as each change came, then the game's pictures.
    std::size_t text = 0;
    for (const auto& p : page.presents) text += p.w == 720 && p.h == 400;
    EXPECT_GE(text, 4u);
    EXPECT_EQ(page.presents.back().w, 720);  // the final text screen, at the end
}

// An Esc tap whose press and release come within one frame is seen by the game all the same: a
// tap every 100 frames cuts the opening short, destroys the ship in play and leaves the
// high-score table, so the game ends.
TEST(WebHost, AnEscTapWithinOneFrameStillEndsTheGame) {
    FakePage page;
    WebHost host(page);
    const downfire::ScratchDir dir(DOWNFIRE_GAME_DIR);
    downfire::Run run(host, {dir.path(), 1});
    page.on_frame = [&](std::uint64_t frame) {
        if (frame == 2) {
            host.text("ANN");
            host.key("Enter", true, false);
            host.key("Enter", false, false);
        }
        if (frame > 2 && frame % 100 == 0) {
            host.key("Escape", true, false);
            host.key("Escape", false, false);
        }
        if (frame == 30'000) host.request_stop(9);  // the taps were lost
    };
    EXPECT_EQ(run.run(), 0);
    EXPECT_LT(page.frames, 30'000u);
}

// Each picture reaches the page as RGBA bytes with the rows that changed since the one before:
// all of them after a change of size, none for the same picture again.
TEST(WebHost, PresentsRgbaAndTheRowsThatChanged) {
    FakePage page;
    WebHost host(page);
    pc::Screen s;
    s.kind = pc::Screen::Kind::Graphics;
    s.width = 4;
    s.height = 6;
    s.pixels.assign(24, 0);
    s.colours.fill(0);
    s.colours[3] = 0x12;  // colour 1: red 12h, green 34h, blue 56h
    s.colours[4] = 0x34;
    s.colours[5] = 0x56;
    const struct {
        int x, y, colour;  // a pixel set before the present (x < 0: none)
        int top, bottom;
    } steps[] = {
        {-1, 0, 0, 0, 6},  // the first picture: every row
        {-1, 0, 0, 0, 0},  // the same again: none
        {2, 3, 1, 3, 4},   // one pixel in row 3
        {0, 1, 1, 1, 2},   // one in row 1: row 3 stays as it was
        {2, 3, 0, 3, 4},   // row 3 back to black
        {3, 5, 1, 5, 6},   // the last row
    };
    for (const auto& st : steps) {
        if (st.x >= 0)
            s.pixels[static_cast<std::size_t>(st.y * 4 + st.x)] =
                static_cast<std::uint8_t>(st.colour);
        host.present(s);
        const auto& p = page.presents.back();
        EXPECT_EQ(p.top, st.top) << "after the pixel at " << st.x << "," << st.y;
        EXPECT_EQ(p.bottom, st.bottom) << "after the pixel at " << st.x << "," << st.y;
    }
    const auto& last = page.presents.back().rgba;
    const std::size_t at = (5 * 4 + 3) * 4;
    const std::vector<std::uint8_t> red{last.begin() + at, last.begin() + at + 4};
    EXPECT_EQ(red, (std::vector<std::uint8_t>{0x12, 0x34, 0x56, 0xFF}));
    // Another size: every row again.
    s.width = 2;
    s.height = 3;
    s.pixels.assign(6, 0);
    host.present(s);
    EXPECT_EQ(page.presents.back().top, 0);
    EXPECT_EQ(page.presents.back().bottom, 3);
}

// The viewer's speeds: the emulated clock runs 1, 2, 4 or 8 times as fast as the display; as fast
// as it goes and fast forward (seeking) wait for nothing, showing a picture an animation frame or
// none at all.
TEST(WebHost, ViewerSpeedsPaceTheRetracesToTheDisplay) {
    constexpr pc::Nanos kFrame = 16'672'235;
    const struct {
        int speed;
        bool fast_forward;
        double frames_per_retrace;  // animation frames the host waited for, per retrace
        bool screens;
    } cases[] = {
        {1, false, 1.0, true},   {2, false, 0.5, true}, {4, false, 0.25, true},
        {8, false, 0.125, true}, {0, false, 0.0, true}, {1, true, 0.0, false},
    };
    for (const auto& c : cases) {
        FakePage page;
        WebHost host(page);
        host.set_speed(c.speed);
        host.set_fast_forward(c.fast_forward);
        EXPECT_EQ(host.wants_screens(), c.screens);
        pc::Screen s;
        s.kind = pc::Screen::Kind::Graphics;
        s.width = s.height = 1;
        s.pixels.assign(1, 0);
        constexpr std::uint64_t n = 2400;
        for (std::uint64_t i = 1; i <= n; ++i) {
            host.wait_until(static_cast<pc::Nanos>(i) * kFrame);
            host.retrace(i);
            if (host.wants_screens()) host.present(s);
            page.t += 100us;  // the program's work for a frame
        }
        const double per = static_cast<double>(page.frames) / n;
        EXPECT_NEAR(per, c.frames_per_retrace, 0.02 + c.frames_per_retrace * 0.02)
            << "speed " << c.speed << (c.fast_forward ? " fast forward" : "");
        if (c.frames_per_retrace == 0.0) {
            // Still an animation frame now and then: 240 ms of work in all.
            EXPECT_GE(page.frames, c.fast_forward ? 2u : 15u);
        }
        if (!c.screens) {
            EXPECT_TRUE(page.presents.empty());
        }
    }
}

// Paused, the host stands still at the retrace (the program with it) until it goes on or a stop
// comes; the keys that came meanwhile reach the machine after it.
TEST(WebHost, PauseHoldsTheRetraceUntilResumedOrStopped) {
    FakePage page;
    WebHost host(page);
    host.pause(true);
    page.on_frame = [&](std::uint64_t f) {
        if (f == 3) host.key("Space", true, false);
        if (f == 10) host.pause(false);
    };
    host.retrace(1);
    EXPECT_EQ(page.frames, 10u);
    EXPECT_EQ(take(host), Bytes{0x39});

    host.pause(true);
    page.on_frame = [&](std::uint64_t f) {
        if (f == 15) host.request_stop(4);
    };
    host.retrace(2);
    EXPECT_EQ(page.frames, 15u);
    EXPECT_EQ(host.stop_requested(), 4);
}

// A lock the page never gets: a stop ends the wait for it.
TEST(WebHost, AStopEndsTheWaitForTheSharedLock) {
    struct NeverPage final : FakePage {
        bool file_locked() override { return false; }
    };
    NeverPage page;
    WebHost host(page);
    page.on_frame = [&](std::uint64_t f) {
        if (f == 7) host.request_stop(3);
    };
    host.file_locked("/game/HIGHSCOR.E", true);
    EXPECT_EQ(page.frames, 7u);
}

// The table shared by the page's tabs: the program's save waits for the page's lock, reads the
// table the page brought up to date (another tab's entry in it), puts its entry in by its own
// rule and has written the file before the page is told to keep it and let the lock go.
TEST(WebHost, TheTableIsSavedIntoTheCopyTheSharedLockBringsUpToDate) {
    struct TabPage final : FakePage {
        std::filesystem::path table;
        std::vector<std::string> calls;
        std::uint64_t asked_at = 0;
        std::vector<std::uint8_t> kept;
        void file_lock(const std::string& path, bool held) override {
            calls.push_back(std::string(held ? "lock " : "unlock ") +
                            std::filesystem::path(path).filename().string());
            if (held) {
                asked_at = frames;
                return;
            }
            std::ifstream f(table, std::ios::binary);
            kept.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        }
        bool file_locked() override {
            if (frames < asked_at + 3) return false;  // another tab holds it a while
            if (calls.size() == 1) {
                // What the other tab saved meanwhile: "OTHER" first, then twelve lower scores.
                std::ofstream f(table, std::ios::binary | std::ios::trunc);
                f.write(reinterpret_cast<const char*>(other_table().data()), 35 * 12);
                calls.push_back("granted");
            }
            return true;
        }
        static std::vector<std::uint8_t> other_table() {
            std::vector<std::uint8_t> t(35 * 13, 0);
            const char* names[] = {"OTHER", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L"};
            for (int i = 0; i < 12; ++i) {
                std::uint8_t* r = t.data() + 35 * i;
                const std::int32_t score = i == 0 ? 9'999'999 : -i;
                r[0] = static_cast<std::uint8_t>(std::strlen(names[i]));
                std::memcpy(r + 1, names[i], std::strlen(names[i]));
                std::memcpy(r + 31, &score, 4);  // little-endian, as the program stores it
            }
            return t;
        }
    };
    TabPage page;
    WebHost host(page);
    const downfire::ScratchDir dir(DOWNFIRE_GAME_DIR);
    page.table = dir.path() / "HIGHSCOR.E";
    downfire::Run run(host, {dir.path(), 1});
    std::uint64_t graphics = 0;
    page.on_frame = [&](std::uint64_t frame) {
        if (frame == 2) host.text("ME");
        if (frame == 3) host.key("Enter", true, false);
        if (!page.presents.empty() && page.presents.back().w == 360) ++graphics;
        // Esc tapped now and then: it ends the game once the ship is in play, then the table.
        if (graphics > 0 && frame % 200 == 0) host.key("Escape", true, false);
        if (graphics > 0 && frame % 200 == 20) host.key("Escape", false, false);
        if (page.calls.size() == 3) host.request_stop(9);
    };
    EXPECT_EQ(run.run(), 9);
    ASSERT_EQ(page.calls,
              (std::vector<std::string>{"lock HIGHSCOR.E", "granted", "unlock HIGHSCOR.E"}));
    ASSERT_EQ(page.kept.size(), 35u * 13);
    auto name_at = [&](int i) {
        const std::uint8_t* r = page.kept.data() + 35 * i;
        return std::string(reinterpret_cast<const char*>(r + 1), r[0]);
    };
    EXPECT_EQ(name_at(0), "OTHER");
    EXPECT_EQ(name_at(1), "ME");  // below the first, above the negative scores
    EXPECT_EQ(name_at(2), "B");
}

// The pacing against a display a little faster than the emulated one (60 against 59.98 frames a
// second): one picture an animation frame, the odd one shown twice, none lost.
struct Pacing {
    std::uint64_t repeats = 0, skips = 0, frames = 0;
    std::uint64_t longest_run_ms = 0;
};

Pacing pace(FakePage& page, std::uint64_t n,
            const std::function<Clock::duration(std::uint64_t)>& work) {
    WebHost host(page);
    pc::Screen s;
    s.kind = pc::Screen::Kind::Graphics;
    s.width = s.height = 1;
    s.pixels.assign(1, 0);
    constexpr pc::Nanos kFrame = 16'672'235;  // 59.98 Hz
    Pacing p;
    std::uint64_t shown_frame = page.frames;
    bool fresh = false;  // a picture presented and not yet shown
    Clock::time_point last = page.t;
    page.on_frame = [&](std::uint64_t f) {
        if (fresh) {
            ++p.frames;
        } else if (f > 1) {
            ++p.repeats;
        }
        fresh = false;
        p.longest_run_ms = std::max<std::uint64_t>(
            p.longest_run_ms, static_cast<std::uint64_t>((page.t - last) / 1ms));
        last = page.t;
        shown_frame = f;
    };
    for (std::uint64_t i = 1; i <= n; ++i) {
        host.wait_until(static_cast<pc::Nanos>(i) * kFrame);
        host.retrace(i);
        if (fresh) ++p.skips;
        s.retrace = i;
        host.present(s);
        fresh = true;
        page.t += work(i);
    }
    (void)shown_frame;
    return p;
}

TEST(WebHost, PacingShowsEveryPictureOnceAtTheDisplaysRate) {
    FakePage page;
    const Pacing p = pace(page, 3600, [](std::uint64_t) { return 3ms; });
    EXPECT_EQ(p.skips, 0u);
    EXPECT_LE(p.repeats, 3600u / 600u);
    EXPECT_GE(p.frames, 3598u);
}

// A machine too slow for the emulated rate still gives the browser an animation frame now and
// then; and after a stall (a hidden page, a long pause) the clock is anchored anew instead of
// racing through the missed time.
TEST(WebHost, PacingGivesWayWhenBehindAndAnchorsAnewAfterAStall) {
    FakePage slow;
    const Pacing behind = pace(slow, 200, [](std::uint64_t) { return 30ms; });
    EXPECT_LE(behind.longest_run_ms, 50u + 30u + 17u);
    EXPECT_GT(behind.skips, 0u);

    FakePage stalled;
    const Pacing after =
        pace(stalled, 600, [](std::uint64_t i) { return i == 100 ? Clock::duration(3s) : 3ms; });
    // Anchored anew: the frames after the stall are paced again, not hurried through.
    EXPECT_LE(after.skips, 8u);
    EXPECT_LE(after.repeats, 4u);
}

}  // namespace
