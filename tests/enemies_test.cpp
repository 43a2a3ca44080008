// SPDX-License-Identifier: MIT
// The second half of play: explosions, the alien fleet and its steering, launches, capsules, the
// ship's collisions, scenery, the opening fly-in and the fade at the end of a game.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "game/game.hpp"
#include "input/gamekey.hpp"
#include "pc/machine.hpp"
#include "support/flips.hpp"
#include "support/harness.hpp"
#include "video/vgamodex.hpp"

namespace {

using test::Harness;

// Every pixel of cell c of the test libraries has colour kCellColour + c.
constexpr int kCellColour = 100;

// Builds a library file in memory: width and height as low byte then high byte, a one-byte cell
// count, then w * h pixels for each cell. As a cell has a single colour, the order of its pixels
// does not matter. For example, solid_cells(28, 20, 9) is 5 + 9 * 560 = 5045 bytes long.
std::vector<std::uint8_t> solid_cells(int w, int h, int cells) {
    std::vector<std::uint8_t> b = {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8),
                                   static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(h >> 8),
                                   static_cast<std::uint8_t>(cells)};
    for (int c = 1; c <= cells; ++c)
        b.insert(b.end(), static_cast<std::size_t>(w * h),
                 static_cast<std::uint8_t>(kCellColour + c));
    return b;
}

// The cell drawn at (x, y) of the draw page (0: nothing of a test library there).
int cell_at(int x, int y) {
    // One address holds four neighbouring pixels, one in each plane, so x = 110 is read from byte
    // 27 of its row in plane 2. The cast keeps the sum within 16 bits, as an offset into a 64K
    // plane.
    const auto off = static_cast<std::uint16_t>(Page + YOfs[y] + x / 4);
    const int v = pc::M().vga().plane(x & 3)[off];
    // Colours up to kCellColour count as background, so a page cleared with Fill(0) reads as 0 and
    // colour 104 reads as cell 4.
    return v > kCellColour ? v - kCellColour : 0;
}

// The libraries of the objects under test, with solid cells, loaded on a 360x240 screen.
void load_objects(Harness& h) {
    // The files are written first because the Load calls below read them. The sizes matter to the
    // tests: the collision boxes and the edges checked with cell_at follow from 28 x 28 aliens, a
    // 28 x 20 ship and 16 x 16 capsules.
    h.write_file("ALIENS.WAD", solid_cells(28, 28, 5));
    h.write_file("SPEXPL.WAD", solid_cells(20, 20, 14));
    h.write_file("SPBONUS.WAD", solid_cells(16, 16, 14));
    h.write_file("SPSCENAR.WAD", solid_cells(16, 16, 6));
    h.write_file("SPSHIP.WAD", solid_cells(28, 20, 9));
    ModeX(360, 240);
    MainShip.Load();
    Explosions.Load();
    Bullets.Load();
    Bonus.Load();
    Scenary.Load();
    Live.Load();
    Aliens.Load();
    // Set last, so that a test starts from the same random state whatever happened during loading.
    h.m().runtime().set_rand_seed(0x5DEECE66D1234567ull);
}

// The next draws of Random(n), taken without disturbing the generator.
std::vector<int> peek_random(const std::vector<std::uint16_t>& ns) {
    // Draws with the real generator and then puts the seed back, so the code under test gets the
    // same numbers again. The ranges must be listed in the order in which that code asks for them.
    // Only the seed is restored here, so callers take their random_draws() baseline after the
    // peek.
    auto& m = pc::M();
    const auto seed = m.runtime().rand_seed();
    std::vector<int> out;
    for (auto n : ns) out.push_back(m.random(n));
    m.runtime().set_rand_seed(seed);
    return out;
}

// A seed whose first Random(n) is (want_one ? 1 : something else).
std::uint64_t seed_with_first(std::uint16_t n, bool want_one) {
    // Tries seeds until one fits and returns it. The search itself draws numbers and changes the
    // generator, so the caller has to set the returned seed. It has no upper bound: with want_one,
    // n must be at least 2, since Random(1) can only give 0.
    auto& m = pc::M();
    for (std::uint64_t k = 1;; ++k) {
        const std::uint64_t s = k * 0x9E3779B97F4A7C15ull;  // small seeds all start with 0
        m.runtime().set_rand_seed(s);
        if ((m.random(n) == 1) == want_one) return s;
    }
}

// Puts an active alien into a slot, counted from 1. The record is reset first so that nothing of
// an earlier alien stays in it, and the returned reference lets a test change the remaining fields
// in place. The X of -1 in the second waypoint marks the end of the path.
TAlienRec& put_alien(int slot, Real x, Real y, Word score = 100) {
    TAlienRec& a = Aliens.Exp[slot];
    a = TAlienRec{};
    a.X = x;
    a.Y = y;
    a.Soort = 1;
    a.Active = true;
    a.Score_ = score;
    a.Track = 1;
    a.Poss[1] = {500, 500};  // far away: no arrival
    a.Poss[2] = {-1, 0};
    return a;
}

// Puts a shot that stands still into a slot: after the position come two zero velocities, the
// kind, Tracking and Active. Kind 5, the default, is the ship's own.
void put_shot(int slot, Real x, Real y, Word kind = 5) {
    Bullets.Bul[slot] = TBullRec{x, y, 0, 0, kind, false, true};
}

// The table's slots are numbered 1 to 25, and each active one adds 1.
int active_explosions() {
    int n = 0;
    for (int i = 1; i <= 25; ++i) n += Explosions.Exp[i].Active;
    return n;
}

int active_shots() {
    int n = 0;
    for (int i = 1; i <= 25; ++i) n += Bullets.Bul[i].Active;
    return n;
}

// ---- Shots against aliens

TEST(AlienHits, OnlyAShotStrictlyInsideTheSquareHits) {
    // The alien's square runs from 100 to 128 on both axes and both edges are outside, so whole
    // positions 101 to 127 hit. The fractional cases show that the shot is rounded before it is
    // compared: unrounded, 127.5 would still lie inside 99.6 + 28 = 127.6.
    struct Case {
        Real sx, sy;
        bool hit;
    } cases[] = {
        {128, 110, false},   {100, 110, false}, {101, 110, true},
        {127, 110, true},    {110, 128, false}, {110, 100, false},
        {110, 101, true},    {110, 127, true},  {100.5, 110, true},  // rounded to 101
        {127.5, 110, false},                                         // rounded to 128
        {100.4, 110, false}, {110, 99, false},
    };
    for (const Case& c : cases) {
        // The expected score and explosion counts are totals, so each case needs its own Harness
        // and freshly loaded objects.
        Harness h;
        load_objects(h);
        put_alien(1, 99.6, 100.4);  // AX = 100, AY = 100
        put_shot(1, c.sx, c.sy);
        Aliens.DetectCollisions();
        EXPECT_EQ(Aliens.Exp[1].Active, !c.hit) << c.sx << "," << c.sy;
        EXPECT_EQ(Bullets.Bul[1].Active, !c.hit) << c.sx << "," << c.sy;
        EXPECT_EQ(Live.NuScore, c.hit ? 100 : 0);
        EXPECT_EQ(active_explosions(), c.hit ? 4 : 0);
    }
}

TEST(AlienHits, AKillScoresShowsThePointsAndPlacesFourExplosions) {
    Harness h;
    load_objects(h);
    put_alien(2, 99.6, 50.4, 250);
    put_shot(3, 110, 60);
    // Two offsets from 0 to 15 for each of the four explosions, taken in advance so that the
    // expected positions can be worked out from the same numbers.
    const auto r = peek_random({16, 16, 16, 16, 16, 16, 16, 16});
    const auto draws = h.m().runtime().random_draws();
    Aliens.DetectCollisions();
    EXPECT_EQ(Live.NuScore, 250);
    ASSERT_TRUE(LittleNumbers.Number[1].Active);
    // The pop-up stands at the alien's rounded position: 99.6 becomes 100 and 50.4 becomes 50.
    EXPECT_EQ(LittleNumbers.Number[1].X, 100);
    EXPECT_EQ(LittleNumbers.Number[1].Y, 50);
    EXPECT_EQ(std::string(LittleNumbers.Number[1].Value.view()), "250");
    for (int k = 0; k < 4; ++k) {
        const TExplRec& e = Explosions.Exp[k + 1];
        EXPECT_TRUE(e.Active);
        // The offset is added to the Real position before rounding; X is drawn first.
        EXPECT_EQ(e.X, Round(99.6 + r[2 * k])) << k;
        EXPECT_EQ(e.Y, Round(50.4 + r[2 * k + 1])) << k;
        EXPECT_EQ(e.Soort, 9);
    }
    // Exactly two draws for each explosion: a kill takes no other random number. An extra draw
    // would shift everything random that follows in the game.
    EXPECT_EQ(h.m().runtime().random_draws() - draws, 8u);

    // At a rounded X of 0 the points count but no pop-up is started.
    put_alien(1, 0.4, 50, 500);
    put_shot(1, 10, 60);
    // Frees the first pop-up slot, so that a new pop-up would show up there. The score still
    // grows, from 250 to 750.
    LittleNumbers.Number[1].Active = false;
    Aliens.DetectCollisions();
    EXPECT_EQ(Live.NuScore, 750);
    EXPECT_FALSE(LittleNumbers.Number[1].Active);
}

TEST(AlienHits, TwoShotsInOneSquareUseOnlyTheLowerSlot) {
    Harness h;
    load_objects(h);
    put_alien(1, 100, 100);
    // Both shots lie inside the square from 100 to 128. The one in slot 2 is tested first and
    // removes the alien, so the shot in slot 5 has nothing left to hit and the points are counted
    // once.
    put_shot(2, 110, 110);
    put_shot(5, 120, 120);
    Aliens.DetectCollisions();
    EXPECT_FALSE(Bullets.Bul[2].Active);
    EXPECT_TRUE(Bullets.Bul[5].Active);
    EXPECT_EQ(Live.NuScore, 100);
    EXPECT_EQ(active_explosions(), 4);
}

TEST(AlienHits, OneShotDownsOnlyTheLowerOfTwoOverlappingAliens) {
    Harness h;
    load_objects(h);
    // The squares 100 to 128 and 105 to 133 both contain the shot at 115. The alien in slot 1 uses
    // it up, so the one in slot 3 lives on and its 500 points are not added.
    put_alien(1, 100, 100, 100);
    put_alien(3, 105, 105, 500);
    put_shot(1, 115, 115);
    Aliens.DetectCollisions();
    EXPECT_FALSE(Aliens.Exp[1].Active);
    EXPECT_TRUE(Aliens.Exp[3].Active);
    EXPECT_EQ(Live.NuScore, 100);
}

// ---- The fleet's frame

TEST(AlienFleet, FiresByCannonType) {
    // A cannon fires when its draw, Random(75) or Random(100), gives exactly 1. Type 2 fires a
    // pair 15 pixels apart, at 103 and 118. Types 0 and 4 neither draw nor fire.
    struct Case {
        Byte cannon;
        bool tracking;
        std::uint16_t chance;  // 0: no number is drawn
        bool fires;
        std::vector<std::pair<int, Word>> shots;  // X and kind of each shot, all at Y 152
    } cases[] = {
        {1, false, 75, true, {{103, 6}}},
        {1, true, 75, false, {}},
        {2, false, 100, true, {{103, 5}, {118, 5}}},
        {2, false, 100, false, {}},
        {3, true, 100, true, {{103, 9}}},
        {0, false, 0, false, {}},
        {4, true, 0, false, {}},
    };
    for (const Case& c : cases) {
        Harness h;
        load_objects(h);
        // The seed is chosen before the draw count is read, because the search for it draws
        // numbers too. With a chance of 0 the seed does not matter.
        if (c.chance) h.m().runtime().set_rand_seed(seed_with_first(c.chance, c.fires));
        const auto draws = h.m().runtime().random_draws();
        TAlienRec& a = put_alien(1, 100.4, 150.6);
        // The shot leaves from the position after the move: 101.4 + 2 = 103.4 gives X 103, and
        // 149.6 + 2 = 151.6 gives Y 152. From the position before the move, Y would be 153.
        a.XVel = 1;
        a.YVel = -1;  // after the move (101.4, 149.6): the cannon at (103, 152)
        a.CannonType = c.cannon;
        a.CannonX = 2;
        a.CannonY = 2;
        a.Tracking = c.tracking;
        Aliens.DrawAll();
        SCOPED_TRACE(int(c.cannon));
        EXPECT_EQ(h.m().runtime().random_draws() - draws, c.chance ? 1u : 0u);
        ASSERT_EQ(active_shots(), int(c.shots.size()));
        for (std::size_t k = 0; k < c.shots.size(); ++k) {
            const TBullRec& b = Bullets.Bul[k + 1];
            EXPECT_EQ(b.X, c.shots[k].first);
            EXPECT_EQ(b.Y, 152);
            EXPECT_EQ(b.XVelo, 0);
            EXPECT_EQ(b.YVelo, -2);
            EXPECT_EQ(b.Soort, c.shots[k].second);
            EXPECT_EQ(b.Tracking, c.tracking);
        }
    }
}

// The fleet shares one count, which goes up by one a frame and wraps from 14 to 0. A kind 3 alien
// shows cell 3 when the count before the frame is 4 or 14, cell 4 at 5 and 9, and cell 5 at 10 and
// 13. Kinds 1 and 2 keep the cell of their own number whatever the count.
TEST(AlienFleet, KindThreeShowsItsPictureByCount) {
    struct Case {
        Byte count_before;
        Word soort;
        Byte cannon;
        int cell;
    } cases[] = {
        {14, 3, 3, 3}, {4, 3, 3, 3},  {5, 3, 3, 4},  {9, 3, 3, 4},
        {10, 3, 3, 5}, {13, 3, 3, 5}, {10, 1, 1, 1}, {5, 2, 2, 2},
    };
    for (const Case& c : cases) {
        Harness h;
        load_objects(h);
        TAlienRec& a = put_alien(1, 100, 100);
        a.Soort = c.soort;
        a.CannonType = c.cannon;
        Aliens.Count = c.count_before;
        Aliens.DrawAll();
        EXPECT_EQ(Aliens.Count, (c.count_before + 1) % 15);
        EXPECT_EQ(cell_at(110, 110), c.cell) << int(c.count_before) << " kind " << c.soort;
    }
}

TEST(AlienFleet, IsDrawnWhereItStoodBeforeTheMove) {
    Harness h;
    load_objects(h);
    TAlienRec& a = put_alien(1, 100.4, 80.6);
    a.XVel = 3;
    a.YVel = 3;
    Aliens.DrawAll();
    // The picture stands at the rounded old position (100, 81) and is 28 pixels wide and high, so
    // its last pixel is (127, 108). The three checks for 0 look one pixel outside its left, top
    // and right edges.
    EXPECT_EQ(cell_at(100, 81), 1);
    EXPECT_EQ(cell_at(127, 108), 1);
    EXPECT_EQ(cell_at(99, 81), 0);
    EXPECT_EQ(cell_at(100, 80), 0);
    EXPECT_EQ(cell_at(128, 81), 0);
    // The position keeps its fraction. It is rounded for drawing, but the move adds the velocity
    // to the unrounded value.
    EXPECT_DOUBLE_EQ(a.X, 103.4);
    EXPECT_DOUBLE_EQ(a.Y, 83.6);
}

TEST(AlienFleet, TheEndOfThePathIsDrawnThenGone) {
    Harness h;
    load_objects(h);
    TAlienRec& a = put_alien(1, 100, 100);
    a.Poss[1] = {100, 100};  // standing on its waypoint: Track moves on to the end marker
    Aliens.DrawAll();
    // Reaching the end marker switches the alien off in the same call that draws it for the last
    // time, so Active is already false while its picture is on the page.
    EXPECT_FALSE(a.Active);
    EXPECT_EQ(a.Track, 2);
    EXPECT_EQ(cell_at(110, 110), 1);
    // Clears the page, because the picture of the first call would otherwise still be there and
    // hide whether the second call drew anything.
    Fill(0);
    Aliens.DrawAll();
    EXPECT_EQ(cell_at(110, 110), 0);
}

// ---- Steering

TEST(StuurNaar, SteersEachAxisAndLimitsBeforeTheStep) {
    // A call first moves by the old velocity and then changes the velocity by 0.05 toward the
    // target. The limit is compared before the change, so 1.0 stays but 0.99 may become 1.04. Over
    // 40 calls the speed builds up during the first 20, which cover 9.5, and the next 20 at speed
    // 1 add 20, giving 29.5.
    struct Case {
        Real pos, vel;
        Integer target;
        int calls;
        Real want_pos, want_vel;
    } cases[] = {
        {0, 0, 100, 1, 0, 0.05},      {0, 0, 100, 2, 0.05, 0.10},
        {0, 1.0, 100, 1, 1, 1.0},     {0, 0.99, 100, 1, 0.99, 1.04},
        {0, -1.0, -100, 1, -1, -1.0}, {0, -0.99, -100, 1, -0.99, -1.04},
        {50, 0, 50, 1, 50, 0},        {99.5, 1, 100, 1, 100.5, 0.95},  // the new position counts
        {0, 0, 100, 40, 29.5, 1.0},
    };
    for (const Case& c : cases) {
        // The same numbers are run along X and then along Y by swapping the arguments. The idle
        // axis starts on its target of 7 with no velocity, so any mixing of the axes would move
        // it.
        for (int axis = 0; axis < 2; ++axis) {
            Real p = c.pos, v = c.vel, q = 7, w = 0;
            Byte track = 1;
            for (int i = 0; i < c.calls; ++i) {
                if (axis == 0)
                    StuurNaar(track, c.target, 7, p, q, v, w, 0.05, 1.0);
                else
                    StuurNaar(track, 7, c.target, q, p, w, v, 0.05, 1.0);
            }
            SCOPED_TRACE(testing::Message() << "axis " << axis << " from " << c.pos << " vel "
                                            << c.vel << " calls " << c.calls);
            EXPECT_NEAR(p, c.want_pos, 1e-9);
            EXPECT_NEAR(v, c.want_vel, 1e-9);
            EXPECT_EQ(q, 7);  // the other axis stands still on its target
            EXPECT_EQ(w, 0);
        }
    }
}

TEST(StuurNaar, ArrivesByTheRoundedSumOfDistances) {
    // The two distances are rounded separately, added, and must come to less than 50. The first
    // two cases tell this from an unrounded sum: 30.4 + 19.4 = 49.8 and 30.5 + 19.4 = 49.9 are
    // both below 50, yet only the first arrives.
    struct Case {
        Real x, y;
        Byte track, want;
    } cases[] = {
        {69.6, 119.4, 1, 2},  // 30.4 and -19.4: 30 + 19 = 49
        {69.5, 119.4, 1, 1},  // 30.5 and -19.4: 31 + 19 = 50
        {100, 100, 1, 2},     // on the target
        {100, 100, 7, 8},     // by one only
        {150, 100, 3, 3},     // 50 exactly
        {100, 50.6, 3, 4},    // 49.4
    };
    for (const Case& c : cases) {
        Real x = c.x, y = c.y, xv = 0, yv = 0;
        Byte track = c.track;
        StuurNaar(track, 100, 100, x, y, xv, yv, 0.05, 1.0);
        EXPECT_EQ(track, c.want) << c.x << "," << c.y;
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
    }
}

// ---- Launches

TEST(Evasive, PathOneKindTwoFillsTheLowestFreeSlotAndRewritesIt) {
    Harness h;
    load_objects(h);
    // Leaves slot 4 as the lowest free one, with slot 6 free behind it, to show that a launch
    // takes one slot and takes the first.
    for (int i : {1, 2, 3, 5}) put_alien(i, 0, 0);
    TAlienRec& a = Aliens.Exp[4];  // a slot left by an earlier alien
    // The slot is filled with values that differ from those a launch should write, so a field that
    // Evasive leaves alone would show up below.
    a.CannonType = 3;
    a.CannonX = a.CannonY = 9;
    a.Score_ = 1;
    a.Tracking = true;
    a.XVel = a.YVel = 0.5;
    a.Track = 3;
    // A launch writes waypoints 1 to 4, the fourth being the end marker. This fifth one must keep
    // its old value, which is why {11, 12} ends the expected list.
    a.Poss[5] = {11, 12};
    const auto draws = h.m().runtime().random_draws();
    Evasive(1, 2);
    EXPECT_EQ(h.m().runtime().random_draws(), draws);
    EXPECT_TRUE(a.Active);
    EXPECT_EQ(a.Soort, 2);
    EXPECT_EQ(a.X, 160);
    EXPECT_EQ(a.Y, 300);
    EXPECT_EQ(a.XVel, 0);
    EXPECT_EQ(a.YVel, 0);
    EXPECT_EQ(a.Track, 1);
    const TPos want[] = {{160, 300}, {160, 50}, {600, 100}, {-1, 0}, {11, 12}};
    for (int p = 0; p < 5; ++p) {
        EXPECT_EQ(a.Poss[p + 1].X, want[p].X) << p + 1;
        EXPECT_EQ(a.Poss[p + 1].Y, want[p].Y) << p + 1;
    }
    EXPECT_EQ(a.CannonType, 2);
    EXPECT_EQ(a.CannonX, 2);
    EXPECT_EQ(a.CannonY, 2);
    EXPECT_EQ(a.Score_, 250);
    EXPECT_FALSE(a.Tracking);
    EXPECT_FALSE(Aliens.Exp[6].Active);

    // In its first frame it stands on its start point, so it takes the next waypoint at once
    // and steers toward it from the second frame on.
    for (int i : {1, 2, 3, 5}) Aliens.Exp[i].Active = false;
    Aliens.DrawAll();
    EXPECT_TRUE(a.Active);
    EXPECT_EQ(a.Track, 2);
    EXPECT_EQ(a.YVel, 0);
    Aliens.DrawAll();
    EXPECT_EQ(a.Track, 2);
    // Start and second waypoint share X 160, so only Y is steered: from 300 toward 50, which makes
    // the first change -0.05.
    EXPECT_EQ(a.XVel, 0);
    EXPECT_NEAR(a.YVel, -0.05, 1e-12);
}

// Runs the 15 combinations of a fixed path and a kind. The path decides the three waypoints and
// the start position, which equals the first waypoint, while the kind decides the cannon, the
// score and the tracking. Paths and kinds count from 1, hence the - 1 when indexing the tables.
TEST(Evasive, TheTablesOfPathsAndKinds) {
    struct Path {
        TPos p[3];
    } paths[] = {
        {{{160, 300}, {160, 50}, {600, 100}}},  {{{60, 300}, {60, 100}, {600, 100}}},
        {{{-50, 150}, {160, 100}, {400, 150}}}, {{{400, 150}, {160, 100}, {-30, -30}}},
        {{{200, 400}, {200, 300}, {100, -30}}},
    };
    struct Kind {
        Byte cannon;
        Word score;
        bool tracking;
    } kinds[] = {{1, 100, false}, {2, 250, false}, {3, 500, true}};
    for (int path = 1; path <= 5; ++path) {
        for (int kind = 1; kind <= 3; ++kind) {
            Harness h;
            load_objects(h);
            Evasive(static_cast<Byte>(path), static_cast<Byte>(kind));
            const TAlienRec& a = Aliens.Exp[1];
            SCOPED_TRACE(testing::Message() << "path " << path << " kind " << kind);
            for (int p = 0; p < 3; ++p) {
                EXPECT_EQ(a.Poss[p + 1].X, paths[path - 1].p[p].X);
                EXPECT_EQ(a.Poss[p + 1].Y, paths[path - 1].p[p].Y);
            }
            EXPECT_EQ(a.Poss[4].X, -1);
            EXPECT_EQ(a.X, paths[path - 1].p[0].X);
            EXPECT_EQ(a.Y, paths[path - 1].p[0].Y);
            EXPECT_EQ(a.Soort, kind);
            EXPECT_EQ(a.CannonType, kinds[kind - 1].cannon);
            EXPECT_EQ(a.CannonX, 2);
            EXPECT_EQ(a.CannonY, 2);
            EXPECT_EQ(a.Score_, kinds[kind - 1].score);
            EXPECT_EQ(a.Tracking, kinds[kind - 1].tracking);
        }
    }
}

// Path 6 starts at a random X from 0 to 199 at Y 300. Its next two waypoints take four numbers
// below 500, less 250, so each coordinate lies between -250 and 249. They are drawn as X and Y of
// the second waypoint, then X and Y of the third; several seeds make a swapped order show.
TEST(Evasive, PathSixDrawsItsFiveNumbersInOrder) {
    for (std::uint64_t seed :
         {0x123456789ABCDEFull, 0xFEDCBA9876543210ull, 0x0F0F0F0F0F0F0F0Full}) {
        Harness h;
        load_objects(h);
        h.m().runtime().set_rand_seed(seed);
        const auto r = peek_random({200, 500, 500, 500, 500});
        const auto draws = h.m().runtime().random_draws();
        Evasive(6, 3);
        EXPECT_EQ(h.m().runtime().random_draws() - draws, 5u);
        const TAlienRec& a = Aliens.Exp[1];
        EXPECT_EQ(a.Poss[1].X, r[0]);
        EXPECT_EQ(a.Poss[1].Y, 300);
        EXPECT_EQ(a.Poss[2].X, r[1] - 250);
        EXPECT_EQ(a.Poss[2].Y, r[2] - 250);
        EXPECT_EQ(a.Poss[3].X, r[3] - 250);
        EXPECT_EQ(a.Poss[3].Y, r[4] - 250);
        EXPECT_EQ(a.Poss[4].X, -1);
        EXPECT_EQ(a.X, r[0]);
        EXPECT_EQ(a.Y, 300);
    }
}

TEST(Evasive, AFullFleetLaunchesNothingAndChangesNoSlot) {
    Harness h;
    load_objects(h);
    // Fills the 50 slots with aliens that differ in position and score, so that a copy or shift
    // between slots would be noticed too.
    for (int i = 1; i <= 50; ++i) put_alien(i, i, 2 * i, static_cast<Word>(i));
    std::vector<unsigned char> before(sizeof Aliens.Exp), after(sizeof Aliens.Exp);
    std::memcpy(before.data(), Aliens.Exp, sizeof Aliens.Exp);
    // Place answers 0 when no slot is free. Evasive must then write nothing, for a fixed path as
    // well as for the random one. The table is compared as raw bytes, so a change to a field in
    // any slot counts.
    EXPECT_EQ(Aliens.Place(2), 0);
    Evasive(1, 2);
    Evasive(6, 3);
    std::memcpy(after.data(), Aliens.Exp, sizeof Aliens.Exp);
    EXPECT_EQ(before, after);
}

// ---- The ship against capsules, shots and aliens

// The objects loaded and the ship put at (x, y).
void ship_at(Harness& h, Integer x = 100, Integer y = 50) {
    // The position is set after loading, so that loading cannot overwrite it.
    load_objects(h);
    MainShip.X = x;
    MainShip.Y = y;
}

// The capsule's corner has to lie strictly inside the ship's 28 x 20 box, so offsets 1 to 27
// across and 1 to 19 down are picked up. Offsets of 0, 28 and 20 are on the edge and miss.
TEST(ShipCollisions, CapsuleBoxEdges) {
    struct Case {
        int dx, dy;
        bool picked;
    } cases[] = {{28, 5, false}, {0, 5, false}, {27, 19, true}, {1, 1, true},
                 {5, 20, false}, {5, 0, false}, {-1, 5, false}, {5, -1, false}};
    for (const Case& c : cases) {
        Harness h;
        ship_at(h);
        Bonus.Create(100 + c.dx, static_cast<Integer>(50 + c.dy), 0, -1, 1);
        MainShip.DetectCollisions();
        EXPECT_EQ(!Bonus.Bul[1].Active, c.picked) << c.dx << "," << c.dy;
        EXPECT_EQ(MainShip.PowerUp, c.picked ? 1 : 0);
    }
}

// The picture shown at the moment of contact, Count2, decides the gift. Here 0, 1 and 4 raise the
// gun level, 5 and 8 add energy up to 10, and 9, 14 and 16 add speed. With 17 or 255 nothing is
// gained, but the capsule is still used up and still bursts.
TEST(ShipCollisions, TheCapsuleGivesWhatItsPictureShows) {
    struct Case {
        Byte count2;
        Integer over;
        Byte power;
        Integer want_over;
        Word want_speed;
        Byte want_power;
    } cases[] = {
        {0, 5, 0, 5, 2, 1},  {1, 5, 3, 5, 2, 4},   {4, 5, 0, 5, 2, 1},   {5, 5, 0, 6, 2, 0},
        {8, 5, 0, 6, 2, 0},  {5, 10, 0, 10, 2, 0}, {9, 5, 0, 5, 3, 0},   {14, 5, 0, 5, 3, 0},
        {16, 5, 0, 5, 3, 0}, {17, 5, 0, 5, 2, 0},  {255, 5, 0, 5, 2, 0},
    };
    for (const Case& c : cases) {
        Harness h;
        ship_at(h);
        Live.Over = c.over;
        MainShip.PowerUp = c.power;
        Bonus.Create(110, 60, 0, -1, 1);
        // Set after Create, which was given kind 1, to show that the gift follows the current
        // picture and not the kind the capsule began as.
        Bonus.Bul[1].Count2 = c.count2;
        MainShip.DetectCollisions();
        SCOPED_TRACE(int(c.count2));
        EXPECT_FALSE(Bonus.Bul[1].Active);
        EXPECT_EQ(Live.Over, c.want_over);
        EXPECT_EQ(Live.Speed, c.want_speed);
        EXPECT_EQ(MainShip.PowerUp, c.want_power);
        EXPECT_EQ(Live.NuScore, 0);
        // The three bursts stand at fixed offsets from the capsule at (110, 60): (+3, -2), (0, +1)
        // and (+5, +3). No random numbers are involved.
        const int want[3][2] = {{113, 58}, {110, 61}, {115, 63}};
        ASSERT_EQ(active_explosions(), 3);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(Explosions.Exp[k + 1].X, want[k][0]);
            EXPECT_EQ(Explosions.Exp[k + 1].Y, want[k][1]);
            EXPECT_EQ(Explosions.Exp[k + 1].Soort, 1);
        }
    }
}

// At gun level 4 the capsule gives points and the level stays. The second case puts the ship
// partly off the left side so that a capsule at X 0 can still be picked up: as with aliens, the
// points count at X 0 but no pop-up starts.
TEST(ShipCollisions, AGunCapsuleAtTheTopLevelScores5000) {
    struct Case {
        Integer ship_x;
        Integer capsule_x;
        bool popup;
    } cases[] = {{100, 110, true}, {-5, 0, false}};
    for (const Case& c : cases) {
        Harness h;
        ship_at(h, c.ship_x);
        MainShip.PowerUp = 4;
        Bonus.Create(c.capsule_x, 60, 0, -1, 1);
        MainShip.DetectCollisions();
        EXPECT_EQ(Live.NuScore, 5000);
        EXPECT_EQ(MainShip.PowerUp, 4);
        EXPECT_EQ(LittleNumbers.Number[1].Active, c.popup);
        if (c.popup) {
            EXPECT_EQ(LittleNumbers.Number[1].X, c.capsule_x);
            EXPECT_EQ(LittleNumbers.Number[1].Y, 60);
            EXPECT_EQ(std::string(LittleNumbers.Number[1].Value.view()), "5000");
        }
    }
}

// Each hit takes one energy, one speed and one gun level, with speed never going below 2 and the
// level never below 0. Two of the three shots hit, so 10, 4, 3 becomes 8, 2, 1, while 2, 2, 0
// loses only its energy.
TEST(ShipCollisions, EveryShotInTheBoxHurtsWhateverItsKind) {
    struct Case {
        Integer over;
        Word speed;
        Byte power;
        Integer want_over;
        Word want_speed;
        Byte want_power;
    } cases[] = {{10, 4, 3, 8, 2, 1}, {10, 3, 1, 8, 2, 0}, {2, 2, 0, 0, 2, 0}};
    for (const Case& c : cases) {
        Harness h;
        ship_at(h);
        Live.Over = c.over;
        Live.Speed = c.speed;
        MainShip.PowerUp = c.power;
        put_shot(4, 110.4, 60.6, 17);  // (110, 61)
        put_shot(9, 127, 69, 5);       // the ship's own kind
        put_shot(10, 128, 60, 6);      // on the edge: outside
        MainShip.DetectCollisions();
        EXPECT_EQ(Live.Over, c.want_over);
        EXPECT_EQ(Live.Speed, c.want_speed);
        EXPECT_EQ(MainShip.PowerUp, c.want_power);
        EXPECT_FALSE(Bullets.Bul[4].Active);
        EXPECT_FALSE(Bullets.Bul[9].Active);
        EXPECT_TRUE(Bullets.Bul[10].Active);
        EXPECT_EQ(active_shots(), 1);  // a fatal shot throws out no debris
        // One explosion for each hit, at the shot's rounded position and in the order of the shot
        // slots.
        ASSERT_EQ(active_explosions(), 2);
        EXPECT_EQ(Explosions.Exp[1].X, 110);
        EXPECT_EQ(Explosions.Exp[1].Y, 61);
        EXPECT_EQ(Explosions.Exp[2].X, 127);
        EXPECT_EQ(Explosions.Exp[2].Y, 69);
        EXPECT_EQ(Explosions.Exp[1].Soort, 9);
    }
}

TEST(ShipCollisions, AnAlienCrashesOnlyWithThePointOnTheShipsTopEdge) {
    // The point is (115, 50): inside when 88 <= AX <= 114 and 23 <= AY <= 49.
    struct Case {
        Real ax, ay;
        bool crash;
    } cases[] = {{87, 40, false},  {88, 40, true},    {114, 40, true},  {115, 40, false},
                 {100, 49, true},  {100, 50, false},  {100, 22, false}, {100, 23, true},
                 {87.5, 40, true}, {100, 49.5, false}};
    // The alien's position is rounded first: 87.5 becomes 88 and crashes, while 49.5 becomes 50,
    // which puts the point on the alien's top edge, and misses. A crash costs 2 energy, from 10 to
    // 8.
    for (const Case& c : cases) {
        Harness h;
        ship_at(h);
        put_alien(1, c.ax, c.ay);
        MainShip.DetectCollisions();
        EXPECT_EQ(!Aliens.Exp[1].Active, c.crash) << c.ax << "," << c.ay;
        EXPECT_EQ(Live.Over, c.crash ? 8 : 10);
    }
}

// Each crash takes 2 energy, one speed and one gun level, and scores nothing. Energy stops at 0:
// with 3 left, the first of two aliens leaves 1 and the second destroys the ship. Speed goes from
// 3 to 2 and stays there at the second crash.
TEST(ShipCollisions, ACrashByEnergyLeft) {
    struct Case {
        Integer over;
        int aliens;
        Integer want_over;
        bool explode;
    } cases[] = {{3, 1, 1, false}, {2, 1, 0, true}, {1, 1, 0, true}, {3, 2, 0, true}};
    for (const Case& c : cases) {
        Harness h;
        ship_at(h);
        Live.Over = c.over;
        Live.Speed = 3;
        MainShip.PowerUp = 2;
        for (int i = 0; i < c.aliens; ++i) put_alien(1 + 2 * i, 100.4 + i, 40.6);
        // More than enough numbers: the longest case, two aliens with the second one fatal, takes
        // 12 + 8 + 12 = 32.
        std::vector<std::uint16_t> ns(64, 16);
        const auto r = peek_random(ns);
        const auto draws = h.m().runtime().random_draws();
        MainShip.DetectCollisions();
        SCOPED_TRACE(testing::Message() << "energy " << c.over << " aliens " << c.aliens);
        EXPECT_EQ(Live.Over, c.want_over);
        EXPECT_EQ(Live.Speed, 2);
        EXPECT_EQ(MainShip.PowerUp, 2 - c.aliens);
        EXPECT_EQ(Live.NuScore, 0);
        for (int i = 0; i < c.aliens; ++i) EXPECT_FALSE(Aliens.Exp[1 + 2 * i].Active);

        // The expected explosions and debris, in the order the draws are made.
        std::vector<std::pair<int, int>> expl;
        // The index of the next random number to use. After the loop it is also the number of
        // draws the collision should have made.
        std::size_t d = 0;
        Integer energy = c.over;
        bool exploded = false;
        for (int i = 0; i < c.aliens; ++i) {
            // Follows the energy crash by crash, because a fatal crash draws the ship's four
            // explosions before the alien's six. With a different order the same numbers would
            // land at other positions.
            energy = static_cast<Integer>(energy - 2);
            if (energy < 1) {
                exploded = true;
                for (int k = 0; k < 4; ++k, d += 2) expl.push_back({100 + r[d], 50 + r[d + 1]});
            }
            for (int k = 0; k < 6; ++k, d += 2)
                expl.push_back({Round(100.4 + i + r[d]), Round(40.6 + r[d + 1])});
        }
        ASSERT_EQ(exploded, c.explode);
        EXPECT_EQ(h.m().runtime().random_draws() - draws, d);
        ASSERT_EQ(active_explosions(), int(expl.size()));
        for (std::size_t k = 0; k < expl.size(); ++k) {
            EXPECT_EQ(Explosions.Exp[k + 1].X, expl[k].first) << k;
            EXPECT_EQ(Explosions.Exp[k + 1].Y, expl[k].second) << k;
            EXPECT_EQ(Explosions.Exp[k + 1].Soort, 9);
        }
        // A destroyed ship throws out eight shots of kind 17 from 12 pixels right and 12 down of
        // its corner, so from (112, 62): first the four diagonals, then the four straight
        // directions at speed 2.
        const int debris[8][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1},
                                  {-2, 0},  {2, 0},  {0, -2}, {0, 2}};
        EXPECT_EQ(active_shots(), c.explode ? 8 : 0);
        if (c.explode) {
            for (int k = 0; k < 8; ++k) {
                const TBullRec& b = Bullets.Bul[k + 1];
                EXPECT_EQ(b.X, 112);
                EXPECT_EQ(b.Y, 62);
                EXPECT_EQ(b.XVelo, debris[k][0]);
                EXPECT_EQ(b.YVelo, debris[k][1]);
                EXPECT_EQ(b.Soort, 17);
                EXPECT_FALSE(b.Tracking);
            }
        }
    }
}

// The capsule, the shot and the alien are all placed where they would touch a living ship. With no
// energy left the collision check must leave them active and must not take the energy below 0.
TEST(ShipCollisions, NothingTouchesADestroyedShip) {
    Harness h;
    ship_at(h);
    Live.Over = 0;
    Bonus.Create(110, 60, 0, -1, 5);
    put_shot(1, 110, 60);
    put_alien(1, 100, 40);
    MainShip.DetectCollisions();
    EXPECT_TRUE(Bonus.Bul[1].Active);
    EXPECT_TRUE(Bullets.Bul[1].Active);
    EXPECT_TRUE(Aliens.Exp[1].Active);
    EXPECT_EQ(Live.Over, 0);
}

// ---- Explosions

// The cells an explosion shows frame by frame until it is gone.
std::vector<int> explosion_cells(Byte count, Word start) {
    // Sets the count shared by the explosions, which decides how long the first cell stays. The
    // page is cleared before each frame, so a reading of 0 means that the explosion has ended. The
    // limit of 60 frames is above the longest expected run, 5 + 6 * 5 + 1 = 36.
    Explosions.Count = count;
    Explosions.Place(50, 60, start);
    std::vector<int> cells;
    for (int f = 0; f < 60; ++f) {
        Fill(0);
        Explosions.DrawAll();
        const int c = cell_at(55, 65);
        if (c == 0) break;
        cells.push_back(c);
    }
    return cells;
}

TEST(Explosions, StepWithTheSharedCountAndEndOnTheirLastCell) {
    struct Case {
        Byte count;
        Word start;
        int first_frames;
        int last;
    } cases[] = {{3, 9, 1, 14}, {2, 9, 2, 14}, {1, 9, 3, 14}, {0, 9, 4, 14}, {4, 9, 5, 14},
                 {3, 1, 1, 8},  {4, 1, 5, 8},  {3, 7, 1, 8},  {3, 13, 1, 14}};
    // The expected list has the first cell for a time set by the shared count, each middle cell
    // for 5 frames and the last cell once. Starting at cell 9 with count 3 gives 9 once, 10 to 13
    // five times each and 14 once, 22 frames in all. Starts 1 and 7 end on cell 8, starts 9 and 13
    // on cell 14.
    for (const Case& c : cases) {
        Harness h;
        load_objects(h);
        std::vector<int> want(static_cast<std::size_t>(c.first_frames), c.start);
        for (int cell = c.start + 1; cell < c.last; ++cell) want.insert(want.end(), 5, cell);
        want.push_back(c.last);
        EXPECT_EQ(explosion_cells(c.count, c.start), want)
            << "count " << int(c.count) << " start " << c.start;
        EXPECT_FALSE(Explosions.Exp[1].Active);
    }
}

TEST(Explosions, AFullTableIgnoresPlaceUntilASlotIsFree) {
    Harness h;
    load_objects(h);
    // Takes the 25 slots, so that the next Place finds no room.
    for (int i = 1; i <= 25; ++i) Explosions.Place(static_cast<Integer>(i), -5, 9);
    Explosions.Exp[7].Soort = 14;  // ends in the next frame
    std::vector<unsigned char> before(sizeof Explosions.Exp), after(sizeof Explosions.Exp);
    std::memcpy(before.data(), Explosions.Exp, sizeof Explosions.Exp);
    Explosions.Place(300, 300, 1);
    std::memcpy(after.data(), Explosions.Exp, sizeof Explosions.Exp);
    EXPECT_EQ(before, after);
    Explosions.DrawAll();
    EXPECT_FALSE(Explosions.Exp[7].Active);
    // Only slot 7 has become free, so this explosion must land there. Positions off the screen are
    // stored as given.
    Explosions.Place(-300, 301, 1);
    EXPECT_TRUE(Explosions.Exp[7].Active);
    EXPECT_EQ(Explosions.Exp[7].X, -300);
    EXPECT_EQ(Explosions.Exp[7].Y, 301);
    EXPECT_EQ(Explosions.Exp[7].Soort, 1);
}

// ---- Capsules

TEST(Bonus, EachKindCyclesItsOwnPicturesEveryNineFrames) {
    struct Case {
        Word kind;
        int length;
        Byte count;
    } cases[] = {{1, 4, 0}, {5, 4, 0}, {9, 6, 0}, {9, 6, 1}, {9, 6, 9}, {1, 4, 9}, {5, 4, 5}};
    for (const Case& c : cases) {
        Harness h;
        load_objects(h);
        // The count is set before Create and the expected frames depend on it, so a new capsule
        // must go on with the count its slot already had.
        Bonus.Bul[1].Count = c.count;
        Bonus.Create(100, 100, 0, 0, c.kind);
        // With count 0 the first picture lasts 9 frames and changes in frame 10; with count 9 it
        // changes in frame 1. After that a change comes every 9 frames. For kind 9 and count 0,
        // frame 64 is the seventh change, and 7 % 6 = 1 gives cell 10.
        const int first_change = 10 - c.count;  // the frame of the first new picture
        for (int f = 1; f <= 120; ++f) {
            Fill(0);
            Bonus.DrawAll();
            const int changes = f >= first_change ? 1 + (f - first_change) / 9 : 0;
            const int want = c.kind + changes % c.length;
            ASSERT_EQ(cell_at(105, 105), want)
                << "kind " << c.kind << " count " << int(c.count) << " frame " << f;
            ASSERT_EQ(Bonus.Bul[1].Count2, want);
        }
    }
}

// A capsule stays while X is 0 to 360 and Y is -50 to 340, both ends included. In the last case
// 65636 lies far beyond 360, but its low 16 bits are 100, so the capsule stays.
TEST(Bonus, ThePlayAreaBandIsInclusive) {
    struct Case {
        Longint x;
        Integer y;
        bool stays;
    } cases[] = {{360, 100, true}, {361, 100, false}, {0, 100, true},
                 {-1, 100, false}, {100, -50, true},  {100, -51, false},
                 {100, 340, true}, {100, 341, false}, {65536 + 100, 100, true}};
    for (const Case& c : cases) {
        Harness h;
        load_objects(h);
        Bonus.Create(c.x, c.y, 0, 0, 1);
        Bonus.MoveAll();
        EXPECT_EQ(Bonus.Bul[1].Active, c.stays) << c.x << "," << c.y;
    }
}

TEST(Bonus, RisesFromBelowAndLeavesAboveAndAFullTableDropsNewOnes) {
    Harness h;
    load_objects(h);
    Bonus.Create(100, 300, 0, -1, 9);
    int frames = 0, first = 0, last = 0;
    while (frames < 1000) {
        Bonus.DrawAll();
        if (!Bonus.Bul[1].Active) break;
        if (frames == 0) first = Bonus.Bul[1].Y;
        last = Bonus.Bul[1].Y;
        ++frames;
    }
    // DrawAll also moves the capsule, and before drawing it, so the first counted row is 299. The
    // rows from 299 down to -50 make 350 frames, and the next move, to -51, ends it.
    EXPECT_EQ(frames, 350);
    EXPECT_EQ(first, 299);
    EXPECT_EQ(last, -50);

    // The table holds five capsules. The first has just left, so these five fill it and the one
    // created below is dropped.
    for (int i = 1; i <= 5; ++i) Bonus.Create(50 * i, 100, 0, -1, 1);
    std::vector<unsigned char> before(sizeof Bonus.Bul), after(sizeof Bonus.Bul);
    std::memcpy(before.data(), Bonus.Bul, sizeof Bonus.Bul);
    Bonus.Create(10, 10, 0, -1, 5);
    std::memcpy(after.data(), Bonus.Bul, sizeof Bonus.Bul);
    EXPECT_EQ(before, after);
}

// ---- Scenery

TEST(Scenery, RisesOneRowAFrameAndLives304Frames) {
    Harness h;
    load_objects(h);
    // X is given as a longer number and kept in 16 bits: 65636 becomes 100.
    Scenary.Shoot(65536 + 100, 271, 1);
    EXPECT_EQ(Scenary.Bul[1].X, 100);
    int frames = 0;
    while (Scenary.Bul[1].Active && frames < 1000) {
        Fill(0);
        // Read before DrawAll, which draws the piece at this row and then moves it up by one.
        const Integer y = Scenary.Bul[1].Y;
        Scenary.DrawAll();
        if (y == 100) {
            EXPECT_EQ(cell_at(100, 100), 1);
            EXPECT_EQ(cell_at(100, 99), 0);
        }
        ++frames;
    }
    // A piece is last drawn at row -32, so one that starts at row y lives y + 33 frames: 271 gives
    // 304, and the short cases below give 1, 2 and 3.
    EXPECT_EQ(frames, 304);

    struct Case {
        Integer y;
        int frames;
    } cases[] = {{-32, 1}, {-31, 2}, {-30, 3}};
    for (const Case& c : cases) {
        Scenary.Shoot(0, c.y, 1);
        int n = 0;
        while (Scenary.Bul[1].Active) {
            Scenary.DrawAll();
            ++n;
        }
        EXPECT_EQ(n, c.frames) << c.y;
    }

    for (int i = 1; i <= 25; ++i) Scenary.Shoot(i, 100, 1);
    std::vector<unsigned char> before(sizeof Scenary.Bul), after(sizeof Scenary.Bul);
    std::memcpy(before.data(), Scenary.Bul, sizeof Scenary.Bul);
    Scenary.Shoot(200, 271, 1);
    std::memcpy(after.data(), Scenary.Bul, sizeof Scenary.Bul);
    EXPECT_EQ(before, after);
}

// ---- The opening fly-in

using test::count_flips;
using test::g_each;
using test::g_flips;
using test::press_now;

// Loads everything as the program does and sets up the pages as the game loop does.
void before_entrance(Harness& h) {
    // The solid ship and scenery must be written before LoadImages reads them. The page state and
    // the flip counter are set after loading, so that counting starts with the first frame of the
    // entrance, and any callback of an earlier test is dropped.
    h.write_file("SPSHIP.WAD", solid_cells(28, 20, 9));
    h.write_file("SPSCENAR.WAD", solid_cells(16, 16, 6));
    ModeX(360, 240);
    LoadImages();
    PPage = 0;
    SetDrawPage(1);
    SetVisualPage(0);
    g_flips = 0;
    g_each = nullptr;
    AfterFrame = &count_flips;
}

// The first 66 frames always run. The keys are looked at in the hold phase, from frame 67 on,
// after the flip: Esc or D held by then ends it at 67. A key let go by frame 20 has no effect, and
// one pressed at 66 but released at 67 is not seen either. Space never cuts it.
TEST(Entrance, LastsUpTo167FramesAndEscOrDCutsTheHoldPhase) {
    struct Case {
        int press_at;  // 0: held from the start
        std::uint8_t key;
        int release_at;  // 0: never
        int flips;
    } cases[] = {
        {-1, 0, 0, 167},           {0, test::kEsc, 0, 67},    {0, test::kD, 0, 67},
        {0, test::kSpace, 0, 167}, {10, test::kEsc, 20, 167}, {80, test::kEsc, 0, 80},
        {66, test::kD, 0, 67},     {66, test::kD, 67, 167},
    };
    for (const Case& c : cases) {
        Harness h;
        before_entrance(h);
        // Flips are counted from 1, so the callback below can never match 0; a key held from the
        // start is pressed here instead.
        if (c.press_at == 0) press_now({c.key});
        g_each = [&c](int flip) {
            if (flip == c.press_at) press_now({c.key});
            if (flip == c.release_at) press_now({static_cast<std::uint8_t>(c.key | 0x80)});
        };
        Entrance();
        EXPECT_EQ(g_flips, c.flips) << "key " << int(c.key) << " at " << c.press_at;
        EXPECT_EQ(MainShip.S00.Current, 1);
        EXPECT_EQ(MainShip.X, 166);
        EXPECT_EQ(MainShip.Y, 36);
        // The callback refers to this case, so it must not stay installed once the case is over.
        g_each = nullptr;
    }
}

TEST(Entrance, ThePicturesFrameByFrame) {
    Harness h;
    before_entrance(h);
    // A picture on the page just shown, as cell numbers of the test libraries.
    auto shown = [](int x, int y) {
        // The same sum as in cell_at, but with the offset of page 1 - PPage, the one on display,
        // instead of the page being drawn.
        const auto off = static_cast<std::uint16_t>(PageOfs[1 - PPage] + YOfs[y] + x / 4);
        const int v = pc::M().vga().plane(x & 3)[off];
        return v > kCellColour ? v - kCellColour : 0;
    };
    int checked = 0;
    g_each = [&](int f) {
        SCOPED_TRACE(f);
        if (f <= 52) {
            // In the first 52 frames picture 4 comes down one row a frame, with its top at f - 31:
            // -16 in frame 15 and 21 in frame 52. Its bottom row is checked, since the top may
            // still be above the screen, and the row above it must be clear once it is visible.
            const int row = f - 31;
            if (row >= -16) {
                EXPECT_EQ(shown(170, row + 19), 4);
                if (row > 0) {
                    EXPECT_EQ(shown(170, row - 1), 0);
                }
            }
            // The flame is 22 rows above the ship and also 20 rows high, so it is checked from
            // frame 37 on, when its top reaches -16. Only the range 7 to 9 is required of its
            // picture.
            const int flame_bottom = row - 22 + 19;
            if (flame_bottom >= 0 && row - 22 >= -16) {
                const int cell = shown(170, flame_bottom);
                EXPECT_TRUE(cell >= 7 && cell <= 9) << cell;
            }
        } else if (f <= 66) {
            // The ship now goes from row 22 in frame 53 to row 35 in frame 66, with picture 5 for
            // seven frames and picture 6 for the next seven. The hold phase then keeps it at row
            // 36.
            const int row = f - 53 + 22;
            EXPECT_EQ(shown(166, row), f <= 59 ? 5 : 6);
            EXPECT_EQ(shown(193, row + 19), f <= 59 ? 5 : 6);
            EXPECT_NE(shown(166, row - 1), f <= 59 ? 5 : 6);
        } else {
            const int hold = f - 66;
            EXPECT_EQ(shown(166, 36), 1);
            EXPECT_NE(shown(166, 35), 1);
            // Scenery cells 4, 5 and 6 take turns at (166, 90), five frames each: hold frames 1 to
            // 5 show 4, 6 to 10 show 5, 11 to 15 show 6, and frame 16 shows 4 again. The pixels
            // just left of and above it must be clear.
            EXPECT_EQ(shown(166, 90), 4 + ((hold - 1) / 5) % 3);
            EXPECT_EQ(shown(181, 105), 4 + ((hold - 1) / 5) % 3);
            EXPECT_EQ(shown(165, 90), 0);
            EXPECT_EQ(shown(166, 89), 0);
            if (hold >= 96 && hold <= 100) {
                EXPECT_EQ(shown(170, 95), 5);
            }
            if (hold == 101) {
                EXPECT_EQ(shown(170, 95), 6);
            }
        }
        ++checked;
    };
    Entrance();
    // The checks sit in the callback, so this makes sure that it ran for each of the 167 frames.
    EXPECT_EQ(checked, 167);
}

// ---- The end of a game: the fade-out after the destruction and the fade-in of the table

TEST(FadeOut, DimsFrom63To2ThenFadesTheTableInFrom0) {
    Harness h(true, 5);
    std::vector<pc::Probes::PortWrite> log;
    // Records the port writes in order, so that the palette loads can be read back after the run.
    h.m().probes.port_log = &log;
    h.host.script_line("ANN");
    h.host.set_retrace_limit(2000);
    g_flips = 0;
    g_each = [&h](int flip) {
        if (flip == 1) press_now({test::kEsc});  // held: the opening ends at 67, then the ship
        if (Live.Dead() && DeadCount == 101) {   // the last frame of the fade: let go, then leave
            h.host.script_keys(h.m().retrace_count() + 2, {test::kEsc | 0x80});
            h.host.script_keys(h.m().retrace_count() + 90, {test::kEsc});
        }
    };
    AfterFrame = &count_flips;
    EXPECT_EQ(h.run(), 0);
    // The log was declared after the harness and is destroyed before it, so the machine must not
    // keep a pointer to it.
    h.m().probes.port_log = nullptr;
    g_each = nullptr;
    // The first 67 are the opening, cut short by the held Esc as in the entrance cases.
    EXPECT_EQ(g_flips, 67 + 102 + 2);

    // The red component written for colour 15 (white, 63 63 63): the intensity of each load.
    std::vector<int> reds;
    // A write to port 0x3C8 chooses a colour, and the next three to 0x3C9 are its red, green and
    // blue. Only the first value after index 15 is kept. The index is not advanced here, so a load
    // running on from a lower colour would not be counted.
    int index = -1, phase = 0;
    for (const auto& w : log) {
        if (w.port == 0x3C8) {
            index = w.value;
            phase = 0;
        } else if (w.port == 0x3C9) {
            if (index == 15 && phase == 0) reds.push_back(w.value);
            ++phase;
        }
    }
    // The fade-out gives 62 values, from 63 down to 2, and the fade-in 64 values, from 0 up to 63.
    // Comparing the whole list also rules out skipped, repeated or extra loads of this colour.
    std::vector<int> want;
    for (int i = 63; i >= 2; --i) want.push_back(i);
    for (int i = 0; i <= 63; ++i) want.push_back(i);
    EXPECT_EQ(reds, want);
}

}  // namespace
