// The web page's host without a browser: a page whose clock and animation frames are simulated.
#include "frontend/web/web_host.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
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
struct FakePage final : frontend::web::Page {
    Clock::time_point t = Clock::time_point{} + 1h;
    Clock::duration vsync = std::chrono::nanoseconds(16'666'667);
    std::uint64_t frames = 0;
    std::function<void(std::uint64_t frame)> on_frame;  // at each animation frame
    struct Shown {
        int w, h;
        std::uint64_t retrace;
        std::vector<std::uint8_t> rgba;
    };
    std::vector<Shown> presents;

    Clock::time_point now() override { return t; }
    void next_frame() override {
        const auto since = (t - Clock::time_point{}) % vsync;
        t += vsync - since;
        ++frames;
        if (on_frame) on_frame(frames);
    }
    void present(const std::uint8_t* rgba, int w, int h, std::uint64_t retrace) override {
        presents.push_back({w, h, retrace, {rgba, rgba + static_cast<std::size_t>(w * h * 4)}});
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
