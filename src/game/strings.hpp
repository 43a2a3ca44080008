// SPDX-License-Identifier: MIT
// String helpers shared by the status bar, the pop-ups and the high-score table.
#pragma once

#include "game/types.hpp"

// N copies of the character (N from 0 to 255).
String255 CopyChar(char c, Byte n);
// S preceded by "0" characters up to length N; a longer S is returned unchanged.
String255 ZeroSize(const String255& s, Byte n);
// S cut to N characters, then padded with blanks to exactly N.
String255 Size(const String255& s, Byte n);
// The decimal text of a 32-bit signed value: no leading blanks or zeros, "-" for negatives.
String255 Int2Str(Longint value);
