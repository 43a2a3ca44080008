#include "frontend/terminal/charset.hpp"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "frontend/terminal/terminal_console.hpp"

namespace frontend {

namespace {

// The code point of a character of the code page 437 table (well-formed UTF-8, at most 3 bytes).
char32_t table_code_point(std::string_view u) {
    const auto b0 = static_cast<unsigned char>(u[0]);
    if (b0 < 0x80) return b0;
    const int extra = b0 >= 0xE0 ? 2 : 1;
    char32_t cp = b0 & (extra == 2 ? 0x0Fu : 0x1Fu);
    for (int k = 1; k <= extra; ++k) cp = cp << 6 | (static_cast<unsigned char>(u[k]) & 0x3Fu);
    return cp;
}

// Code points of the bytes 80h-FFh, sorted, for the way from a character to its byte.
class Cp437Bytes {
public:
    Cp437Bytes() {
        for (int b = 0x80; b <= 0xFF; ++b) {
            const auto byte = static_cast<std::uint8_t>(b);
            map_[static_cast<std::size_t>(b - 0x80)] = {
                table_code_point(TerminalConsole::cp437_utf8(byte)), byte};
        }
        std::sort(map_.begin(), map_.end());
    }
    char byte_of(char32_t cp) const {
        if (cp < 0x80) return static_cast<char>(cp);
        const auto it =
            std::lower_bound(map_.begin(), map_.end(), std::pair<char32_t, std::uint8_t>{cp, 0});
        if (it != map_.end() && it->first == cp) return static_cast<char>(it->second);
        return '?';
    }

private:
    std::array<std::pair<char32_t, std::uint8_t>, 128> map_{};
};

// ASCII as it is; every other byte has no character.
std::string ascii_to_cp437(std::string_view text) {
    std::string out;
    for (char c : text) out.push_back(static_cast<unsigned char>(c) < 0x80 ? c : '?');
    return out;
}

}  // namespace

std::string locale_charset() {
    const locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (loc == static_cast<locale_t>(nullptr)) return "ANSI_X3.4-1968";
    std::string name = nl_langinfo_l(CODESET, loc);
    freelocale(loc);
    return name;
}

std::string to_cp437(std::string_view text, const std::string& charset) {
    static const Cp437Bytes bytes;
    const iconv_t cd = iconv_open("UTF-32LE", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return ascii_to_cp437(text);
    std::string out;
    char* in = const_cast<char*>(text.data());  // iconv's signature; the input is only read
    std::size_t in_left = text.size();
    while (in_left > 0) {
        std::array<unsigned char, 256> wide{};
        char* to = reinterpret_cast<char*>(wide.data());
        std::size_t to_left = wide.size();
        const std::size_t r = iconv(cd, &in, &in_left, &to, &to_left);
        const std::size_t got = wide.size() - to_left;
        for (std::size_t i = 0; i + 4 <= got; i += 4)
            out.push_back(bytes.byte_of(
                static_cast<char32_t>(wide[i] | wide[i + 1] << 8 | wide[i + 2] << 16 |
                                      static_cast<std::uint32_t>(wide[i + 3]) << 24)));
        if (r != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
        out.push_back('?');  // a broken sequence (EILSEQ) or one cut off at the end (EINVAL)
        if (errno != EILSEQ) break;
        ++in;
        --in_left;
    }
    iconv_close(cd);
    return out;
}

}  // namespace frontend
