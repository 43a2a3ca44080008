// SPDX-License-Identifier: MIT
#include <cstdlib>

#include "game/game.hpp"
#include "pc/machine.hpp"

// Runs a fleet of up to 50 aliens that follow waypoints, fire, and die to the shots in Bullets.
// Evasive launches one: Place claims a free slot, Evasive fills in waypoints and cannon data, and
// SetStart moves the alien to waypoint 1. DrawAll then runs once a frame, settling hits first and
// afterwards steering, firing and drawing. Slots count from 1, which leaves 0 free to report a
// full fleet.
void TAliens::Load() {
    S00.Load("ALIENS.WAD", 1);
    for (int i = 1; i <= 50; ++i) {
        Exp[i].X = 0;
        Exp[i].Y = 0;
        Exp[i].Soort = 1;
        Exp[i].Active = false;
    }
}

void TAliens::SetStart(Byte slot) {
    Exp[slot].X = Exp[slot].Poss[1].X;
    Exp[slot].Y = Exp[slot].Poss[1].Y;
}

// Resets only motion and Track. Waypoints, cannon and score still hold the slot's previous values,
// so the caller must set them.
Byte TAliens::Place(Word kind) {
    for (int i = 1; i <= 50; ++i) {
        TAlienRec& a = Exp[i];
        if (a.Active) continue;
        a.Soort = kind;
        a.XVel = 0;
        a.YVel = 0;
        a.Track = 1;
        a.Active = true;
        return static_cast<Byte>(i);
    }
    return 0;
}

void TAliens::DetectCollisions() {
    auto& m = pc::M();
    for (int i = 1; i <= 50; ++i) {
        TAlienRec& a = Exp[i];
        if (!a.Active) continue;
        const Longint ax = Round(a.X);
        const Longint ay = Round(a.Y);
        for (int j = 1; j <= 25; ++j) {
            TBullRec& b = Bullets.Bul[j];
            if (!b.Active) continue;
            const Longint bx = Round(b.X);
            const Longint by = Round(b.Y);
            // The comparisons are strict, which spares the shooter: a shot fired at ay + 2 has
            // moved up 2 by the next test, so by equals ay and misses.
            if (!(ax < bx && bx < ax + 28 && ay < by && by < ay + 28)) continue;
            a.Active = false;
            b.Active = false;
            Live.Scores(a.Score_, static_cast<Integer>(ax), static_cast<Integer>(ay));
            for (int k = 0; k < 4; ++k) {
                const Real ex = a.X + m.random(16);
                const Real ey = a.Y + m.random(16);
                Explosions.Place(static_cast<Integer>(Round(ex)), static_cast<Integer>(Round(ey)),
                                 9);
            }
            // One alien uses up one shot; going on would score the same alien again for a second
            // shot inside the box.
            break;
        }
    }
}

void TAliens::DrawAll() {
    auto& m = pc::M();
    DetectCollisions();
    if (++Count == 15) Count = 0;
    for (int i = 1; i <= 50; ++i) {
        TAlienRec& a = Exp[i];
        if (!a.Active) continue;
        S00.GotoXY(Round(a.X), Round(a.Y));
        S00.Current = a.Soort;
        // Track goes in by reference and may advance here, so the end test further down already
        // sees the next waypoint.
        StuurNaar(a.Track, a.Poss[a.Track].X, a.Poss[a.Track].Y, a.X, a.Y, a.XVel, a.YVel, 0.05,
                  1.0);
        const Longint cx = Round(a.X) + a.CannonX;
        const auto cy = static_cast<Integer>(Round(a.Y) + a.CannonY);
        switch (a.CannonType) {
            case 1:
                if (m.random(75) == 1) Bullets.Shoot(cx, cy, 0, -2, 6, a.Tracking);
                break;
            case 2:
                if (m.random(100) == 1) {
                    Bullets.Shoot(cx, cy, 0, -2, 5, a.Tracking);
                    Bullets.Shoot(cx + 15, cy, 0, -2, 5, a.Tracking);
                }
                break;
            case 3:
                if (m.random(100) == 1) Bullets.Shoot(cx, cy, 0, -2, 9, a.Tracking);
                break;
            default:
                break;
        }
        // Overrides the picture set from Soort: Count 0 to 5 shows 3, 6 to 10 shows 4, and 11 to
        // 14 shows 5.
        if (a.CannonType == 3) S00.Current = Count <= 5 ? 3 : (Count <= 10 ? 4 : 5);
        // An X of -1 ends the path. The alien is still drawn this once, and its slot is free from
        // then on.
        if (a.Poss[a.Track].X == -1) a.Active = false;
        S00.Draw();
    }
}

void StuurNaar(Byte& track, Integer target_x, Integer target_y, Real& x, Real& y, Real& xvel,
               Real& yvel, Real accel, Real limit) {
    x = x + xvel;
    y = y + yvel;
    const Real tx = target_x;
    const Real ty = target_y;
    // The limit is tested before the step, so a speed just below it can end up to one accel above
    // it.
    if (tx > x && xvel < limit) xvel = xvel + accel;
    if (tx < x && xvel > -limit) xvel = xvel - accel;
    if (ty > y && yvel < limit) yvel = yvel + accel;
    if (ty < y && yvel > -limit) yvel = yvel - accel;
    const Longint dx = std::abs(Round(tx - x));
    const Longint dy = std::abs(Round(ty - y));
    // Near is enough, measured as dx + dy: 30 + 19 moves on to the next waypoint, 30 + 20 does
    // not. A new alien stands on waypoint 1, so its first call already selects waypoint 2.
    if (dx + dy < 50) track = static_cast<Byte>(track + 1);
}

namespace {

struct PathPoint {
    Integer x, y;
};

// Start point and two waypoints of paths 1 to 5; path 6 is drawn at random.
constexpr PathPoint kPaths[6][3] = {
    {{160, 300}, {160, 50}, {600, 100}},  {{60, 300}, {60, 100}, {600, 100}},
    {{-50, 150}, {160, 100}, {400, 150}}, {{400, 150}, {160, 100}, {-30, -30}},
    {{200, 400}, {200, 300}, {100, -30}}, {}};

struct Kind {
    Byte cannon_type, cannon_x, cannon_y;
    Word score;
    Boolean tracking;
};

// Indexed directly by Soort, which starts at 1; entry 0 is filler.
constexpr Kind kKinds[4] = {{}, {1, 2, 2, 100, false}, {2, 2, 2, 250, false}, {3, 2, 2, 500, true}};

}  // namespace

void Evasive(Byte path, Byte kind) {
    auto& m = pc::M();
    const Byte slot = Aliens.Place(kind);
    if (slot == 0) return;  // the fleet is full: nothing is launched
    TAlienRec& a = Aliens.Exp[slot];
    if (path >= 1 && path <= 5) {
        for (int p = 0; p < 3; ++p) {
            a.Poss[p + 1].X = kPaths[path - 1][p].x;
            a.Poss[p + 1].Y = kPaths[path - 1][p].y;
        }
    } else if (path == 6) {
        a.Poss[1].X = static_cast<Integer>(m.random(200));
        a.Poss[1].Y = 300;
        a.Poss[2].X = static_cast<Integer>(m.random(500) - 250);
        a.Poss[2].Y = static_cast<Integer>(m.random(500) - 250);
        a.Poss[3].X = static_cast<Integer>(m.random(500) - 250);
        a.Poss[3].Y = static_cast<Integer>(m.random(500) - 250);
    }
    // End marker for DrawAll, reached once the alien comes near waypoint 3.
    a.Poss[4].X = -1;
    a.Poss[4].Y = 0;
    if (a.Soort >= 1 && a.Soort <= 3) {
        const Kind& k = kKinds[a.Soort];
        a.CannonType = k.cannon_type;
        a.CannonX = k.cannon_x;
        a.CannonY = k.cannon_y;
        a.Score_ = k.score;
        a.Tracking = k.tracking;
    }
    // Must follow the waypoint writes, because it copies Poss[1] into the position.
    Aliens.SetStart(slot);
}
