// SPDX-License-Identifier: MIT
// Game controllers as keys, for every host: a button holds the key pad_button_key gives, the left
// stick's axes hold the arrow keys beyond their threshold (StickAxis), and an unplugged
// controller lets go of everything it held.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "frontend/common/held_keys.hpp"

namespace frontend {

class PadKeys {
public:
    // The controller in `slot` (0 to HeldKeys::kMaxPads - 1; others are ignored). The set 1
    // bytes of what changed are appended to `out`.
    void button(HeldKeys& held, int slot, int button, bool down, std::vector<std::uint8_t>& out);
    // Axis 0 (x) or 1 (y) of the left stick at `value` (-32768 to 32767).
    void axis(HeldKeys& held, int slot, int axis, int value, std::vector<std::uint8_t>& out);
    void removed(HeldKeys& held, int slot, std::vector<std::uint8_t>& out);

private:
    struct Stick {
        StickAxis x, y;
    };
    std::array<Stick, HeldKeys::kMaxPads> sticks_{};
};

}  // namespace frontend
