// SPDX-License-Identifier: MIT
#include "frontend/common/text_input.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "frontend/terminal/terminal_console.hpp"

namespace frontend {

namespace {

// Decodes one UTF-8 character at s[i]; returns 0xFFFFFFFF for a broken sequence. Moves i on.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    // Needs i < s.size(). The first byte is consumed whatever follows, so a caller's loop advances
    // even over broken input.
    const auto b0 = static_cast<unsigned char>(s[i++]);
    int extra = 0;
    char32_t cp = 0;
    if (b0 < 0x80) return b0;
    // The leading bits tell how many bytes follow; the remaining bits are the top of the code
    // point.
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        cp = b0 & 0x07;
    } else {
        return 0xFFFFFFFF;
    }
    for (int k = 0; k < extra; ++k) {
        if (i >= s.size()) return 0xFFFFFFFF;
        const auto b = static_cast<unsigned char>(s[i]);
        // The offending byte is not consumed, so it starts the next character: C3h 41h drops the
        // C3h and still yields 'A'.
        if ((b & 0xC0) != 0x80) return 0xFFFFFFFF;
        // Each following byte adds six bits: C3h A9h gives 3 << 6 | 29h = E9h, the letter é, which
        // is byte 82h in code page 437.
        cp = cp << 6 | (b & 0x3F);
        ++i;
    }
    return cp;
}

// Code points of the bytes 20h-FFh (without 7Fh), sorted, for the way back.
struct Reverse {
    // 20h to FFh is 224 bytes; without 7Fh, 223.
    std::array<std::pair<char32_t, std::uint8_t>, 223> map{};
    Reverse() {
        std::size_t n = 0;
        for (int b = 0x20; b <= 0xFF; ++b) {
            if (b == 0x7F) continue;
            const std::string_view u = TerminalConsole::cp437_utf8(static_cast<std::uint8_t>(b));
            std::size_t i = 0;
            map[n++] = {u.empty() ? char32_t{0xFFFFFFFF} : next_code_point(u, i),
                        static_cast<std::uint8_t>(b)};
        }
        // Sorted by code point, then by byte, as the binary search in utf8_to_cp437 requires.
        std::sort(map.begin(), map.end());
    }
};

}  // namespace

void utf8_to_cp437(std::string_view utf8, std::string& out) {
    // Built once, on the first call, and shared by later ones.
    static const Reverse rev;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const char32_t cp = next_code_point(utf8, i);
        // Byte 0 is below every byte stored, so the search lands on the first entry for cp if
        // there is one.
        const auto it = std::lower_bound(rev.map.begin(), rev.map.end(),
                                         std::pair<char32_t, std::uint8_t>{cp, 0});
        // For a character not in the table the search stops at the next higher code point or the
        // end, hence both tests.
        if (it != rev.map.end() && it->first == cp) out.push_back(static_cast<char>(it->second));
    }
}

}  // namespace frontend
