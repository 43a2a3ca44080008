// SPDX-License-Identifier: MIT
#include "game/game.hpp"
#include "game/strings.hpp"

// Keeps the player's lives, score and speed and draws the status bar. Hit and UnHit move Over,
// which UnHit never raises above 10, and Dead reports when it falls below 1.
void TLIVE::Load() {
    S00.Load("SCORE.WAD", 1);
    Over = 10;
    Speed = 2;
}

void TLIVE::Hit() {
    Over = static_cast<Integer>(Over - 1);
}

Boolean TLIVE::Dead() {
    return Over < 1;
}

void TLIVE::UnHit() {
    if (Over < 10) ++Over;
}

void TLIVE::Scores(Longint points, Integer x, Integer y) {
    // Added as unsigned, since signed overflow would be undefined.
    NuScore = static_cast<Longint>(static_cast<std::uint32_t>(NuScore) +
                                   static_cast<std::uint32_t>(points));
    // An x of 0 adds the points without a pop-up.
    if (x != 0) LittleNumbers.Create(x, y, 30, String7(Int2Str(points)));
}

void TLIVE::DrawAll() {
    for (int i = 1; i <= 10; ++i) {
        S00.GotoXY(7 * i, 2);
        S00.Current = i <= Over ? 2 : 1;
        S00.Draw();
    }
    String255 s = Int2Str(NuScore);
    while (s.size() < 10) s.push_front('0');
    for (int i = 1; i <= 10; ++i) {
        S00.GotoXY(275 + 7 * i, 2);
        // Digit pictures start at 3: "0" is 48 - 45 = 3 and "9" is 12.
        S00.Current = static_cast<Word>(static_cast<Byte>(s[i]) - 45);
        S00.Draw();
    }
}

void TLIVE::SpeedUp() {
    if (Speed < 4) ++Speed;
}

void TLIVE::SpeedDown() {
    if (Speed > 2) --Speed;
}
