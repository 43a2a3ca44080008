// SPDX-License-Identifier: MIT
// The keyboard handler: the table of keys held down, its counters, and giving the keyboard back at
// every kind of end.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "game/game.hpp"
#include "input/gamekey.hpp"
#include "support/harness.hpp"
#include "support/play_support.hpp"

namespace {

using test::Harness;

// Counts the table itself, independently of keydown, so a test can hold the handler's running
// count against it. Each true flag adds 1.
int flags_set() {
    int n = 0;
    for (bool k : keys) n += k;
    return n;
}

// One row feeds `bytes` in order to a freshly captured keyboard. `down` must be ascending, because
// the test collects the held codes by walking the table from 0 to 127.
struct HandlerCase {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::vector<int> down;
    Byte keydown, scan, lastkey;
};

TEST(Keyboard, HandlerRules) {
    // A break is the make code with bit 7 set, and E0 and E1 get no special treatment: E1h less
    // bit 7 is 61h, so 61 60 E1 leaves only 60h (96) down. Breaks change scan but not lastkey.
    // Capture resets neither of these two, so every row needs at least one make to give lastkey a
    // known value.
    const HandlerCase cases[] = {
        {"make", {0x48}, {72}, 1, 0x48, 0x48},
        {"make and break", {0x48, 0xC8}, {}, 0, 0xC8, 0x48},
        {"typematic repeat", {0x48, 0x48, 0x48}, {72}, 1, 0x48, 0x48},
        {"repeat sets lastkey again", {0x48, 0x4B, 0x48}, {72, 75}, 2, 0x48, 0x48},
        {"E0 clears 60h", {0x60, 0xE0}, {}, 0, 0xE0, 0x60},
        {"E0 with 60h up", {0x39, 0xE0}, {57}, 1, 0xE0, 0x39},
        {"E1 clears 61h", {0x61, 0x60, 0xE1}, {96}, 1, 0xE1, 0x60},
        {"grey arrow", {0xE0, 0x48}, {72}, 1, 0x48, 0x48},
        {"grey arrow released", {0xE0, 0x48, 0xE0, 0xC8}, {}, 0, 0xC8, 0x48},
        {"break of a key not down", {0x39, 0xC8}, {57}, 1, 0xC8, 0x39},
        {"left and right together", {0x4B, 0x4D}, {75, 77}, 2, 0x4D, 0x4D},
        {"codes 00h and 7Fh, FFh", {0x00, 0x7F, 0xFF}, {0}, 1, 0xFF, 0x7F},
        {"80h releases code 0", {0x00, 0x80}, {}, 0, 0x80, 0x00},
    };
    for (const HandlerCase& c : cases) {
        Harness h(false);
        auto& m = h.m();
        Capture_Keyboard();
        std::vector<pc::Probes::PortWrite> log;
        // Attached after the capture, so that only writes made while handling the bytes are
        // logged, and detached before `log` goes out of scope.
        m.probes.port_log = &log;
        test::press_now(m, c.bytes);
        m.probes.port_log = nullptr;
        std::vector<int> down;
        for (int k = 0; k < 128; ++k)
            if (keys[k]) down.push_back(k);
        EXPECT_EQ(down, c.down) << c.what;
        EXPECT_EQ(keydown, c.keydown) << c.what;
        EXPECT_EQ(scan, c.scan) << c.what;
        EXPECT_EQ(lastkey, c.lastkey) << c.what;
        // One end of interrupt per byte, and nothing else written.
        ASSERT_EQ(log.size(), c.bytes.size()) << c.what;
        for (const auto& w : log) {
            EXPECT_EQ(w.port, 0x20);
            EXPECT_EQ(w.value, 0x20);
        }
    }
}

TEST(Keyboard, KeydownCountsTheFlagsWhateverTheBytes) {
    Harness h(false);
    auto& m = h.m();
    Capture_Keyboard();
    std::vector<std::uint8_t> bytes;
    // The ascending sweep presses all 128 codes and then releases them all. The fixed-seed
    // sequence after it mixes makes and breaks in an order that repeats on every run.
    for (int b = 0; b <= 255; ++b) bytes.push_back(static_cast<std::uint8_t>(b));
    std::uint32_t x = 12345;
    for (int i = 0; i < 20000; ++i) {
        x = x * 1103515245u + 12345u;
        // The low bits of such a generator have short periods, so the byte is taken from bits 16
        // to 23.
        bytes.push_back(static_cast<std::uint8_t>(x >> 16));
    }
    int most = 0;
    for (std::uint8_t b : bytes) {
        test::press_now(m, {b});
        ASSERT_EQ(keydown, flags_set()) << "after byte " << int(b);
        EXPECT_EQ(scan, b);
        most = std::max(most, int(keydown));
    }
    // Guards against an empty pass, in which the count and the table agree only because both stay
    // at 0.
    EXPECT_GT(most, 20);
}

TEST(Keyboard, AKeyHeldAtCaptureReadsUp) {
    Harness h(false);
    auto& m = h.m();
    // Stale state planted before the capture, which must clear the table and the count together.
    keys[57] = true;
    keydown = 1;
    scan = 5;
    lastkey = 7;
    Capture_Keyboard();
    EXPECT_EQ(flags_set(), 0);
    EXPECT_EQ(keydown, 0);
    EXPECT_EQ(scan, 5);  // not touched by the capture
    EXPECT_EQ(lastkey, 7);
    // B9h is the break of 39h (57), whose flag the capture has already cleared, so the count must
    // stay at 0 and not drop below it.
    test::press_now(m, {0xB9});  // its release
    EXPECT_EQ(flags_set(), 0);
    EXPECT_EQ(keydown, 0);
    EXPECT_EQ(scan, 0xB9);
    EXPECT_EQ(lastkey, 7);
}

// What stood before the game took the keyboard: a handler and an exit procedure.
int g_bios_bytes = 0;
int g_earlier_exits = 0;
// Not reset by the tests: it means something only beside g_earlier_exits == 1, which shows that
// EarlierExit has just written it.
bool g_vector_back_first = false;
// Sends the end of interrupt itself, since the controller holds back further bytes until one
// arrives.
void BiosHandler() {
    ++g_bios_bytes;
    pc::M().out8(0x20, 0x20);
}
// Looks at the vector while the exit chain is running, which proves the order: the keyboard is
// given back before the earlier procedure runs.
void EarlierExit() {
    ++g_earlier_exits;
    g_vector_back_first = pc::M().get_int_vec(9) == BiosHandler;
}

TEST(Keyboard, CaptureAndReleaseKeepTheVectorAndTheExitChain) {
    Harness h(false);
    auto& m = h.m();
    g_bios_bytes = g_earlier_exits = 0;
    // Both must be in place before the capture, which saves what it finds and restores it later.
    m.set_int_vec(9, BiosHandler);
    m.exit_proc() = EarlierExit;
    Capture_Keyboard();
    EXPECT_EQ(m.get_int_vec(9), Keyboard_Handler);
    EXPECT_EQ(m.exit_proc(), Release_Keyboard);
    test::press_now(m, {0x39});
    EXPECT_TRUE(keys[57]);
    EXPECT_EQ(g_bios_bytes, 0);  // the earlier handler is never called
    m.run_exit_chain();
    EXPECT_EQ(m.get_int_vec(9), BiosHandler);
    EXPECT_EQ(g_earlier_exits, 1);
    EXPECT_TRUE(g_vector_back_first);
    EXPECT_EQ(m.exit_proc(), nullptr);
    EXPECT_TRUE(keys[57]);  // the table keeps its contents
    // This break now reaches BiosHandler, so the flag for 57 stays set.
    test::press_now(m, {0xB9});
    EXPECT_EQ(g_bios_bytes, 1);
    EXPECT_TRUE(keys[57]);
}

enum class End { Normal, RuntimeError, Stop };

struct EndCase {
    End how;
    int code;
};

class KeyboardAtTheEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(KeyboardAtTheEnd, IsGivenBack) {
    const EndCase c = GetParam();
    Harness h;
    auto& m = h.m();
    h.host.set_retrace_limit(5000);
    g_bios_bytes = g_earlier_exits = 0;
    m.set_int_vec(9, BiosHandler);
    m.exit_proc() = EarlierExit;
    test::PlayRun r(h);
    int tables = 0;
    bool captured = false;
    r.each = [&](int flip) {
        // Latched during play, because by the time the run returns the vector has been given back.
        captured = captured || m.get_int_vec(9) == Keyboard_Handler;
        const int p = flip - test::kOpeningFlips;
        if (p == 3) {
            switch (c.how) {
                case End::Normal:
                    test::press_now(m, {test::kEsc});
                    break;
                case End::RuntimeError:
                    // run_error throws pc::ProgramEnd, so control does not go on into the Stop
                    // case.
                    m.run_error(100, "a read failed in the middle of play");
                case End::Stop:
                    h.host.request_stop(143);
                    break;
            }
        }
        // The other two ends need no more keys. A normal end still has to release Esc one flip
        // later and get past the high-score screen, where `tables` counts only the flips seen with
        // DeadCount at 102.
        if (c.how != End::Normal) return;
        if (p == 4) test::press_now(m, {0x81});
        // Esc again on the high-score screen, once it is drawn.
        if (DeadCount == 102 && ++tables == 2) test::press_now(m, {test::kEsc});
    };
    std::string message;
    EXPECT_EQ(r.run(&message), c.code) << message;
    if (c.how == End::RuntimeError) {
        EXPECT_NE(message.find("runtime error 100"), std::string::npos);
    }
    // Without this, a run that never took the keyboard would pass the vector check below, as
    // BiosHandler was there from the start.
    EXPECT_TRUE(captured);
    EXPECT_EQ(m.get_int_vec(9), BiosHandler);
    EXPECT_EQ(g_earlier_exits, 1);
    EXPECT_TRUE(g_vector_back_first);
    EXPECT_EQ(m.exit_proc(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(EveryEnd, KeyboardAtTheEnd,
                         ::testing::Values(EndCase{End::Normal, 0}, EndCase{End::RuntimeError, 100},
                                           EndCase{End::Stop, 143}));

}  // namespace
