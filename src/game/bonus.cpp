// SPDX-License-Identifier: MIT
#include "game/game.hpp"
#include "video/vgamodex.hpp"

// Keeps up to five bonus capsules drifting and animated. Create fills the first free slot and
// drops the request when none is free; DrawAll moves every slot before drawing the active ones.
void TBonus::Load() {
    S00.Load("SPBONUS.WAD", 1);
    for (int i = 1; i <= 5; ++i) {
        Bul[i].X = 0;
        Bul[i].Y = 0;
        Bul[i].Soort = 1;
        Bul[i].Active = false;
    }
}

void TBonus::Create(Longint x, Integer y, Integer xvelo, Integer yvelo, Word soort) {
    for (int i = 1; i <= 5; ++i) {
        TBonusRec& b = Bul[i];
        if (b.Active) continue;
        b.X = static_cast<Integer>(x);
        b.Y = y;
        b.XVelo = xvelo;
        b.YVelo = yvelo;
        b.Soort = soort;
        b.Count2 = static_cast<Byte>(soort & 0xFF);
        b.Active = true;
        return;
    }
}

void TBonus::MoveAll() {
    for (int i = 1; i <= 5; ++i) {
        TBonusRec& b = Bul[i];
        if (++b.Count == 10) {
            b.Count = 1;
            ++b.Count2;
            // Each capsule loops within its own pictures, 1 to 4, 5 to 8 or 9 to 14, according to
            // the number it started with: 8 steps to 9 and returns to 5.
            if (b.Count2 == 5) b.Count2 = 1;
            if (b.Count2 == 9) b.Count2 = 5;
            if (b.Count2 == 15) b.Count2 = 9;
        }
        b.X = static_cast<Integer>(b.X + b.XVelo);
        b.Y = static_cast<Integer>(b.Y + b.YVelo);
        if (b.X < 0 || b.X > static_cast<Longint>(Screen_Width)) b.Active = false;
        // The margin below the screen is needed because PlayFrame creates capsules at y 300, under
        // a 240-line screen.
        if (b.Y < -50 || b.Y > static_cast<Longint>(Screen_Height) + 100) b.Active = false;
    }
}

void TBonus::DrawAll() {
    MoveAll();
    for (int i = 1; i <= 5; ++i) {
        TBonusRec& b = Bul[i];
        if (!b.Active) continue;
        S00.GotoXY(b.X, b.Y);
        S00.Current = b.Count2;
        S00.Draw();
    }
}
