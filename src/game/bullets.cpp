// SPDX-License-Identifier: MIT
#include "game/game.hpp"
#include "video/vgamodex.hpp"

// Holds up to 25 shots in flight. Shoot fills the first free slot, or does nothing when all are
// taken, and DrawAll moves the shots before drawing those still on screen. TAliens reads the same
// slots and clears Active on a hit.
void TBull::Load() {
    S00.Load("SPBULL.WAD", 1);
    for (int i = 1; i <= 25; ++i) {
        Bul[i].X = 0;
        Bul[i].Y = 0;
        Bul[i].Soort = 1;
        Bul[i].Active = false;
    }
}

void TBull::Shoot(Longint x, Integer y, Integer xvelo, Integer yvelo, Word soort,
                  Boolean tracking) {
    for (int i = 1; i <= 25; ++i) {
        TBullRec& b = Bul[i];
        if (b.Active) continue;
        b.X = x;
        b.Y = y;
        b.XVelo = xvelo;
        b.YVelo = yvelo;
        b.Soort = soort;
        b.Tracking = tracking;
        b.Active = true;
        return;
    }
}

void TBull::MoveAll() {
    for (int i = 1; i <= 25; ++i) {
        TBullRec& b = Bul[i];
        if (b.Tracking) {
            const Real tx = TrackX;
            // Homing bends only the horizontal speed, by 0.04 a frame towards TrackX with no cap;
            // 25 frames on one side add 1 pixel a frame.
            if (tx < b.X) b.XVelo = b.XVelo - 0.04;
            if (tx > b.X) b.XVelo = b.XVelo + 0.04;
        }
        b.X = b.X + b.XVelo;
        b.Y = b.Y + b.YVelo;
        const Longint rx = Round(b.X);
        if (rx < 0 || rx > Screen_Width) b.Active = false;
        const Longint ry = Round(b.Y);
        if (ry < 0 || ry > Screen_Height) b.Active = false;
    }
}

void TBull::DrawAll() {
    MoveAll();
    for (int i = 1; i <= 25; ++i) {
        TBullRec& b = Bul[i];
        if (!b.Active) continue;
        S00.GotoXY(Round(b.X), Round(b.Y));
        S00.Current = b.Soort;
        S00.Draw();
    }
}
