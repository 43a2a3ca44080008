// SPDX-License-Identifier: MIT
#include "game/strings.hpp"

String255 CopyChar(char c, Byte n) {
    String255 s;
    for (int i = 0; i < n; ++i) s.push_back(c);
    return s;
}

String255 ZeroSize(const String255& s, Byte n) {
    String255 r = s;
    while (r.size() < n) r.push_front('0');
    return r;
}

String255 Size(const String255& s, Byte n) {
    String255 r;
    r.assign(s.view().substr(0, n));
    while (r.size() < n) r.push_back(' ');
    return r;
}

String255 Int2Str(Longint value) {
    // Eleven characters are the most needed, as in -2147483648.
    char buf[12];
    int len = 0;
    // Work on the magnitude as 64 bits, so that the most negative value has one too.
    std::int64_t v = value;
    const bool neg = v < 0;
    if (neg) v = -v;
    // Digits come lowest first, so -120 is stored as 021- and read backward; testing last gives 0
    // its digit.
    do {
        buf[len++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (neg) buf[len++] = '-';
    String255 s;
    while (len > 0) s.push_back(buf[--len]);
    return s;
}
