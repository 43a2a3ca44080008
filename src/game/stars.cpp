// SPDX-License-Identifier: MIT
#include "game/game.hpp"
#include "pc/machine.hpp"
#include "video/vgamodex.hpp"

void TStars::Spread() {
    auto& m = pc::M();
    for (int i = 1; i <= TotalStars; ++i) {
        TStarRec& s = Star[i];
        s.X = m.random(Screen_Width);
        s.Y = m.random(Screen_Height);
        const Word k = m.random(7);
        // Of the values 0 to 6, four give speed 1, two give speed 2 and one gives speed 3.
        if (k <= 3) {
            s.Color = 20;
            s.YVelo = 1;
        } else if (k <= 5) {
            s.Color = 24;
            s.YVelo = 2;
        } else {
            s.Color = 28;
            s.YVelo = 3;
        }
    }
}

void TStars::Draw() {
    auto& m = pc::M();
    for (int i = 1; i <= TotalStars; ++i) {
        TStarRec& s = Star[i];
        s.Y = static_cast<Word>(s.Y - s.YVelo);
        // Y is unsigned: row 1 minus 3 wraps to 65534, which passes this test and brings the star
        // back at the bottom in a new column.
        if (s.Y > Screen_Height) {
            s.Y = Screen_Height;
            s.X = m.random(Screen_Width);
        }
        // On the frame of its re-entry the star stands one row below the page: nothing to plot.
        if (s.Y < Screen_Height && s.X < Screen_Width) Point(s.X, s.Y, s.Color);
    }
}
