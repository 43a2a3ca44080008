// PC keyboard scan code set 1 for the keys of the host, by SDL scancode (physical position).
#pragma once

#include <cstdint>
#include <span>

namespace frontend::sdl {

// The bytes a PC keyboard sends when a key goes down and when it comes up.
struct Set1Key {
    std::uint8_t make[6];
    std::uint8_t make_len;
    std::uint8_t brk[4];
    std::uint8_t brk_len;  // 0: the key sends nothing when it comes up (Pause)

    std::span<const std::uint8_t> make_bytes() const { return {make, make_len}; }
    std::span<const std::uint8_t> break_bytes() const { return {brk, brk_len}; }
};

// The set 1 bytes of the key at SDL scancode `scancode`, or null for a key that a 101/102/104-key
// PC keyboard does not have.
const Set1Key* set1_key(int scancode);

// Every scancode that has set 1 bytes, in increasing order.
std::span<const int> mapped_scancodes();

}  // namespace frontend::sdl
