// SPDX-License-Identifier: MIT
#include "game/game.hpp"
#include "pc/machine.hpp"
#include "video/vgamodex.hpp"

// The ten digits, row by row from the top, columns left to right; 9 marks a lit pixel.
const Byte NumberFont3x5[10][5][3] = {
    {{9, 9, 9}, {9, 0, 9}, {9, 0, 9}, {9, 0, 9}, {9, 9, 9}},  // 0
    {{0, 9, 0}, {9, 9, 0}, {0, 9, 0}, {0, 9, 0}, {0, 9, 0}},  // 1
    {{9, 9, 9}, {0, 0, 9}, {9, 9, 9}, {9, 0, 0}, {9, 9, 9}},  // 2
    {{9, 9, 9}, {0, 0, 9}, {0, 9, 9}, {0, 0, 9}, {9, 9, 9}},  // 3
    {{9, 0, 9}, {9, 0, 9}, {9, 9, 9}, {0, 0, 9}, {0, 0, 9}},  // 4
    {{9, 9, 9}, {9, 0, 0}, {9, 9, 9}, {0, 0, 9}, {9, 9, 9}},  // 5
    {{9, 9, 9}, {9, 0, 0}, {9, 9, 9}, {9, 0, 9}, {9, 9, 9}},  // 6
    {{9, 9, 9}, {0, 0, 9}, {0, 0, 9}, {0, 0, 9}, {0, 0, 9}},  // 7
    {{9, 9, 9}, {9, 0, 9}, {9, 9, 9}, {9, 0, 9}, {9, 9, 9}},  // 8
    {{9, 9, 9}, {9, 0, 9}, {9, 9, 9}, {0, 0, 9}, {9, 9, 9}},  // 9
};

// Takes the first free of 20 slots and drops the text if there is none. Draw decrements frames
// before testing for 0, so it must be at least 1.
void TLittleNumbers::Create(Integer x, Integer y, Word frames, const String7& text) {
    for (int i = 1; i <= 20; ++i) {
        TNumberRec& n = Number[i];
        if (n.Active) continue;
        n.X = x;
        n.Y = y;
        n.Frames = frames;
        n.Active = true;
        n.Value = text;
        return;
    }
}

void TLittleNumbers::Draw() {
    for (int i = 1; i <= 20; ++i) {
        TNumberRec& n = Number[i];
        if (!n.Active) continue;
        // Clearing Active here or below still lets this frame's drawing happen; the slot is
        // skipped from the next frame on.
        if (n.Y < 0 || n.Y > 260) n.Active = false;
        n.Y = static_cast<Integer>(n.Y - 1);
        n.Frames = static_cast<Word>(n.Frames - 1);
        if (n.Frames == 0) n.Active = false;
        // The colour follows the frames left: a pop-up created with 30 starts at 29 / 2 + 16 = 30
        // and ends at 16.
        DrawString(n.X, n.Y, String255(n.Value), static_cast<Byte>(n.Frames / 2 + 16), true);
    }
}

// Characters are 4 pixels apart, 3 for the glyph and 1 for the gap. As i starts at 1, the first
// one lands at x + 4. A minus sign becomes 253 as a byte, which DrawNumber skips while its space
// remains.
void DrawString(Integer x, Integer y, const String255& text, Byte color, Boolean transparent) {
    for (int i = 1; i <= text.size(); ++i)
        DrawNumber(static_cast<Integer>(x + 4 * i), y, static_cast<Byte>(text[i] - 48), color,
                   transparent);
}

void DrawNumber(Integer x, Integer y, Byte digit, Byte color, Boolean transparent) {
    if (digit > 9) return;  // no glyph outside "0" to "9"
    auto& m = pc::M();
    for (int c = 1; c <= 3; ++c) {
        const Longint sx = x + c - 1;
        // Glyph columns and rows outside the page are skipped one by one.
        if (sx < 0 || sx >= Screen_Width) continue;
        // Four neighbouring pixels share one address, one per plane, so the plane is selected once
        // per column: sx 6 gives mask 4 and byte offset 1. The sequencer index must already point
        // at the map mask register.
        m.out8(0x3C5, static_cast<Byte>(1 << (sx & 3)));
        for (int r = 1; r <= 5; ++r) {
            const Longint sy = y + r - 1;
            if (sy < 0 || sy >= Screen_Height) continue;
            const Word off = static_cast<Word>(YOfs[sy] + (sx >> 2) + Page);
            if (NumberFont3x5[digit][r - 1][c - 1] != 0) {
                m.store8(off, color);
            } else if (!transparent) {
                m.store8(off, 0);
            }
        }
    }
}
