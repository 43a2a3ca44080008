// SPDX-License-Identifier: MIT
// The program's value types, with the widths whose wrap-arounds are part of its behaviour.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

using Integer = std::int16_t;
using Word = std::uint16_t;
using Byte = std::uint8_t;
using Longint = std::int32_t;
using Real = double;
using Boolean = bool;

// Whole pixels from a Real position: the nearest integer, halves away from zero. The fraction
// r - trunc(r) is exact for every position the game holds, so the test against one half is too.
inline Longint Round(Real r) {
    auto t = static_cast<Longint>(r);
    const Real frac = r - t;
    if (frac >= 0.5) ++t;
    if (frac <= -0.5) --t;
    return t;
}

// A length-prefixed string of at most N characters, stored in place (no heap).
template <int N>
struct ShortString {
    static_assert(N >= 1 && N <= 255);
    Byte len = 0;
    char ch[N] = {};

    ShortString() = default;
    ShortString(std::string_view s) { assign(s); }  // NOLINT: implicit like the language's
    ShortString(const char* s) { assign(s); }       // NOLINT
    template <int M>
    ShortString(const ShortString<M>& o) {  // NOLINT
        assign(o.view());
    }
    void assign(std::string_view s) {
        len = static_cast<Byte>(s.size() < static_cast<std::size_t>(N) ? s.size() : N);
        std::memcpy(ch, s.data(), len);
    }
    std::string_view view() const { return {ch, len}; }
    int size() const { return len; }
    bool empty() const { return len == 0; }
    // S[i] with i from 1.
    char operator[](int i) const { return ch[i - 1]; }
    void push_back(char c) {
        if (len < N) ch[len++] = c;
    }
    void push_front(char c) {
        if (len < N) ++len;
        std::memmove(ch + 1, ch, static_cast<std::size_t>(len - 1));
        ch[0] = c;
    }
};

using String255 = ShortString<255>;
using String30 = ShortString<30>;
using String7 = ShortString<7>;
