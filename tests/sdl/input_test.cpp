// Held keys, the analog stick as arrows, and the text typed into the window.
#include <SDL_gamecontroller.h>
#include <SDL_scancode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/common/held_keys.hpp"
#include "frontend/common/line_reader.hpp"
#include "frontend/common/pad_keys.hpp"
#include "frontend/common/text_input.hpp"
#include "pc/screen.hpp"

namespace {

using frontend::HeldKeys;
using frontend::LineEditor;
using frontend::StickAxis;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kKbd = HeldKeys::kKeyboard;
const std::uint32_t kPad0 = HeldKeys::pad_source(0, false);
const std::uint32_t kStick0 = HeldKeys::pad_source(0, true);

TEST(HeldKeys, MakeOnceBreakWhenTheLastHolderLetsGo) {
    HeldKeys held;
    Bytes out;
    held.press(SDL_SCANCODE_UP, kKbd, out);
    held.press(SDL_SCANCODE_UP, kKbd, out);   // the same holder again: nothing
    held.press(SDL_SCANCODE_UP, kPad0, out);  // a second holder: the key is already down
    EXPECT_EQ(out, (Bytes{0xE0, 0x48}));
    held.release(SDL_SCANCODE_UP, kKbd, out);  // the d-pad still holds it
    EXPECT_EQ(out, (Bytes{0xE0, 0x48}));
    EXPECT_TRUE(held.held(SDL_SCANCODE_UP));
    held.release(SDL_SCANCODE_UP, kPad0, out);
    EXPECT_EQ(out, (Bytes{0xE0, 0x48, 0xE0, 0xC8}));
    held.release(SDL_SCANCODE_UP, kPad0, out);  // not held: nothing more
    EXPECT_EQ(out.size(), 4u);
    EXPECT_FALSE(held.held(SDL_SCANCODE_UP));
}

TEST(HeldKeys, KeysWithoutBytesAndPause) {
    HeldKeys held;
    Bytes out;
    held.press(SDL_SCANCODE_F13, kKbd, out);
    held.release(SDL_SCANCODE_F13, kKbd, out);
    EXPECT_TRUE(out.empty());
    held.press(SDL_SCANCODE_PAUSE, kKbd, out);
    held.release(SDL_SCANCODE_PAUSE, kKbd, out);
    EXPECT_EQ(out, (Bytes{0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}));
}

// Focus loss lets go of everything; unplugging a controller only of what it held.
TEST(HeldKeys, ReleaseAllBySource) {
    HeldKeys held;
    Bytes out;
    held.press(SDL_SCANCODE_SPACE, kKbd, out);
    held.press(SDL_SCANCODE_LEFT, kStick0, out);
    held.press(SDL_SCANCODE_ESCAPE, kPad0, out);
    held.press(SDL_SCANCODE_SPACE, kPad0, out);
    out.clear();
    held.release_all(HeldKeys::pad_sources(0), out);
    EXPECT_EQ(out, (Bytes{0x81, 0xE0, 0xCB}));  // Esc and Left; Space is still on the keyboard
    out.clear();
    held.release_all(~0u, out);
    EXPECT_EQ(out, (Bytes{0xB9}));
    EXPECT_FALSE(held.held(SDL_SCANCODE_SPACE));
}

TEST(HeldKeys, SourcesOfDifferentPadsAreApart) {
    for (int a = 0; a < HeldKeys::kMaxPads; ++a) {
        EXPECT_EQ(HeldKeys::pad_sources(a) & HeldKeys::kKeyboard, 0u);
        for (int b = a + 1; b < HeldKeys::kMaxPads; ++b)
            EXPECT_EQ(HeldKeys::pad_sources(a) & HeldKeys::pad_sources(b), 0u) << a << " " << b;
    }
}

// What arrives between two retraces goes to the program frame by frame: a key pressed and let go
// within one frame is held for it, and what comes after its release waits with it.
TEST(FrameKeys, AShortTapIsHeldForItsFrame) {
    const Bytes pause = {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5};
    Bytes two_pauses = pause;
    two_pauses.insert(two_pauses.end(), pause.begin(), pause.end());
    const struct {
        const char* what;
        std::vector<Bytes> arriving, delivered;  // frame by frame
    } cases[] = {
        {"a tap", {{0x39, 0xB9}, {}, {}}, {{0x39}, {0xB9}, {}}},
        {"pressed, then let go a frame later", {{0x39}, {0xB9}}, {{0x39}, {0xB9}}},
        {"taps in turn keep their order",
         {{0x39, 0xB9, 0x1E, 0x9E}, {}, {}},
         {{0x39}, {0xB9, 0x1E}, {0x9E}}},
        {"a double tap", {{0x39, 0xB9, 0x39, 0xB9}, {}, {}}, {{0x39}, {0xB9, 0x39}, {0xB9}}},
        {"kept bytes before the new ones", {{0x39, 0xB9}, {0x1E}}, {{0x39}, {0xB9, 0x1E}}},
        {"another key let go meanwhile",
         {{0x1E}, {0x39, 0x9E, 0xB9}, {}},
         {{0x1E}, {0x39, 0x9E}, {0xB9}}},
        {"an arrow", {{0xE0, 0x48, 0xE0, 0xC8}, {}}, {{0xE0, 0x48}, {0xE0, 0xC8}}},
        {"Print Screen",
         {{0xE0, 0x2A, 0xE0, 0x37, 0xE0, 0xB7, 0xE0, 0xAA}, {}},
         {{0xE0, 0x2A, 0xE0, 0x37}, {0xE0, 0xB7, 0xE0, 0xAA}}},
        {"Pause has no release", {two_pauses}, {two_pauses}},
    };
    for (const auto& c : cases) {
        frontend::FrameKeys frames;
        for (std::size_t f = 0; f < c.arriving.size(); ++f) {
            pc::KeyBytes keys;
            frames.deliver(c.arriving[f], keys);
            EXPECT_EQ(Bytes(keys.bytes().begin(), keys.bytes().end()), c.delivered[f])
                << c.what << ", frame " << f;
        }
        EXPECT_FALSE(frames.keeps_back()) << c.what;
    }
}

TEST(StickAxis, PressesBeyondTheThresholdAndReleasesInsideTheSmallerOne) {
    struct Step {
        int value, dir;
    };
    const Step steps[] = {
        {0, 0},       {15999, 0},   {16000, 1}, {13000, 1},   {12000, 1}, {11999, 0},
        {-16000, -1}, {-12500, -1}, {32767, 1}, {-32768, -1}, {0, 0},
    };
    StickAxis axis;
    for (const Step& s : steps) EXPECT_EQ(axis.update(s.value), s.dir) << s.value;
}

TEST(TypedText, Utf8BecomesCodePage437) {
    struct Case {
        std::string utf8, cp437;
    };
    const Case cases[] = {
        {"Tester 42", "Tester 42"},
        {"Zo\xC3\xAB", "Zo\x89"},  // e with diaeresis
        {"\xC3\x9F", "\xE1"},      // sharp s
        {"\xE2\x82\xAC!", "!"},    // the euro sign is not in the code page
        {"\xE2\x98\xBA", ""},      // a control code's glyph is not typed
        {"a\xC3", "a"},            // broken UTF-8
        {"a b", "a b"},            // a blank is 20h, not the other blank FFh
        {"\xE2\x96\x91", "\xB0"},  // light shade
    };
    for (const Case& c : cases) {
        std::string out;
        frontend::utf8_to_cp437(c.utf8, out);
        EXPECT_EQ(out, c.cp437) << c.utf8;
    }
}

TEST(TypedText, LineEditor) {
    LineEditor e(4);
    e.backspace();  // nothing to take out
    e.type("abc");
    e.backspace();
    e.type("xyz");  // only two more fit
    EXPECT_EQ(e.line(), "abxy");
}

TEST(TypedText, EditingKeysOfTheLine) {
    struct Case {
        int usage;
        bool repeat;
        std::string typed;
    };
    const Case cases[] = {
        {SDL_SCANCODE_BACKSPACE, false, "\b"}, {SDL_SCANCODE_BACKSPACE, true, "\b"},
        {SDL_SCANCODE_RETURN, false, "\r"},    {SDL_SCANCODE_RETURN, true, ""},
        {SDL_SCANCODE_KP_ENTER, false, "\r"},  {SDL_SCANCODE_A, false, ""},
        {SDL_SCANCODE_ESCAPE, false, ""},
    };
    for (const Case& c : cases) {
        std::string typed;
        frontend::line_editing_key(c.usage, c.repeat, typed);
        EXPECT_EQ(typed, c.typed) << c.usage << " " << c.repeat;
    }
}

using frontend::LineReader;
using Ms = std::chrono::milliseconds;

TEST(LineReader, EditsUpToEnterAndDropsWhatFollows) {
    const auto t0 = LineReader::Clock::time_point{} + std::chrono::hours(1);
    LineReader r(4, 70.0, t0);
    EXPECT_FALSE(r.feed("ab\bcd", t0));
    EXPECT_EQ(r.line(), "acd");
    EXPECT_FALSE(r.feed("", t0));
    EXPECT_TRUE(r.feed("xy\rzz", t0));  // only one more fits; after Enter nothing counts
    EXPECT_TRUE(r.done());
    EXPECT_EQ(r.line(), "acdx");
    EXPECT_TRUE(r.feed("\b", t0));
    EXPECT_EQ(r.line(), "acdx");
}

// A typed line blinks in the PC's own phases, at the text mode's rate.
TEST(LineReader, BlinksInThePcsPhasesAtTheScreensRate) {
    for (const double hz : {70.086, 59.98}) {
        const auto t0 = LineReader::Clock::time_point{} + std::chrono::hours(1);
        LineReader r(10, hz, t0);
        const auto frame = std::chrono::duration<double>(1.0 / hz);
        for (int n : {0, 1, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 100}) {
            // Half a frame in: the n-th frame, whatever the rounding.
            const auto at =
                t0 + std::chrono::duration_cast<LineReader::Clock::duration>(frame * (n + 0.5));
            const LineReader::Phases p = r.phases(at);
            EXPECT_EQ(p.cursor, (n / pc::Screen::kCursorFrames) % 2 == 0) << hz << " " << n;
            EXPECT_EQ(p.blink, (n / pc::Screen::kBlinkFrames) % 2 == 0) << hz << " " << n;
            const auto next = r.next_change(at);
            EXPECT_GT(next, at) << hz << " " << n;
            EXPECT_LE(next - at, std::chrono::duration_cast<LineReader::Clock::duration>(
                                     frame * pc::Screen::kCursorFrames))
                << hz << " " << n;
            EXPECT_FALSE(r.phases(next) == r.phases(next - Ms(1))) << hz << " " << n;
        }
        // Typing shows the cursor at once.
        const auto later = t0 + std::chrono::duration_cast<LineReader::Clock::duration>(frame * 20);
        ASSERT_FALSE(r.phases(later).cursor);
        r.feed("a", later);
        EXPECT_TRUE(r.phases(later).cursor);
        EXPECT_TRUE(r.phases(later + Ms(100)).cursor);
    }
}

TEST(PadKeys, ButtonsAndTheStickHoldKeysUntilTheControllerGoes) {
    frontend::PadKeys pads;
    HeldKeys held;
    Bytes out;
    pads.button(held, 1, SDL_CONTROLLER_BUTTON_A, true, out);  // space
    pads.button(held, 1, SDL_CONTROLLER_BUTTON_B, true, out);  // no key
    pads.axis(held, 1, 0, -20000, out);                        // left
    pads.axis(held, 1, 1, 20000, out);                         // down
    pads.axis(held, 1, 0, 20000, out);                         // left up, right down
    pads.axis(held, 1, 2, 20000, out);                         // not the left stick
    pads.button(held, HeldKeys::kMaxPads, SDL_CONTROLLER_BUTTON_A, true, out);  // no such slot
    EXPECT_EQ(out, (Bytes{0x39, 0xE0, 0x4B, 0xE0, 0x50, 0xE0, 0xCB, 0xE0, 0x4D}));
    out.clear();
    pads.axis(held, 0, 0, 20000, out);  // another controller holds right too
    EXPECT_TRUE(out.empty());
    pads.removed(held, 1, out);
    EXPECT_EQ(out, (Bytes{0xB9, 0xE0, 0xD0}));  // space and down; right is still held by 0
    out.clear();
    // The stick of a controller plugged into the freed slot starts at the centre.
    pads.axis(held, 1, 1, 13000, out);
    EXPECT_TRUE(out.empty());
}

}  // namespace

namespace {

TEST(GameController, ButtonsStandForTheGameKeys) {
    struct Case {
        SDL_GameControllerButton button;
        int key;
    };
    const Case cases[] = {
        {SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_SCANCODE_UP},
        {SDL_CONTROLLER_BUTTON_DPAD_DOWN, SDL_SCANCODE_DOWN},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_SCANCODE_LEFT},
        {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, SDL_SCANCODE_RIGHT},
        {SDL_CONTROLLER_BUTTON_A, SDL_SCANCODE_SPACE},
        {SDL_CONTROLLER_BUTTON_BACK, SDL_SCANCODE_ESCAPE},
        {SDL_CONTROLLER_BUTTON_START, SDL_SCANCODE_D},
        {SDL_CONTROLLER_BUTTON_B, 0},
        {SDL_CONTROLLER_BUTTON_GUIDE, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(frontend::pad_button_key(c.button), c.key) << c.button;
}

}  // namespace
