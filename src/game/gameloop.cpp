// SPDX-License-Identifier: MIT
#include "game/game.hpp"
#include "input/gamekey.hpp"
#include "pc/machine.hpp"
#include "video/fade.hpp"
#include "video/vgamodex.hpp"

namespace {

// Drives play: GameLoop runs the entrance, repeats PlayFrame until the death fade ends, then shows
// the high scores. PlayFrame draws into the hidden page, launches random scenery, aliens and
// capsules, and ends in SwapPage, which flips the two pages.
struct Turret {
    int offset;
    Word cell;
};

// The side turrets drawn beside the ship for each gun level, in drawing order.
constexpr Turret kTurrets1[] = {{-5, 1}, {16, 2}};
constexpr Turret kTurrets2[] = {{-10, 1}, {-5, 1}, {16, 2}, {21, 2}};
constexpr Turret kTurrets3[] = {{-15, 1}, {-10, 1}, {-5, 1}, {16, 2}, {21, 2}, {26, 2}};
constexpr Turret kTurrets4[] = {{-20, 1}, {-10, 3}, {-5, 1}, {16, 2}, {21, 3}, {31, 2}};

template <std::size_t N>
void DrawTurrets(const Turret (&list)[N]) {
    for (const Turret& t : list) {
        PowerUpje.GotoXY(MainShip.X + t.offset, MainShip.Y + 8);
        PowerUpje.Current = t.cell;
        PowerUpje.Draw();
    }
}

void DrawSideTurrets() {
    switch (MainShip.PowerUp) {
        case 1:
            DrawTurrets(kTurrets1);
            break;
        case 2:
            DrawTurrets(kTurrets2);
            break;
        case 3:
            DrawTurrets(kTurrets3);
            break;
        case 4:
            DrawTurrets(kTurrets4);
            break;
        default:
            break;
    }
}

}  // namespace

void Wait4Retrace() {
    auto& m = pc::M();
    // The VGA status register lies 6 above the CRTC port, 0x3D4 + 6 = 0x3DA; its bit 3 is set
    // during vertical retrace.
    const Word port = static_cast<Word>(m.bios_crtc_port() + 6);
    while ((m.in8(port) & 0x08) == 0) {
    }
}

void SwapPage() {
    // When PPage goes from 0 to 1, page 0 is shown and page 1 becomes the one to draw on.
    PPage = static_cast<Byte>(1 - PPage);
    SetVisualPage(static_cast<Byte>(1 - PPage));
    // A new display start takes effect at retrace, so clearing before this wait could wipe the
    // page still being shown.
    Wait4Retrace();
    SetDrawPage(PPage);
    Fill(0);
    if (AfterFrame) AfterFrame();
}

void PlayFrame() {
    auto& m = pc::M();
    Stars.Draw();
    Scenary.DrawAll();
    if (!Live.Dead()) DrawSideTurrets();
    Live.DrawAll();
    Bonus.DrawAll();
    MainShip.Draw();
    Explosions.DrawAll();
    MainShip.LetUserOperate();
    // Shots move before Aliens.DrawAll tests for hits; that order lets a new alien shot leave its
    // shooter's box.
    Bullets.DrawAll();
    if (m.random(5000) == 1) {
        const Longint x = static_cast<Longint>(m.random(Screen_Width)) - 10;
        Scenary.Shoot(x, 271, 1);
    }
    if (m.random(100) == 1) {
        const Byte path = static_cast<Byte>(m.random(6) + 1);
        const Byte kind = static_cast<Byte>(m.random(3) + 1);
        Evasive(path, kind);
    }
    // These are the first pictures of the three animation loops in TBonus::MoveAll.
    for (Word kind : {Word{1}, Word{5}, Word{9}}) {
        if (m.random(750) == 1) {
            const Longint x =
                static_cast<Longint>(m.random(static_cast<Word>(Screen_Width - 100))) + 50;
            Bonus.Create(x, 300, 0, -1, kind);
        }
    }
    Aliens.DrawAll();
    LittleNumbers.Draw();
    SwapPage();
}

void GameLoop() {
    auto& m = pc::M();
    FadeGetOld();
    DeadCount = 0;
    PPage = 0;
    SetDrawPage(1);
    SetVisualPage(0);
    Entrance();
    for (;;) {
        PlayFrame();
        if (keys[1] && Live.Over > 0) MainShip.Explode();
        if (Live.Dead()) {
            ++DeadCount;
            // Falls from 63 at DeadCount 41 to 2 at 102, where the loop ends before the byte could
            // wrap.
            if (DeadCount > 40) SetInten(static_cast<Byte>(104 - DeadCount));
            if (DeadCount == 102) break;
        }
    }
    // Escape must be released first, or the press that ended play would also satisfy the final
    // wait.
    m.delay_ms(100);
    while (keys[1]) m.idle();
    SwapPage();
    HighScore.View();
    SwapPage();
    FadeIn(16);
    while (!keys[1]) m.idle();
}
