// SPDX-License-Identifier: MIT
// Counting the frames of a run: `count_flips` as the program's AfterFrame hook counts every
// SwapPage and calls `each` with the count; `press_now` hands key bytes to the keyboard
// controller and lets their interrupts run at once.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "pc/machine.hpp"

namespace test {

inline std::function<void(int)> g_each;
inline int g_flips = 0;

inline void count_flips() {
    ++g_flips;
    if (g_each) g_each(g_flips);
}

inline void press_now(std::vector<std::uint8_t> bytes) {
    pc::M().key_bytes(bytes);
    pc::M().deliver_interrupts();
}

}  // namespace test
