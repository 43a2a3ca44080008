// SPDX-License-Identifier: MIT
// The screen layer: unchained 256-colour planar mode (Mode X), its pages and row table, and the
// primitives everything draws with.
#pragma once

#include "game/types.hpp"

constexpr Byte Mcga = 0x13;
constexpr Byte Text25 = 3;

extern Word Screen_Width;
extern Byte Screen_Width2;
extern Word Screen_Height;
extern Word MaxSize;
extern Word Page;
extern Word PageOfs[4];
extern Word YOfs[481];  // rows 0-480: every height the mode switch knows

// One 16-bit output: Index in the low byte to Port, Value in the high byte to Port + 1.
void Word_Out(Word port, Byte index, Byte value);
void VideoMode(Byte mode);
void Fill(Byte color);
void ModeX(Word xres, Word yres);
void Point(Longint x, Longint y, Longint color);
void VideoTop(Word offset);
void SetDrawPage(Byte p);
void SetVisualPage(Byte p);
void Blit_String(Word x, Word y, const String255& s, Byte color, Boolean transparent);

// The unit's initialisation and its program-start state.
void VgaModeX_Init();
void VgaModeX_Reset();
