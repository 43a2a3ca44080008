// SPDX-License-Identifier: MIT
#include "game/game.hpp"

// Plays up to 25 explosions, each stepping through consecutive pictures from the one given to
// Place. One Count paces them all, advancing every picture once in five frames.
void TExpl::Load() {
    S00.Load("SPEXPL.WAD", 1);
    for (int i = 1; i <= 25; ++i) Exp[i] = TExplRec{0, 0, 1, false};
}

void TExpl::Place(Integer x, Integer y, Word soort) {
    for (int i = 1; i <= 25; ++i) {
        if (Exp[i].Active) continue;
        Exp[i].X = x;
        Exp[i].Y = y;
        Exp[i].Soort = soort;
        Exp[i].Active = true;
        return;
    }
}

void TExpl::DrawAll() {
    if (++Count == 5) Count = 0;
    for (int i = 1; i <= 25; ++i) {
        TExplRec& e = Exp[i];
        if (!e.Active) continue;
        S00.GotoXY(e.X, e.Y);
        S00.Current = e.Soort;
        // Pictures 8 and 14 end a sequence, shown for one frame.
        if (e.Soort == 8 || e.Soort == 14) e.Active = false;
        S00.Draw();
        if (Count == 4) ++e.Soort;
    }
}
