// What the player types in a terminal comes in the terminal's character set, which the locale
// names; a name is kept in code page 437, the same bytes the window stores for it.
#pragma once

#include <string>
#include <string_view>

namespace frontend {

// The character set of the locale the environment asks for (LC_ALL, LC_CTYPE, LANG), read without
// changing the process's own locale: "ANSI_X3.4-1968" (ASCII) when that locale is not installed.
std::string locale_charset();

// `text` in `charset` as code page 437: ASCII (its control codes too) stays as it is, a character
// that has a byte from 80h up becomes that byte, and every other character and every broken or
// unfinished sequence becomes '?'. A character set that iconv does not know is taken as ASCII.
std::string to_cp437(std::string_view text, const std::string& charset);

}  // namespace frontend
