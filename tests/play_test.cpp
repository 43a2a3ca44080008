// SPDX-License-Identifier: MIT
// Play: the page flip, the ship's steering, exhaust, guns and turrets, the shots, the stars, the
// status bar, the score pop-ups, the end of the game, and no heap use while playing.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <map>
#include <new>
#include <ostream>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "game/game.hpp"
#include "game/strings.hpp"
#include "input/gamekey.hpp"
#include "support/harness.hpp"
#include "support/play_support.hpp"
#include "video/fade.hpp"
#include "video/pushpopw.hpp"
#include "video/vgamodex.hpp"

// ---- Every heap allocation of the test binary passes through here; a test counts the ones made
// between two points of a run.
namespace {

// The counters are switched on only for the stretch a test wants measured. While g_counting is
// false the operators below still serve memory but leave g_allocations alone, so what the test
// framework and the frame callbacks allocate does not enter the sum.
std::atomic<bool> g_counting{false};
std::atomic<std::uint64_t> g_allocations{0};

// malloc(0) may return null, which would look like a failure here, while operator new must give a
// non-null pointer even for zero bytes. So a request for 0 asks for 1 byte, and null then means
// only that memory ran out.
void* counted_alloc(std::size_t n) {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1);
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}

// aligned_alloc wants a size that is a multiple of the alignment, so n is rounded up: 20 bytes at
// alignment 16 become (20 + 15) / 16 * 16 = 32. A request for 0 bytes takes one full alignment
// unit, which keeps the result distinct from a failure.
void* counted_aligned_alloc(std::size_t n, std::align_val_t a) {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1);
    const auto al = static_cast<std::size_t>(a);
    const std::size_t size = n == 0 ? al : (n + al - 1) / al * al;
    if (void* p = std::aligned_alloc(al, size)) return p;
    throw std::bad_alloc();
}

}  // namespace

// The replaceable operators work as one set: memory that comes from malloc or aligned_alloc here
// must go back through free, so each form of new defined here needs the matching forms of delete
// below. Replacing just some of them could hand a block to the wrong allocator.
void* operator new(std::size_t n) {
    return counted_alloc(n);
}
void* operator new[](std::size_t n) {
    return counted_alloc(n);
}
void* operator new(std::size_t n, std::align_val_t a) {
    return counted_aligned_alloc(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return counted_aligned_alloc(n, a);
}
// free accepts blocks from both malloc and aligned_alloc, and ignores null as delete must. That is
// why the sized and aligned forms can drop their extra arguments and share the same body.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}

namespace {

using test::Harness;
using test::kOpeningFlips;
using test::kStopped;
using test::PlayRun;
using test::press_now;
using test::solid_library;

// A keyboard sends the release of a key as its press code with the top bit set, so 0x39 becomes
// 0xB9. Scripts in these tests send the plain code to press a key and up(code) to let it go.
constexpr std::uint8_t up(std::uint8_t key) {
    return static_cast<std::uint8_t>(key | 0x80);
}

// Reads the video memory of the page plane by plane, not through pixel coordinates, and stops at
// the first byte that is not zero. The tests use it on neighbouring pages to catch writes that ran
// past the end of the page being drawn.
bool page_clear(Harness& h, int page) {
    for (int p = 0; p < 4; ++p)
        for (int i = 0; i < MaxSize; ++i)
            if (h.m().vga().plane(p)[PageOfs[page] + i] != 0) return false;
    return true;
}

// Pixels of a page that are not colour 0, by (x, y).
std::map<std::pair<int, int>, int> lit_pixels(Harness& h, int page) {
    // Colour 0 is left out, so comparing this map with an expected one checks the whole page at
    // once: a missing pixel, a stray pixel and a wrong colour all make the maps differ. A pixel
    // drawn in colour 0 cannot be told from an untouched one.
    std::map<std::pair<int, int>, int> lit;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 360; ++x)
            if (const int c = h.page_pixel(page, x, y)) lit[{x, y}] = c;
    return lit;
}

// The digit glyphs as they are meant to look.
const char* const kGlyphs[10][5] = {
    {"XXX", "X.X", "X.X", "X.X", "XXX"}, {".X.", "XX.", ".X.", ".X.", ".X."},
    {"XXX", "..X", "XXX", "X..", "XXX"}, {"XXX", "..X", ".XX", "..X", "XXX"},
    {"X.X", "X.X", "XXX", "..X", "..X"}, {"XXX", "X..", "XXX", "..X", "XXX"},
    {"XXX", "X..", "XXX", "X.X", "XXX"}, {"XXX", "..X", "..X", "..X", "..X"},
    {"XXX", "X.X", "XXX", "X.X", "XXX"}, {"XXX", "X.X", "XXX", "..X", "XXX"},
};

// ================================================================================================
// Page flipping

TEST(PageFlip, TheFirstFrameIsNeverShownThenThePagesAlternate) {
    Harness h(false);
    PlayRun r(h);
    auto& m = h.m();
    // The callback runs at each flip, numbered from 1, when PPage already names the page to be
    // drawn next. The page on show is therefore the other one: at flip 2 PPage is 0 and the
    // display start is that of page 1.
    r.each = [&](int flip) {
        EXPECT_EQ(PPage, flip % 2) << flip;
        EXPECT_EQ(Page, PageOfs[PPage]) << flip;
        EXPECT_EQ(m.vga().latched_start(), PageOfs[flip == 1 ? 0 : 1 - PPage]) << flip;
        if (flip <= 3) {
            EXPECT_TRUE(page_clear(h, PPage)) << flip;
            // Shown after the first flip: the page cleared at start-up. After the second: the
            // second frame, in which only the stars are drawn.
            std::map<std::pair<int, int>, int> stars;
            // A star at row 240 has just re-entered below the page and is not plotted, so it is
            // left out of the expected picture. If two stars share a pixel, the higher index
            // overwrites the lower in the map, as it would when they are plotted in index order.
            if (flip > 1)
                for (int i = 1; i <= TotalStars; ++i)
                    if (Stars.Star[i].Y < 240)
                        stars[{Stars.Star[i].X, Stars.Star[i].Y}] = Stars.Star[i].Color;
            std::map<std::pair<int, int>, int> shown;
            for (int y = 0; y < 240; ++y)
                for (int x = 0; x < 360; ++x)
                    if (const int c = m.vga().displayed_pixel(x, y)) shown[{x, y}] = c;
            EXPECT_EQ(shown, stars) << flip;
            if (flip == 2) {
                EXPECT_FALSE(shown.empty());
            }
        }
        if (flip == kOpeningFlips) {  // the opening never steers the ship
            EXPECT_EQ(TrackX, 0);
        }
        // The first frame after the opening is the first to steer the ship, and steering copies
        // the ship's X into TrackX. The change from 0 to 166 between two flips marks that point
        // exactly.
        if (flip == kOpeningFlips + 1) {
            EXPECT_EQ(TrackX, 166);
            r.stop();
        }
    };
    EXPECT_EQ(r.run(), kStopped);
    EXPECT_EQ(r.flips(), kOpeningFlips + 1);
}

TEST(PageFlip, Wait4RetraceReturnsAtOnceInsideARetrace) {
    Harness h(false);
    ModeX(360, 240);
    auto& m = h.m();
    // The clock of the machine moves only when time is charged to it. The first wait ends at the
    // start of a retrace and the second must not advance the count; after a further 1,000,000
    // units the retrace has passed, so the third has to wait for the next one.
    m.charge(1'000'000);
    Wait4Retrace();
    const auto n = m.retrace_count();
    Wait4Retrace();  // still inside the same retrace
    EXPECT_EQ(m.retrace_count(), n);
    m.charge(1'000'000);  // a millisecond later it is over
    Wait4Retrace();
    EXPECT_EQ(m.retrace_count(), n + 1);
}

// ================================================================================================
// The ship: steering, exhaust, guns

struct MoveCase {
    Word speed;
    Integer x, y;
    std::vector<int> held;
    Integer to_x, to_y;
};

TEST(Ship, MovementBounds) {
    // The cases come in pairs on either side of a limit. At speed 4 an X of 321 may still step to
    // 325 while 322 stays put. With all four keys at (11, 200), X goes to 7 and back to 11; Y goes
    // up to 196 first, which then allows the step down to 200. Testing the old Y for both would
    // end at 196.
    const MoveCase cases[] = {
        {4, 11, 36, {75}, 7, 36},
        {4, 7, 36, {75}, 7, 36},
        {4, 7, 36, {77}, 11, 36},
        {4, 321, 36, {77}, 325, 36},
        {4, 322, 36, {77}, 322, 36},
        {4, 100, 11, {72}, 100, 7},
        {4, 100, 10, {72}, 100, 10},
        {4, 100, 199, {80}, 100, 203},
        {4, 100, 200, {80}, 100, 200},
        {2, 100, 50, {75, 77}, 100, 50},          // both ways in one frame
        {4, 11, 200, {75, 77, 72, 80}, 11, 200},  // each test sees the step before it
        {4, -5, 36, {75}, -5, 36},                // signed comparisons
        {4, -5, 36, {77}, -1, 36},
        {3, 100, 100, {}, 100, 100},
    };
    for (const MoveCase& c : cases) {
        Harness h(false);
        Live.Speed = c.speed;
        MainShip.X = c.x;
        MainShip.Y = c.y;
        // 14 is the last value of the frame counter, so the same call that moves the ship also
        // shows the wrap. The wrap does not depend on a key being held, as the last case has none.
        MainShip.Count = 14;
        for (int k : c.held) keys[k] = true;
        MainShip.LetUserOperate();
        EXPECT_EQ(MainShip.X, c.to_x) << c.x << "," << c.y;
        EXPECT_EQ(MainShip.Y, c.to_y) << c.x << "," << c.y;
        EXPECT_EQ(TrackX, c.to_x);
        EXPECT_EQ(TrackY, c.to_y);
        EXPECT_EQ(MainShip.Count, 0);  // 14 wraps to 0
    }
}

// The counter picks between two pictures of each flame: 0 to 6 gives cells 2 and 4, 7 to 14 gives
// cells 1 and 3. The flame is on the side away from the movement, so moving right (77) draws at dx
// 4 and moving left (75) at dx 15.
struct ExhaustCase {
    std::vector<int> held;
    Byte count;
    bool dead;
    std::vector<std::array<int, 3>> draws;  // cell, dx, dy in drawing order
};

TEST(Ship, ExhaustCellsPerKey) {
    const ExhaustCase cases[] = {
        {{}, 0, false, {}},
        {{77}, 0, false, {{2, 4, -2}}},
        {{75}, 6, false, {{2, 15, -2}}},
        {{75}, 7, false, {{1, 15, -2}}},
        {{80}, 14, false, {{1, 4, -2}, {1, 15, -2}}},
        {{72}, 0, false, {{4, 4, 7}, {4, 15, 7}}},
        {{72}, 7, false, {{3, 4, 7}, {3, 15, 7}}},
        {{77, 75, 80, 72}, 3, false, {{2, 4, -2}, {2, 15, -2}, {4, 4, 7}, {4, 15, 7}}},
        {{77, 72}, 0, true, {}},  // a destroyed ship shows nothing
    };
    for (const ExhaustCase& c : cases) {
        Harness h(false);
        ModeX(360, 240);
        // Each cell is a 2 by 2 block of a single colour, 100 plus the cell number, so the colour
        // on the page tells which cell was drawn. The file has to exist before Bullets.Load reads
        // it. For {2, 15, -2} the block covers columns 115 and 116, rows 48 and 49, in colour 102.
        h.write_file("SPBULL.WAD", solid_library(2, 2, {101, 102, 103, 104}));
        Bullets.Load();
        Live.Over = c.dead ? 0 : 10;
        MainShip.X = 100;
        MainShip.Y = 50;
        MainShip.Count = c.count;
        for (int k : c.held) keys[k] = true;
        MainShip.Draw();
        std::map<std::pair<int, int>, int> expect;
        for (const auto& d : c.draws)
            for (int dx = 0; dx < 2; ++dx)
                for (int dy = 0; dy < 2; ++dy)
                    expect[{100 + d[1] + dx, 50 + d[2] + dy}] = 100 + d[0];
        EXPECT_EQ(lit_pixels(h, 0), expect) << "count " << int(c.count);
    }
}

TEST(Ship, AFullPoolDropsSingleShotsOfAVolleyInFiringOrder) {
    Harness h(false);
    // These shots only fill slots 1 to 23; nothing moves or draws them here, so they stay where
    // they are and leave exactly two slots free for a volley of five at gun level 2.
    for (int i = 1; i <= 23; ++i) Bullets.Shoot(0, 0, 0, 0, 1, false);
    Live.Speed = 2;
    MainShip.X = 100;
    MainShip.Y = 36;
    MainShip.PowerUp = 2;
    MainShip.Count2 = 1;
    keys[57] = true;
    MainShip.LetUserOperate();
    // The main shot and the first extra shot take slots 24 and 25; the other three are dropped.
    EXPECT_EQ(Bullets.Bul[24].Soort, 5);
    EXPECT_EQ(Bullets.Bul[24].X, 106);
    EXPECT_EQ(Bullets.Bul[25].Soort, 8);
    EXPECT_EQ(Bullets.Bul[25].X, 95);
    EXPECT_EQ(Bullets.Bul[25].XVelo, -3);
    // The gun state moves on although three shots found no slot: the volley counts as fired, so
    // LeftTurret and the firing cell are set as for a complete one.
    EXPECT_TRUE(MainShip.LeftTurret);
    EXPECT_EQ(MainShip.S00.Current, 2);
}

// A shot seen in the frame it was fired: kind, start X, velocities.
struct Fired {
    int frame;
    Word kind;
    int x;
    Real xvelo, yvelo;
    bool operator==(const Fired&) const = default;
};
// Without this operator a failed comparison of two shot lists would print the raw bytes of each
// entry. It stands in the same namespace as Fired so that the test framework finds it by argument
// lookup.
std::ostream& operator<<(std::ostream& o, const Fired& f) {
    return o << "{frame " << f.frame << " kind " << f.kind << " x " << f.x << " v " << f.xvelo
             << "," << f.yvelo << "}";
}

struct FireLog {
    std::vector<Fired> fired;
    std::vector<Word> cells;  // the ship's cell after each frame, from frame 1
};

// Plays `frames` frames at the given gun level with the fire key held from the opening on, or
// pressed and released on alternate frames; notes the shots fired in each frame.
FireLog play_fire(Byte level, bool alternate, int frames) {
    Harness h(false);
    PlayRun r(h);
    r.keys_after(1, {test::kSpace});
    if (alternate)
        for (int p = 1; p < frames; ++p)
            r.keys_after(kOpeningFlips + p,
                         {p % 2 ? up(test::kSpace) : std::uint8_t{test::kSpace}});
    FireLog log;
    r.each = [&](int flip) {
        test::calm_sky();
        const int p = flip - kOpeningFlips;
        if (p == 0) MainShip.PowerUp = level;
        if (p < 1) return;
        // The ship does not move, so a shot fired in this frame stands one step below Y + 18.
        for (int i = 1; i <= 25; ++i) {
            const TBullRec& b = Bullets.Bul[i];
            // A shot starts at Y + 18 and moves once before it is seen, so this match holds only
            // in the frame of firing. With the ship at row 36 a main shot of speed 4 is seen at
            // row 58, then at 62, where it no longer matches. Taking XVelo off X undoes the same
            // single step sideways.
            if (b.Active && b.YVelo > 0 && b.Y == MainShip.Y + 18 + b.YVelo)
                log.fired.push_back(
                    {p, b.Soort, static_cast<int>(b.X - b.XVelo), b.XVelo, b.YVelo});
        }
        log.cells.push_back(MainShip.S00.Current);
        if (p == frames) r.stop();
    };
    EXPECT_EQ(r.run(), kStopped);
    return log;
}

// The extra shots of each gun level: start X from the ship's X, and XVelo.
const std::vector<std::pair<int, int>> kExtraShots[5] = {
    {},
    {{0, -1}, {20, 1}},
    {{-5, -3}, {0, -1}, {20, 1}, {25, 3}},
    {{-5, -3}, {-10, -2}, {0, -1}, {20, 1}, {25, 2}, {30, 3}},
    {{-16, 0}, {0, -1}, {20, 1}, {35, 0}},
};

class HeldFire : public ::testing::TestWithParam<int> {};

// The expected list is built in firing order. That equals slot order within a frame, because each
// shot takes the lowest free slot, and play_fire logs by rising slot. The guns alternate between
// dx 6 and dx 14, and the extra shots go only with the dx 6 volleys, frames 2 and 32. At level 4 a
// further pair has its own beat, at frames 15, 30 and 45.
TEST_P(HeldFire, VolleysEvery15FramesFromTheSecondFrame) {
    const int level = GetParam();
    const FireLog log = play_fire(static_cast<Byte>(level), false, 47);
    std::vector<Fired> e;
    auto main_shot = [&](int p, int dx) { e.push_back({p, 5, 166 + dx, 0, 4}); };
    auto extras = [&](int p) {
        for (auto [dx, v] : kExtraShots[level]) e.push_back({p, 8, 166 + dx, Real(v), 3});
    };
    auto side_pair = [&](int p) {
        if (level != 4) return;
        // The pair starts 10 pixels left and 25 pixels right of the ship at X 166, and has a kind
        // of its own for each side.
        e.push_back({p, 10, 156, 0, 3});
        e.push_back({p, 11, 191, 0, 3});
    };
    main_shot(2, 6);
    extras(2);
    side_pair(15);
    main_shot(17, 14);
    side_pair(30);
    main_shot(32, 6);
    extras(32);
    side_pair(45);
    main_shot(47, 14);
    EXPECT_EQ(log.fired, e);
    // The firing cell shows in the four frames after a volley.
    ASSERT_EQ(log.cells.size(), 47u);
    for (int p = 1; p <= 47; ++p) {
        const Word want = (p >= 2 && p <= 5) || (p >= 32 && p <= 35) ? 2
                          : (p >= 17 && p <= 20) || p == 47          ? 3
                                                                     : 1;
        EXPECT_EQ(log.cells[static_cast<std::size_t>(p - 1)], want) << "frame " << p;
    }
}

INSTANTIATE_TEST_SUITE_P(GunLevels, HeldFire, ::testing::Values(0, 1, 2, 3, 4));

// Letting go of the key ends the wait of 15 frames, so each new press fires at once. Frame 3 fires
// at 166 + 6 = 172 with the two extra shots, frame 5 at 166 + 14 = 180 without them. The firing
// cell, which lasts four frames when the key is held, drops back to 1 in the very next frame.
TEST(Ship, FireKeyPressedOnAlternateFramesFiresEverySecondFrame) {
    const FireLog log = play_fire(1, true, 10);
    const std::vector<Fired> e = {
        {3, 5, 172, 0, 4}, {3, 8, 166, -1, 3}, {3, 8, 186, 1, 3}, {5, 5, 180, 0, 4},
        {7, 5, 172, 0, 4}, {7, 8, 166, -1, 3}, {7, 8, 186, 1, 3}, {9, 5, 180, 0, 4},
    };
    EXPECT_EQ(log.fired, e);
    const std::vector<Word> cells = {1, 1, 2, 1, 3, 1, 2, 1, 3, 1};
    EXPECT_EQ(log.cells, cells);
}

// The side turrets drawn beside the ship: offset from X and cell, all at Y + 8.
struct TurretCase {
    Byte level;
    std::vector<std::pair<int, int>> turrets;
};

TEST(SideTurrets, PerGunLevelAndNoneOnceTheShipIsDestroyed) {
    const std::vector<std::pair<int, int>> four = {{-20, 1}, {-10, 3}, {-5, 1},
                                                   {16, 2},  {21, 3},  {31, 2}};
    const TurretCase cases[] = {
        {0, {}},
        {1, {{-5, 1}, {16, 2}}},
        {2, {{-10, 1}, {-5, 1}, {16, 2}, {21, 2}}},
        {3, {{-15, 1}, {-10, 1}, {-5, 1}, {16, 2}, {21, 2}, {26, 2}}},
        {4, four},
        {5, {}},
        {255, {}},
        {4, four},  // Esc after this frame destroys the ship
        {4, {}},
    };
    constexpr int kCases = static_cast<int>(std::size(cases));
    Harness h(false);
    // One-pixel cells turn each turret into a single pixel at its exact drawing position, in
    // colour 200 plus the cell number. A pixel of colour 201 at (161, 44) reads back as offset -5,
    // row offset 8, cell 1.
    h.write_file("SPPOWER.WAD", solid_library(1, 1, {201, 202, 203}));
    PlayRun r(h);
    r.each = [&](int flip) {
        test::calm_sky();
        const int p = flip - kOpeningFlips;  // frame p is drawn with cases[p - 1]
        if (p >= 1) {
            // (offset from X, offset from Y, cell) of every turret pixel shown
            std::set<std::tuple<int, int, int>> seen, want;
            // At a flip PPage is already the next page, so the frame just finished is on 1 -
            // PPage. Colours up to 200 belong to other things on the page and are passed over.
            for (const auto& [xy, c] : lit_pixels(h, 1 - PPage))
                if (c > 200) seen.insert({xy.first - 166, xy.second - 36, c - 200});
            for (const auto& [dx, cell] : cases[p - 1].turrets) want.insert({dx, 8, cell});
            EXPECT_EQ(seen, want) << "gun level " << int(cases[p - 1].level) << ", frame " << p;
        }
        // The level set at flip p is used by the frame drawn after it, hence cases[p] here and
        // cases[p - 1] in the check above. The last opening flip, p = 0, prepares the first case.
        if (p >= 0 && p < kCases) MainShip.PowerUp = cases[p].level;
        if (p == kCases - 1) press_now(h.m(), {test::kEsc});
        if (p == kCases) r.stop();
    };
    EXPECT_EQ(r.run(), kStopped);
    EXPECT_TRUE(Live.Dead());
}

// ================================================================================================
// The end of the game

TEST(EndOfGame, EscHeldThroughTheFadeThenReleasedThenPressedAgain) {
    Harness h;
    PlayRun r(h);
    auto& m = h.m();
    h.host.set_retrace_limit(20000);
    constexpr int kEscFrame = 10;
    // The key goes down after frame 10 and stays down, so the frames that follow also check that a
    // held Esc has no further effect on a ship already destroyed. The release is scripted only
    // once DeadCount reaches 101.
    r.keys_after(kOpeningFlips + kEscFrame, {test::kEsc});
    std::vector<pc::Probes::PortWrite> log;
    std::uint64_t release_at = 0, press_at = 0;
    int end_flips = 0, debris_rises = 0, debris_last = 0;
    r.each = [&](int flip) {
        const int p = flip - kOpeningFlips;
        if (p == kEscFrame) m.probes.port_log = &log;
        if (p < kEscFrame) return;
        int debris = 0;
        for (int i = 1; i <= 25; ++i) debris += Bullets.Bul[i].Active && Bullets.Bul[i].Soort == 17;
        // Counts the frames in which the number of kind 17 shots grew, not the shots themselves.
        // One burst when the ship is destroyed gives one rise; pieces leaving the screen only
        // lower the number.
        if (debris > debris_last) ++debris_rises;
        debris_last = debris;
        if (DeadCount == 102) {  // the end sequence
            ++end_flips;
            // The first flip of the end sequence may come only after the scripted release, because
            // the program waits for the key to be up before going on. Otherwise the key that ended
            // the game would also dismiss the table.
            if (end_flips == 1) {
                EXPECT_FALSE(keys[1]);
                EXPECT_GE(m.retrace_count(), release_at);
            }
            return;
        }
        // Frames kEscFrame .. p - 1 have counted.
        EXPECT_EQ(DeadCount, p - kEscFrame) << p;
        EXPECT_EQ(Live.Dead(), p > kEscFrame) << p;
        EXPECT_TRUE(keys[1]);
        // White at the intensity the previous frame set: full until the fade.
        EXPECT_EQ(m.vga().dac()[15 * 3], p > kEscFrame + 40 ? 114 - p : 63) << p;
        if (DeadCount == 101) {
            // From here the program waits without flipping pages, so the callback cannot send the
            // keys in time. They are scripted against the retrace count instead: release after 20
            // retraces, a fresh press 150 later.
            release_at = m.retrace_count() + 20;
            press_at = release_at + 150;
            h.host.script_keys(release_at, {up(test::kEsc)});
            h.host.script_keys(press_at, {test::kEsc});
        }
    };
    std::string message;
    EXPECT_EQ(r.run(&message), 0) << message;
    // The machine holds a pointer to the local vector, and the vector is destroyed before the
    // harness. The pointer is cleared so that no later port write can go through it.
    m.probes.port_log = nullptr;
    EXPECT_EQ(end_flips, 2);
    EXPECT_EQ(r.flips(), kOpeningFlips + kEscFrame + 101 + 2);
    EXPECT_EQ(debris_rises, 1);              // Esc on a destroyed ship does nothing more
    EXPECT_GE(m.retrace_count(), press_at);  // the program waited for a fresh press
    // The intensities set: 63 down to 2 while the game fades, then 0 up to 63 for the table.
    std::vector<int> inten, want;
    bool white = false;
    int colour_writes = 0;
    // Port 0x3C8 selects the colour to write and 0x3C9 takes its red, green and blue values in
    // turn. Only the first value after selecting colour 15 is kept, which gives one intensity per
    // palette change. Selecting colour 0 marks the start of each change: 62 for 63 down to 2, and
    // 64 for 0 up to 63.
    for (const auto& w : log) {
        if (w.port == 0x3C8) {
            white = w.value == 15;
            colour_writes += w.value == 0;
        } else if (w.port == 0x3C9 && white) {
            inten.push_back(w.value);
            white = false;
        }
    }
    for (int i = 63; i >= 2; --i) want.push_back(i);
    for (int i = 0; i <= 63; ++i) want.push_back(i);
    EXPECT_EQ(inten, want);
    EXPECT_EQ(colour_writes, 62 + 64);
}

TEST(Play, NoHeapAllocationFromTheEndOfLoadingToTheEndOfTheFrameLoop) {
    Harness h;
    PlayRun r(h);
    auto& m = h.m();
    bool reached_end = false;
    int most_aliens = 0, most_explosions = 0, most_shots = 0;
    // Counting is off from the first line of the callback to its last, so only the work of the
    // program between two flips is measured. When the end is reached the callback returns early
    // and leaves counting off.
    r.each = [&](int flip) {
        g_counting = false;  // the test's own doings are not counted
        const int p = flip - kOpeningFlips;
        if (p == 0) {
            // Gun level 4 with the fire key held keeps the shot pool busy. Left is pressed at
            // frames 40, 120, 200 and released at 80, 160, 240, so the ship also moves.
            MainShip.PowerUp = 4;
            press_now(m, {test::kSpace});
        }
        if (p > 0 && p % 40 == 0)
            press_now(m, {p % 80 ? std::uint8_t{test::kLeft} : up(test::kLeft)});
        // If nothing has destroyed the ship by frame 600, Esc does. The release one frame later
        // matters: the program waits for the key to be up before the end sequence, and DeadCount
        // would otherwise not get to 102 here.
        if (p == 600 && !Live.Dead()) press_now(m, {test::kEsc});
        if (p == 601) press_now(m, {up(test::kEsc)});
        int aliens = 0, expl = 0, shots = 0;
        for (int i = 1; i <= 50; ++i) aliens += Aliens.Exp[i].Active;
        for (int i = 1; i <= 25; ++i) expl += Explosions.Exp[i].Active;
        for (int i = 1; i <= 25; ++i) shots += Bullets.Bul[i].Active;
        most_aliens = std::max(most_aliens, aliens);
        most_explosions = std::max(most_explosions, expl);
        most_shots = std::max(most_shots, shots);
        if (DeadCount == 102) {  // the frame loop is over
            reached_end = true;
            r.stop();
            return;
        }
        g_counting = true;
    };
    // The main program up to the frame loop, counting from the end of loading on.
    std::uint64_t machine_allocations = 0;
    // The steps are called one by one instead of through PlayRun::run, because counting has to
    // start between LoadImages and GameLoop. The end of the program arrives as an exception, and
    // run_exit_chain is then called here by hand.
    try {
        VgaModeX_Init();
        m.randomize_from_clock();
        GetName();
        PushWindow();
        ModeX(360, 240);
        LoadImages();
        // Two heaps are watched: the one the program sees in the machine's runtime, whose count
        // after loading is remembered here, and that of the test binary, whose counter is set to
        // zero before counting starts.
        machine_allocations = m.runtime().heap_allocations();
        g_allocations = 0;
        g_counting = true;
        GameLoop();
    } catch (const pc::ProgramEnd& end) {
        EXPECT_EQ(end.code, kStopped) << end.message;
    }
    g_counting = false;
    m.run_exit_chain();
    EXPECT_TRUE(reached_end);
    EXPECT_EQ(g_allocations.load(), 0u);
    EXPECT_EQ(m.runtime().heap_allocations(), machine_allocations);
    // The run was a game: aliens, explosions and shots came and went.
    EXPECT_GT(most_aliens, 0);
    EXPECT_GT(most_explosions, 0);
    EXPECT_GT(most_shots, 10);
}

// ================================================================================================
// Shots

TEST(Bullets, PoolTakesTheLowestFreeSlotAndDropsWhenFull) {
    Harness h(false);
    ModeX(360, 240);
    // Each shot carries its slot number as X, so one look at the X values shows whether the pool
    // was filled in order and whether the 26th shot overwrote any of them.
    for (int i = 1; i <= 25; ++i) Bullets.Shoot(i, 100, 0, 1, 5, false);
    const TBullRec before = Bullets.Bul[25];
    Bullets.Shoot(300, 10, 1, 1, 6, true);  // full: dropped
    for (int i = 1; i <= 25; ++i) EXPECT_EQ(Bullets.Bul[i].X, i);
    EXPECT_EQ(Bullets.Bul[25].Soort, before.Soort);
    // Two slots are free, and the next shot has to take 3 and leave 7 as it is. The fields are
    // then checked one by one, since a slot in use again must keep nothing of its earlier shot.
    Bullets.Bul[7].Active = false;
    Bullets.Bul[3].Active = false;
    Bullets.Shoot(300, 10, 1, 2, 6, true);
    EXPECT_TRUE(Bullets.Bul[3].Active);
    EXPECT_EQ(Bullets.Bul[3].X, 300);
    EXPECT_EQ(Bullets.Bul[3].Y, 10);
    EXPECT_EQ(Bullets.Bul[3].XVelo, 1);
    EXPECT_EQ(Bullets.Bul[3].YVelo, 2);
    EXPECT_EQ(Bullets.Bul[3].Soort, 6);
    EXPECT_TRUE(Bullets.Bul[3].Tracking);
    EXPECT_FALSE(Bullets.Bul[7].Active);
}

// DrawAll moves a shot before drawing it, so a shot fired at row 50 with speed 4 first appears at
// row 54. Slots are drawn in rising order: slot 3 (kind 5, colour 105) hides slot 2 (kind 6,
// colour 106) at the same place.
TEST(Bullets, FirstDrawnAfterOneMoveAndLaterSlotsOnTop) {
    Harness h(false);
    ModeX(360, 240);
    h.write_file("SPBULL.WAD", solid_library(2, 2, {1, 2, 3, 4, 105, 106}));
    Bullets.Load();
    Bullets.Shoot(100, 50, 0, 4, 5, false);
    Bullets.Shoot(200, 50, 0, 4, 6, false);
    Bullets.Shoot(200, 50, 0, 4, 5, false);  // slot 3 over slot 2
    Bullets.DrawAll();
    std::map<std::pair<int, int>, int> want;
    for (int dx = 0; dx < 2; ++dx)
        for (int dy = 0; dy < 2; ++dy) {
            want[{100 + dx, 54 + dy}] = 105;
            want[{200 + dx, 54 + dy}] = 105;
        }
    EXPECT_EQ(lit_pixels(h, 0), want);
}

struct EdgeCase {
    bool along_x;
    Real at;
    bool stays;
};

// Halves round away from zero and the limits 0, 360 and 240 themselves still count as inside. So
// 360.4 becomes 360 and stays while 360.5 becomes 361 and goes; -0.4 becomes 0 and stays while
// -0.5 becomes -1 and goes.
TEST(Bullets, LeaveTheScreenByTheRoundedPosition) {
    const EdgeCase cases[] = {
        {true, 360.4, true}, {true, 360.5, false}, {true, -0.4, true},   {true, -0.5, false},
        {true, 0, true},     {true, 360, true},    {false, 240.4, true}, {false, 240.5, false},
        {false, -0.4, true}, {false, -0.5, false}, {false, 240, true},
    };
    for (const EdgeCase& c : cases) {
        Harness h(false);
        ModeX(360, 240);
        // Cells tall enough to be drawn from row -1 on.
        h.write_file("SPBULL.WAD", solid_library(8, 8, {1, 2, 3, 4, 105}));
        Bullets.Load();
        // Both speeds are zero, so the move inside DrawAll keeps the position set by the next
        // statement and the test sees the limit check alone.
        Bullets.Shoot(100, 100, 0, 0, 5, false);
        (c.along_x ? Bullets.Bul[1].X : Bullets.Bul[1].Y) = c.at;
        Bullets.DrawAll();
        EXPECT_EQ(Bullets.Bul[1].Active, c.stays) << (c.along_x ? "X " : "Y ") << c.at;
        // A shot that left is freed before the drawing.
        if (!c.along_x && c.at < 0) {
            // An 8 by 8 cell at row -1 would still cover rows 0 to 6, so a shot drawn before being
            // freed would show up at row 0.
            EXPECT_EQ(h.page_pixel(0, 100, 0), c.stays ? 105 : 0);
        }
    }
}

// The speed changes by 0.04 towards TrackX, then the position by the speed, so the first frame
// gives -0.04 and 109.96. The loop repeats the same arithmetic in the same order, which is why
// exact equality can be asked for. A quarter swing from 10 pixels takes about 22 frames, so 150
// frames hold more than one full swing.
TEST(Bullets, HomingShotsSwingAroundTheShipsColumn) {
    Harness h(false);
    ModeX(360, 240);
    TrackX = 100;
    Bullets.Shoot(110, 100, 0, 0, 6, true);  // homing, 10 pixels right of TrackX
    Bullets.Shoot(100, 120, 0, 0, 6, true);  // homing, on TrackX exactly
    Bullets.Shoot(110, 140, 0, 0, 6, false);
    Real x = 110, v = 0, lowest = 110, highest_after = 0;
    for (int f = 1; f <= 150; ++f) {
        if (TrackX < x) v -= 0.04;
        if (TrackX > x) v += 0.04;
        x += v;
        Bullets.MoveAll();
        ASSERT_EQ(Bullets.Bul[1].XVelo, v) << f;
        ASSERT_EQ(Bullets.Bul[1].X, x) << f;
        lowest = std::min(lowest, x);
        // The starting point is 110 itself, so the highest position is recorded only after the
        // shot has been left of 95. Only a real return swing can then exceed 109.
        if (lowest < 95) highest_after = std::max(highest_after, x);
    }
    EXPECT_LT(lowest, 91);          // it overshoots ...
    EXPECT_GT(highest_after, 109);  // ... and swings back
    EXPECT_EQ(Bullets.Bul[1].YVelo, 0);
    // At exactly TrackX neither comparison holds and a homing shot keeps its speed of zero. The
    // third shot is off the column but not homing, so it does not move either.
    EXPECT_EQ(Bullets.Bul[2].XVelo, 0);
    EXPECT_EQ(Bullets.Bul[2].X, 100);
    EXPECT_EQ(Bullets.Bul[3].XVelo, 0);
    EXPECT_EQ(Bullets.Bul[3].X, 110);
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(Bullets.Bul[i].Active);
}

// ================================================================================================
// Stars

TEST(Stars, SpreadDrawsPositionThenKindForEachStar) {
    Harness h(false);
    ModeX(360, 240);
    auto& m = h.m();
    // The same seed is set again after Spread and the numbers are drawn a second time in the
    // expected order: column, row, kind, for 25 stars. Had Spread drawn in another order, the
    // values would not line up, even though the total of 75 would.
    m.runtime().set_rand_seed(7);
    Stars.Spread();
    EXPECT_EQ(m.runtime().random_draws(), 75u);
    m.runtime().set_rand_seed(7);
    std::set<int> kinds;
    for (int i = 1; i <= TotalStars; ++i) {
        const TStarRec& s = Stars.Star[i];
        EXPECT_EQ(s.X, m.random(360));
        EXPECT_EQ(s.Y, m.random(240));
        const int k = m.random(7);
        // Seven equal chances are split 4, 2 and 1: 0 to 3 gives speed 1, 4 and 5 speed 2, and 6
        // speed 3. The colour follows from the speed: 20, 24 or 28.
        const int want_velo = k <= 3 ? 1 : k <= 5 ? 2 : 3;
        EXPECT_EQ(s.YVelo, want_velo);
        EXPECT_EQ(s.Color, 16 + 4 * want_velo);
        kinds.insert(s.YVelo);
    }
    EXPECT_EQ(kinds.size(), 3u);  // seed 7 gives all three kinds
}

struct StarCase {
    Byte velo;
    Word y;
    std::array<int, 3> rows;  // row after each of three frames; 240 is the re-entry frame
};

// Stars move upwards. One that would pass above row 0 goes to row 240 with a new column and is not
// plotted in that frame. At speed 3 a star on row 3 reaches 0, then 240, then 237, while one on
// row 2 goes to 240 at once. The row is unsigned, so it must not be allowed to drop below zero.
TEST(Stars, ReEnterBelowThePageWithANewColumnAndPlotOnlyInside) {
    const StarCase cases[] = {
        {1, 1, {0, 240, 239}},   {3, 2, {240, 237, 234}},   {3, 3, {0, 240, 237}},
        {2, 1, {240, 238, 236}}, {1, 239, {238, 237, 236}},
    };
    for (const StarCase& c : cases) {
        Harness h(false);
        ModeX(360, 240);
        SetDrawPage(1);  // a plot one row below this page would land in page 2
        auto& m = h.m();
        // The other stars start at row 120 with speed 1, so in three frames they neither re-enter
        // nor meet star 1. The page then holds 25 lit pixels, or 24 in a re-entry frame.
        for (int i = 2; i <= TotalStars; ++i)
            Stars.Star[i] = {static_cast<Word>(10 * i), 120, 20, 1};
        Stars.Star[1] = {301, c.y, static_cast<Byte>(16 + 4 * c.velo), c.velo};
        Word x = 301;
        for (int f = 0; f < 3; ++f) {
            Fill(0);
            // The column a re-entry would take: the generator's next number.
            const std::uint64_t seed = m.runtime().rand_seed();
            const Word new_x = m.random(360);
            m.runtime().set_rand_seed(seed);
            const auto draws = m.runtime().random_draws();
            Stars.Draw();
            const bool reentry = c.rows[static_cast<std::size_t>(f)] == 240;
            EXPECT_EQ(m.runtime().random_draws() - draws, reentry ? 1u : 0u);
            if (reentry) x = new_x;
            const TStarRec& s = Stars.Star[1];
            EXPECT_EQ(s.Y, c.rows[static_cast<std::size_t>(f)]);
            EXPECT_EQ(s.X, x);
            const auto lit = lit_pixels(h, 1);
            EXPECT_EQ(lit.size(), reentry ? 24u : 25u);
            if (!reentry) {
                EXPECT_EQ(h.page_pixel(1, x, s.Y), s.Color);
            }
            EXPECT_TRUE(page_clear(h, 0));
            EXPECT_TRUE(page_clear(h, 2));
        }
    }
}

// ================================================================================================
// Status bar

struct BarCase {
    Integer over;
    Longint score;
    std::array<int, 10> energy, digits;  // cells drawn
};

TEST(StatusBar, EnergyCellsAndTenScoreDigits) {
    const BarCase cases[] = {
        {3, 1234, {2, 2, 2, 1, 1, 1, 1, 1, 1, 1}, {3, 3, 3, 3, 3, 3, 4, 5, 6, 7}},
        {10, 0, {2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, {3, 3, 3, 3, 3, 3, 3, 3, 3, 3}},
        {-1, 2147483647, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {5, 4, 7, 10, 7, 11, 6, 9, 7, 10}},
        {0, 9087, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {3, 3, 3, 3, 3, 3, 12, 3, 11, 10}},
    };
    for (const BarCase& c : cases) {
        Harness h(false);
        ModeX(360, 240);
        std::vector<std::uint8_t> colours;
        for (int i = 1; i <= 12; ++i) colours.push_back(static_cast<std::uint8_t>(200 + i));
        h.write_file("SCORE.WAD", solid_library(4, 4, colours));  // drawn from row 2 down
        // The score is set before Load to show that it survives. The energy has to be set after
        // it, because Load puts Over back to 10.
        Live.NuScore = c.score;
        Live.Load();
        EXPECT_EQ(Live.NuScore, c.score);  // Load leaves the score alone
        EXPECT_EQ(Live.Over, 10);
        EXPECT_EQ(Live.Speed, 2);
        Live.Over = c.over;
        Live.DrawAll();
        std::map<std::pair<int, int>, int> want;
        for (int i = 1; i <= 10; ++i)
            for (int dx = 0; dx < 4; ++dx)
                for (int dy = 0; dy < 4; ++dy) {
                    // Marks and digits are 7 pixels apart and 4 wide here, so they do not touch.
                    // The energy marks start at column 7 and the digits at column 282.
                    want[{7 * i + dx, 2 + dy}] = 200 + c.energy[static_cast<std::size_t>(i - 1)];
                    want[{275 + 7 * i + dx, 2 + dy}] =
                        200 + c.digits[static_cast<std::size_t>(i - 1)];
                }
        EXPECT_EQ(lit_pixels(h, 0), want) << c.score;
    }
}

TEST(StatusBar, EnergySpeedAndScoreChanges) {
    Harness h(false);
    struct Step {
        void (*act)();
        Integer over;
        Word speed;
        bool dead;
    };
    Live.Over = 10;
    Live.Speed = 4;
    // Each step works on the state left by the one before, so their order matters. Speed stays
    // between 2 and 4 and UnHit stops at 10, while Hit has no lower stop and takes Over to -1. The
    // ship counts as dead at 0 and below.
    const Step steps[] = {
        {[] { Live.UnHit(); }, 10, 4, false},     {[] { Live.SpeedUp(); }, 10, 4, false},
        {[] { Live.SpeedDown(); }, 10, 3, false}, {[] { Live.SpeedDown(); }, 10, 2, false},
        {[] { Live.SpeedDown(); }, 10, 2, false}, {[] { Live.SpeedUp(); }, 10, 3, false},
        {[] { Live.Over = 1; }, 1, 3, false},     {[] { Live.Hit(); }, 0, 3, true},
        {[] { Live.Hit(); }, -1, 3, true},        {[] { Live.UnHit(); }, 0, 3, true},
        {[] { Live.Over = 9; }, 9, 3, false},     {[] { Live.UnHit(); }, 10, 3, false},
    };
    for (const Step& s : steps) {
        s.act();
        EXPECT_EQ(Live.Over, s.over);
        EXPECT_EQ(Live.Speed, s.speed);
        EXPECT_EQ(Live.Dead(), s.dead);
    }

    Live.NuScore = 100;
    Live.Scores(5000, 0, 100);  // no pop-up at X = 0
    EXPECT_EQ(Live.NuScore, 5100);
    for (const auto& n : LittleNumbers.Number) EXPECT_FALSE(n.Active);
    Live.Scores(150, 40, 100);
    Live.Scores(25, -3, 500);  // no other test on X or Y
    EXPECT_EQ(Live.NuScore, 5275);
    const TNumberRec& a = LittleNumbers.Number[1];
    EXPECT_TRUE(a.Active);
    EXPECT_EQ(a.X, 40);
    EXPECT_EQ(a.Y, 100);
    EXPECT_EQ(a.Frames, 30);
    EXPECT_EQ(a.Value.view(), "150");
    EXPECT_TRUE(LittleNumbers.Number[2].Active);
    EXPECT_EQ(LittleNumbers.Number[2].X, -3);
    EXPECT_EQ(LittleNumbers.Number[2].Value.view(), "25");
    Live.NuScore = 2147483647;
    Live.Scores(1, 0, 0);  // a 32-bit addition
    // The sum 2147483647 + 1 wraps round to the lowest value. It is written as a subtraction
    // because 2147483648 does not fit an int, so its negative cannot be formed from it in that
    // type.
    EXPECT_EQ(Live.NuScore, -2147483647 - 1);
}

// ================================================================================================
// Score pop-ups and the digit font

TEST(PopUps, FontIsTheTenGlyphs) {
    for (int d = 0; d < 10; ++d)
        for (int r = 0; r < 5; ++r)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(NumberFont3x5[d][r][c], kGlyphs[d][r][c] == 'X' ? 9 : 0)
                    << d << " " << r << " " << c;
}

// Draw moves the number up before showing it, so call 1 draws at row 99 and call 30 at row 70. The
// colour drops by one every second call: (30 - 1) / 2 + 16 = 30, and 16 at the end. Call 30 still
// draws but already frees the slot, so call 31 shows an empty page.
TEST(PopUps, RiseFromRow99To70AndFadeOutOver30Frames) {
    Harness h(false);
    ModeX(360, 240);
    LittleNumbers.Create(40, 100, 30, "8");
    for (int f = 1; f <= 31; ++f) {
        Fill(0);
        LittleNumbers.Draw();
        EXPECT_EQ(LittleNumbers.Number[1].Active, f < 30) << f;
        std::map<std::pair<int, int>, int> want;
        if (f <= 30) {
            const int colour = (30 - f) / 2 + 16;  // 30, 30, 29, 29, ... 16, 16
            for (int r = 0; r < 5; ++r)
                for (int c = 0; c < 3; ++c)
                    if (kGlyphs[8][r][c] == 'X') want[{44 + c, 100 - f + r}] = colour;
        }
        EXPECT_EQ(lit_pixels(h, 0), want) << f;
    }
}

TEST(PopUps, NothingIsWrittenOutsideThePage) {
    struct Case {
        Integer x, y;
        const char* text;
        int frames;  // Draw calls
        bool active_after;
    };
    // At X = 352 the digits start at columns 356, 360 and 364, so only the first is visible, and
    // only its rows 237 to 239. At X = -7 they start at -3, 1 and 5, so the first is cut away and
    // the other two are whole.
    const Case cases[] = {
        {40, 1, "8", 3, false},      // drawn at rows 0, -1, -2; free after the third
        {352, 238, "888", 1, true},  // right and lower edge
        {-7, 120, "888", 1, true},   // left edge
    };
    for (const Case& c : cases) {
        // Running on both pages shows where an unclipped write would land: below page 0 lies page
        // 1, and above page 1 lies page 0. The other pages have to stay empty after each call.
        for (int page = 0; page <= 1; ++page) {
            Harness h(false);
            ModeX(360, 240);
            SetDrawPage(static_cast<Byte>(page));
            LittleNumbers.Create(c.x, c.y, 30, c.text);
            for (int f = 1; f <= c.frames; ++f) {
                Fill(0);
                LittleNumbers.Draw();
                std::map<std::pair<int, int>, int> want;
                const int top = c.y - f;
                for (int i = 1; c.text[i - 1]; ++i)
                    for (int r = 0; r < 5; ++r)
                        for (int col = 0; col < 3; ++col) {
                            // The index counts from 1, so the first digit already stands 4 pixels
                            // right of the given X.
                            const int x = c.x + 4 * i + col, y = top + r;
                            const int d = c.text[i - 1] - '0';
                            if (kGlyphs[d][r][col] == 'X' && x >= 0 && x < 360 && y >= 0 && y < 240)
                                want[{x, y}] = (30 - f) / 2 + 16;
                        }
                EXPECT_EQ(lit_pixels(h, page), want) << c.x << "," << c.y << " frame " << f;
                for (int other = 0; other <= 2; ++other)
                    if (other != page) {
                        EXPECT_TRUE(page_clear(h, other)) << other;
                    }
            }
            EXPECT_EQ(LittleNumbers.Number[1].Active, c.active_after);
        }
    }
}

// Each digit is 3 pixels wide with one pixel of space, so a string at X = 10 has its digits at 14,
// 18 and 22. The second call checks that an empty string draws nothing.
TEST(PopUps, DrawStringPlacesDigitsFourPixelsApartFromXPlus4) {
    Harness h(false);
    ModeX(360, 240);
    DrawString(10, 50, "205", 9, true);
    DrawString(10, 80, "", 9, false);
    std::map<std::pair<int, int>, int> want;
    const int lefts[] = {14, 18, 22};
    const int digits[] = {2, 0, 5};
    for (int i = 0; i < 3; ++i)
        for (int r = 0; r < 5; ++r)
            for (int c = 0; c < 3; ++c)
                if (kGlyphs[digits[i]][r][c] == 'X') want[{lefts[i] + c, 50 + r}] = 9;
    EXPECT_EQ(lit_pixels(h, 0), want);
}

// Neighbouring columns lie in different planes, so drawing by columns needs one mask per column
// for all five rows. Column 13 gives 13 & 3 = 1 and mask 2, then come 4 and 8. Three writes in the
// log prove that the mask is not set again for each pixel.
TEST(PopUps, DrawNumberWritesTheMapMaskOncePerColumn) {
    for (bool transparent : {true, false}) {
        Harness h(false);
        ModeX(360, 240);
        Fill(7);
        std::vector<pc::Probes::PortWrite> log;
        h.m().probes.port_log = &log;
        DrawNumber(13, 20, 1, 9, transparent);
        h.m().probes.port_log = nullptr;
        ASSERT_EQ(log.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(log[i].port, 0x3C5);
            EXPECT_EQ(log[i].value, 1 << ((13 + i) & 3));
        }
        int lit = 0, cleared = 0, kept = 0;
        for (const auto& [xy, c] : lit_pixels(h, 0)) {
            lit += c == 9;
            kept += c == 7;
        }
        // Colour 0 is missing from the map, so cleared pixels are found as what remains of the
        // page. The digit 1 has 6 lit pixels out of 15; the other 9 keep the background when
        // transparent and turn to 0 when not.
        cleared = 360 * 240 - lit - kept;
        EXPECT_EQ(lit, 6);
        EXPECT_EQ(cleared, transparent ? 0 : 9);
    }
}

TEST(PopUps, TwentySlotsAndSevenCharacters) {
    Harness h(false);
    for (int i = 1; i <= 20; ++i) LittleNumbers.Create(static_cast<Integer>(i), 50, 30, "1");
    LittleNumbers.Create(99, 99, 5, "2");  // the 21st is dropped
    for (int i = 1; i <= 20; ++i) {
        EXPECT_TRUE(LittleNumbers.Number[i].Active);
        EXPECT_EQ(LittleNumbers.Number[i].X, i);
        EXPECT_EQ(LittleNumbers.Number[i].Value.view(), "1");
    }
    LittleNumbers.Number[5].Active = false;
    // Only slot 5 is free, so the new number has to land there. Its text is cut to the seven
    // characters that String7 holds, from "123456789" to "1234567".
    LittleNumbers.Create(99, 98, 5, String7(String255("123456789")));
    EXPECT_EQ(LittleNumbers.Number[5].X, 99);
    EXPECT_EQ(LittleNumbers.Number[5].Y, 98);
    EXPECT_EQ(LittleNumbers.Number[5].Frames, 5);
    EXPECT_EQ(LittleNumbers.Number[5].Value.view(), "1234567");
}

// ================================================================================================
// String helpers and rounding

TEST(Strings, HelpersAndRounding) {
    // ZeroSize fills on the left and leaves a longer text whole, while Size fills on the right and
    // cuts a longer text, so only Size guarantees the asked length. 255 is the longest text the
    // string type can hold.
    EXPECT_EQ(CopyChar('x', 0).view(), "");
    EXPECT_EQ(CopyChar('*', 3).view(), "***");
    EXPECT_EQ(CopyChar('-', 255).size(), 255);
    EXPECT_EQ(ZeroSize("12", 5).view(), "00012");
    EXPECT_EQ(ZeroSize("123456", 3).view(), "123456");
    EXPECT_EQ(ZeroSize("", 2).view(), "00");
    EXPECT_EQ(Size("abcdef", 3).view(), "abc");
    EXPECT_EQ(Size("ab", 4).view(), "ab  ");
    EXPECT_EQ(Size("ab", 0).view(), "");
    const std::pair<Longint, const char*> ints[] = {{0, "0"},
                                                    {7, "7"},
                                                    {-1, "-1"},
                                                    {1234, "1234"},
                                                    {2147483647, "2147483647"},
                                                    {-2147483647 - 1, "-2147483648"}};
    for (const auto& [v, s] : ints) EXPECT_EQ(Int2Str(v).view(), s);
    // Halves go away from zero in both directions. The values 0.5 and 2.5 tell this apart from
    // rounding to the nearest even number, which would give 0 and 2.
    const std::pair<Real, Longint> rounds[] = {{0.5, 1},   {-0.5, -1}, {1.49, 1},   {2.5, 3},
                                               {-2.5, -3}, {-0.4, 0},  {360.5, 361}};
    for (const auto& [r, want] : rounds) EXPECT_EQ(Round(r), want) << r;
}

}  // namespace
