// SPDX-License-Identifier: MIT
#include "game/game.hpp"
#include "input/gamekey.hpp"
#include "pc/machine.hpp"
#include "video/vgamodex.hpp"

// Plays the opening in three phases: the ship slides down from above the screen, changes pictures
// on the way to row 35, then rests at row 36 while a Scenary picture animates. Each step redraws
// the status bar and stars, because SwapPage hands over a cleared page.
void Entrance() {
    auto& m = pc::M();
    Word anim_picture = 0;
    Byte anim_tick = 0;
    const Word exhaust_column = static_cast<Word>(Screen_Width / 2 - 14);

    for (Integer row = -30; row <= 21; ++row) {
        Live.DrawAll();
        Stars.Draw();
        MainShip.S00.Current = static_cast<Word>(m.random(3) + 7);
        MainShip.S00.GotoXY(exhaust_column, row - 22);
        MainShip.S00.Draw();
        MainShip.S00.Current = 4;
        MainShip.S00.GotoXY(MainShip.X, row);
        MainShip.S00.Draw();
        SwapPage();
    }
    for (Integer row = 22; row <= 35; ++row) {
        Live.DrawAll();
        Stars.Draw();
        MainShip.S00.Current = row <= 28 ? 5 : 6;
        MainShip.S00.GotoXY(MainShip.X, row);
        MainShip.S00.Draw();
        SwapPage();
    }
    for (Integer row = 0; row <= 100; ++row) {
        Live.DrawAll();
        Stars.Draw();
        MainShip.S00.Current = 1;
        MainShip.S00.GotoXY(MainShip.X, 36);
        MainShip.S00.Draw();
        Scenary.S00.Current = static_cast<Word>(anim_picture + 4);
        if (++anim_tick == 5) {
            ++anim_picture;
            anim_tick = 0;
        }
        // Wraps before the next pass uses it, so pictures 4, 5 and 6 repeat, five frames each.
        if (anim_picture == 3) anim_picture = 0;
        Scenary.S00.GotoXY(166, 90);
        Scenary.S00.Draw();
        SwapPage();
        // Only this last phase can be cut short by a key.
        if (keys[1] || keys[32] || row == 100) break;
    }
}
