// SPDX-License-Identifier: MIT
// Palette fades: the DAC's 256 entries scaled from a saved copy, never the pixels.
#pragma once

#include "game/types.hpp"

struct RGB {
    Byte R, G, B;
};
using Color = RGB[256];

extern Color Col;

constexpr Word PelAddrRgR = 0x3C7;
constexpr Word PelAddrRgW = 0x3C8;
constexpr Word PelDataReg = 0x3C9;

void GetCol(Byte color_no, Byte& r, Byte& g, Byte& b);
void SetCol(Byte color_no, Byte r, Byte g, Byte b);
void SetInten(Byte inten);
void FadeIn(Word wait);
void FadeGetOld();

void Fade_Reset();
