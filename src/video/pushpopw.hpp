// SPDX-License-Identifier: MIT
// A stack of saved text screens with their cursor positions.
#pragma once

#include "game/types.hpp"

using Scrtype = Byte[8000];

struct ScreenType {
    Scrtype scr;
    Byte x;
    Byte y;
    ScreenType* prev;
};

extern ScreenType* pom;
extern ScreenType* Screen;

void PushWindow();
// Restores the latest saved screen; with nothing saved it does nothing.
void PopWindow();

void PushPopW_Reset();
