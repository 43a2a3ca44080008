// SPDX-License-Identifier: MIT
#include "frontend/common/pad_keys.hpp"

namespace frontend {

namespace {
constexpr int kUsageRight = 79, kUsageLeft = 80, kUsageDown = 81, kUsageUp = 82;

// Checked before a slot is used as an index into sticks_.
bool valid(int slot) {
    return slot >= 0 && slot < HeldKeys::kMaxPads;
}
}  // namespace

void PadKeys::button(HeldKeys& held, int slot, int button, bool down,
                     std::vector<std::uint8_t>& out) {
    const int usage = pad_button_key(button);
    if (!valid(slot) || usage == 0) return;
    // Buttons pass false and the stick true, so HeldKeys can tell which part of the controller
    // holds a key when both give the same one.
    const std::uint32_t source = HeldKeys::pad_source(slot, false);
    if (down) {
        held.press(usage, source, out);
    } else {
        held.release(usage, source, out);
    }
}

void PadKeys::axis(HeldKeys& held, int slot, int axis, int value, std::vector<std::uint8_t>& out) {
    if (!valid(slot) || (axis != 0 && axis != 1)) return;
    const bool horizontal = axis == 0;
    Stick& stick = sticks_[static_cast<std::size_t>(slot)];
    StickAxis& a = horizontal ? stick.x : stick.y;
    // Read before update, which moves the stick to its new direction.
    const int before = a.direction();
    const int after = a.update(value);
    // A moving stick reports many values; bytes go out only when the direction changes.
    if (after == before) return;
    const int neg = horizontal ? kUsageLeft : kUsageUp;
    const int pos = horizontal ? kUsageRight : kUsageDown;
    const std::uint32_t source = HeldKeys::pad_source(slot, true);
    // A stick thrown from left to right in one event goes from negative to positive: Left is
    // released first, then Right pressed, so the stick never holds both.
    if (before != 0) held.release(before < 0 ? neg : pos, source, out);
    if (after != 0) held.press(after < 0 ? neg : pos, source, out);
}

void PadKeys::removed(HeldKeys& held, int slot, std::vector<std::uint8_t>& out) {
    if (!valid(slot)) return;
    held.release_all(HeldKeys::pad_sources(slot), out);
    // Back to centre for the next controller in this slot. With the old direction kept, a first
    // push that way would look like no change and press nothing.
    sticks_[static_cast<std::size_t>(slot)] = {};
}

}  // namespace frontend
