// SPDX-License-Identifier: MIT
#include "video/fade.hpp"

#include "pc/machine.hpp"

Color Col;

void Fade_Reset() {
    for (auto& c : Col) c = RGB{0, 0, 0};
}

// One index write serves three reads, as the DAC moves on from red to green to blue by itself; the
// order of the reads decides which component each one gets.
void GetCol(Byte color_no, Byte& r, Byte& g, Byte& b) {
    auto& m = pc::M();
    m.out8(PelAddrRgR, color_no);
    r = m.in8(PelDataReg);
    g = m.in8(PelDataReg);
    b = m.in8(PelDataReg);
}

void SetCol(Byte color_no, Byte r, Byte g, Byte b) {
    auto& m = pc::M();
    m.out8(PelAddrRgW, color_no);
    m.out8(PelDataReg, r);
    m.out8(PelDataReg, g);
    m.out8(PelDataReg, b);
}

// Scales from Col and leaves it unchanged, so rounding does not build up from step to step. A
// component of 40 at inten 32 becomes 1280 / 63 = 20, and inten 63 gives the saved value back.
void SetInten(Byte inten) {
    for (int i = 0; i <= 255; ++i) {
        // 16-bit products, truncating division.
        const auto r = static_cast<Byte>(static_cast<Word>(Col[i].R * inten) / 63);
        const auto g = static_cast<Byte>(static_cast<Word>(Col[i].G * inten) / 63);
        const auto b = static_cast<Byte>(static_cast<Word>(Col[i].B * inten) / 63);
        SetCol(static_cast<Byte>(i), r, g, b);
    }
}

void FadeIn(Word wait) {
    for (int step = 0; step <= 63; ++step) {
        SetInten(static_cast<Byte>(step));
        pc::M().delay_ms(wait);
    }
}

void FadeGetOld() {
    for (int i = 0; i <= 255; ++i) GetCol(static_cast<Byte>(i), Col[i].R, Col[i].G, Col[i].B);
}
