// SPDX-License-Identifier: MIT
// PC keyboard scan code set 1 for the keys of the host, by physical position: the USB HID usage
// number of the key (which is also SDL's scancode) or the browser's KeyboardEvent.code name.
// One table serves the window and the web page.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace frontend {

// The bytes a PC keyboard sends when a key goes down and when it comes up.
struct Set1Key {
    std::uint8_t make[6];
    std::uint8_t make_len;
    std::uint8_t brk[4];
    std::uint8_t brk_len;  // 0: the key sends nothing when it comes up (Pause)

    std::span<const std::uint8_t> make_bytes() const { return {make, make_len}; }
    std::span<const std::uint8_t> break_bytes() const { return {brk, brk_len}; }
};

// The highest usage number a key can have, plus one.
inline constexpr int kKeyUsages = 512;

// The set 1 bytes of the key with USB HID usage `usage` (keyboard page), or null for a key that
// a 101/102/104-key PC keyboard does not have.
const Set1Key* set1_key(int usage);

// Every usage that has set 1 bytes, in increasing order.
std::span<const int> mapped_scancodes();

// The usage of the key a browser names `code` (KeyboardEvent.code), or 0 for a key that has no
// set 1 bytes.
int usage_for_code(std::string_view code);
// The KeyboardEvent.code name of a usage; empty for none (the ISO key beside Enter, which
// browsers name Backslash).
std::string_view code_for_usage(int usage);

}  // namespace frontend
