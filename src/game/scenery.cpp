// SPDX-License-Identifier: MIT
#include "game/game.hpp"

// Scrolls up to 25 background pictures upwards, one pixel a frame. Shoot claims the first free
// slot or drops the request, and DrawAll draws before it moves.
void TScenary::Load() {
    S00.Load("SPSCENAR.WAD", 1);
    for (int i = 1; i <= 25; ++i) Bul[i] = TScenRec{0, 0, 1, false};
}

void TScenary::Shoot(Longint x, Integer y, Word picture) {
    for (int i = 1; i <= 25; ++i) {
        if (Bul[i].Active) continue;
        Bul[i].X = static_cast<Integer>(x);
        Bul[i].Y = y;
        Bul[i].Soort = picture;
        Bul[i].Active = true;
        return;
    }
}

void TScenary::DrawAll() {
    for (int i = 1; i <= 25; ++i) {
        TScenRec& s = Bul[i];
        if (!s.Active) continue;
        S00.GotoXY(s.X, s.Y);
        S00.Current = s.Soort;
        S00.Draw();
        s.Y = static_cast<Integer>(s.Y - 1);
        // Frees the slot only once the picture is more than 32 pixels above the top.
        if (s.Y < -32) s.Active = false;
    }
}
