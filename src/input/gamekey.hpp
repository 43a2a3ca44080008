// SPDX-License-Identifier: MIT
// The game's own keyboard handler on interrupt 9 and the table of keys held down.
#pragma once

#include "game/types.hpp"

extern Boolean keys[128];
extern Byte keydown;
extern Byte scan;
extern Byte lastkey;

void Capture_Keyboard();
void Keyboard_Handler();
void Release_Keyboard();

void GameKey_Reset();
