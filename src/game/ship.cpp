// SPDX-License-Identifier: MIT
#include "game/game.hpp"
#include "input/gamekey.hpp"
#include "pc/machine.hpp"
#include "video/vgamodex.hpp"

namespace {

// One shot of a fan: an offset from the ship's X and a sideways speed. The starting height,
// vertical speed and type are common to the fan and set in FireExtra.
struct ExtraShot {
    int dx;
    Integer xvelo;
};

// The extra shots of each gun level, fired with every second main shot, in firing order.
constexpr ExtraShot kExtra1[] = {{0, -1}, {20, 1}};
constexpr ExtraShot kExtra2[] = {{-5, -3}, {0, -1}, {20, 1}, {25, 3}};
constexpr ExtraShot kExtra3[] = {{-5, -3}, {-10, -2}, {0, -1}, {20, 1}, {25, 2}, {30, 3}};
constexpr ExtraShot kExtra4[] = {{-16, 0}, {0, -1}, {20, 1}, {35, 0}};

template <std::size_t N>
void FireExtra(const ExtraShot (&list)[N]) {
    for (const ExtraShot& e : list)
        Bullets.Shoot(MainShip.X + e.dx, static_cast<Integer>(MainShip.Y + 18), e.xvelo, 3, 8,
                      false);
}

}  // namespace

// The edges lie outside: with box_x 100, px hits from 101 to 127. The sums are done in int, so
// box_x + 28 cannot wrap at 16 bits.
Boolean InsideShipBox(Integer box_x, Integer box_y, Integer px, Integer py) {
    return box_x < px && px < box_x + 28 && box_y < py && py < box_y + 20;
}

Boolean InsideAlienBox(Integer box_x, Integer box_y, Integer px, Integer py) {
    return box_x < px && px < box_x + 28 && box_y < py && py < box_y + 28;
}

void TShip::Load() {
    S00.Load("SPSHIP.WAD", 1);
    Reset();
}

// Half the width less 14 centres the 28-pixel collision box: a width of 320 gives 146. The gun
// level, the counters and the turret side keep their values.
void TShip::Reset() {
    X = static_cast<Integer>(Screen_Width / 2 - 14);
    Y = 36;
    S00.Current = 1;
}

// Collisions are settled here, so a skipped Draw also skips hits and capsules. A ship that dies in
// DetectCollisions is still drawn this once, as Dead is tested only before it.
void TShip::Draw() {
    if (Live.Dead()) return;
    DetectCollisions();
    S00.GotoXY(X, Y);
    S00.Draw();
    // The flames borrow the bullets' sprite and leave its Current changed, so later drawing with
    // that sprite must choose its cell first.
    TSprite& e = Bullets.S00;
    const Word c = Count < 7 ? 2 : 1;
    const Word u = Count < 7 ? 4 : 3;
    auto flame = [&](Word cell, Longint x, Longint y) {
        e.GotoXY(x, y);
        e.Current = cell;
        e.Draw();
    };
    // Sideways flames light opposite the motion: key 77 raises X and lights X + 4.
    if (keys[77]) flame(c, X + 4, Y - 2);
    if (keys[75]) flame(c, X + 15, Y - 2);
    if (keys[80]) {
        flame(c, X + 4, Y - 2);
        flame(c, X + 15, Y - 2);
    }
    if (keys[72]) {
        flame(u, X + 4, Y + 7);
        flame(u, X + 15, Y + 7);
    }
}

void TShip::LetUserOperate() {
    const auto s = static_cast<Integer>(Live.Speed);
    // Each limit is tested before the step, so the ship can pass it by up to s - 1: from 11, a
    // speed of 3 leads to 8.
    if (keys[75] && X > 10) X = static_cast<Integer>(X - s);
    if (keys[77] && X < 322) X = static_cast<Integer>(X + s);
    if (keys[72] && Y > 10) Y = static_cast<Integer>(Y - s);
    if (keys[80] && Y < 200) Y = static_cast<Integer>(Y + s);

    if (keys[57]) {
        // With the key up, Count2 ends each call at 1, so a new press fires on its first call.
        // Held down, it returns to 1 every 15 calls.
        if (Count2 == 1) {
            S00.Current = LeftTurret ? 3 : 2;
            LeftTurret = !LeftTurret;
            // Cell 2 fires from X + 6, cell 3 from X + 14.
            Bullets.Shoot(X + 6 + 8 * (S00.Current - 2), static_cast<Integer>(Y + 18), 0, 4, 5,
                          false);
            // The flag has just been flipped, so true here means that the shot left from X + 6.
            if (LeftTurret) {
                switch (PowerUp) {
                    case 1:
                        FireExtra(kExtra1);
                        break;
                    case 2:
                        FireExtra(kExtra2);
                        break;
                    case 3:
                        FireExtra(kExtra3);
                        break;
                    case 4:
                        FireExtra(kExtra4);
                        break;
                    default:
                        break;
                }
            }
        }
        // Of the values the mask accepts only 14 occurs, because 15 is wrapped to 0 below: the
        // pair leaves 13 calls after the main shot.
        if (PowerUp == 4 && (Count2 & 0x0E) == 0x0E) {
            Bullets.Shoot(X - 10, static_cast<Integer>(Y + 18), 0, 3, 10, false);
            Bullets.Shoot(X + 25, static_cast<Integer>(Y + 18), 0, 3, 11, false);
        }
    } else {
        S00.Current = 1;
        Count2 = 0;
    }
    ++Count2;
    if (Count2 > 5) S00.Current = 1;
    if (Count2 == 15) Count2 = 0;
    if (++Count == 15) Count = 0;
    TrackX = X;
    TrackY = Y;
}

void TShip::DetectCollisions() {
    auto& m = pc::M();
    if (Live.Dead()) return;
    for (int i = 1; i <= 5; ++i) {
        TBonusRec& b = Bonus.Bul[i];
        if (!b.Active || !InsideShipBox(X, Y, b.X, b.Y)) continue;
        b.Active = false;
        // The capsule's Count2 picks the prize: up to 4 a gun level, or points once the level is
        // 4, then 5 to 8 UnHit and 9 to 16 SpeedUp. Above 16 the capsule just bursts.
        if (b.Count2 <= 4) {
            if (PowerUp < 4) {
                ++PowerUp;
            } else {
                Live.Scores(5000, b.X, b.Y);
            }
        } else if (b.Count2 <= 8) {
            Live.UnHit();
        } else if (b.Count2 <= 16) {
            Live.SpeedUp();
        }
        Explosions.Place(static_cast<Integer>(b.X + 3), static_cast<Integer>(b.Y - 2), 1);
        Explosions.Place(b.X, static_cast<Integer>(b.Y + 1), 1);
        Explosions.Place(static_cast<Integer>(b.X + 5), static_cast<Integer>(b.Y + 3), 1);
    }
    for (int i = 1; i <= 25; ++i) {
        TBullRec& s = Bullets.Bul[i];
        if (!s.Active) continue;
        const auto bx = static_cast<Integer>(Round(s.X));
        const auto by = static_cast<Integer>(Round(s.Y));
        if (!InsideShipBox(X, Y, bx, by)) continue;
        s.Active = false;
        if (PowerUp > 0) --PowerUp;
        Live.Hit();
        Live.SpeedDown();
        Explosions.Place(bx, by, 9);
    }
    for (int i = 1; i <= 50; ++i) {
        TAlienRec& a = Aliens.Exp[i];
        if (!a.Active) continue;
        // The box is now the alien's, and the ship counts as the single point (X + 15, Y).
        if (!InsideAlienBox(static_cast<Integer>(Round(a.X)), static_cast<Integer>(Round(a.Y)),
                            static_cast<Integer>(X + 15), Y))
            continue;
        a.Active = false;
        if (PowerUp > 0) --PowerUp;
        Live.Hit();
        Live.Hit();
        Live.SpeedDown();
        if (Live.Dead()) Explode();
        for (int k = 0; k < 6; ++k) {
            // Separate statements fix the order of the random draws; as arguments of one call
            // their order would be unspecified, and replays depend on it.
            const Real ex = a.X + m.random(16);
            const Real ey = a.Y + m.random(16);
            Explosions.Place(static_cast<Integer>(Round(ex)), static_cast<Integer>(Round(ey)), 9);
        }
    }
}

void TShip::Explode() {
    auto& m = pc::M();
    Live.Over = 0;
    constexpr Integer kDebris[8][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1},
                                       {-2, 0},  {2, 0},  {0, -2}, {0, 2}};
    for (const auto& d : kDebris)
        Bullets.Shoot(X + 12, static_cast<Integer>(Y + 12), d[0], d[1], 17, false);
    for (int k = 0; k < 4; ++k) {
        const auto ex = static_cast<Integer>(X + m.random(16));
        const auto ey = static_cast<Integer>(Y + m.random(16));
        Explosions.Place(ex, ey, 9);
    }
}
