/*
 * Turns presses and releases from several sources into the scan code bytes to send, and maps
 * controller input to keys. Each key has a bit mask of the sources that hold it, and bytes go out
 * only when that mask leaves zero or returns to it. A bulk release goes through the single
 * release, key by key, so the masks follow one rule.
 */
#include "frontend/common/held_keys.hpp"

#include "frontend/common/keymap.hpp"

namespace frontend {

namespace {
// Usages of the keys that controllers stand for.
constexpr int kUsageD = 7, kUsageEscape = 41, kUsageSpace = 44, kUsageRight = 79, kUsageLeft = 80,
              kUsageDown = 81, kUsageUp = 82;
}  // namespace

void HeldKeys::press(int scancode, std::uint32_t source, std::vector<std::uint8_t>& out) {
    const Set1Key* k = set1_key(scancode);
    if (!k) return;
    std::uint32_t& h = holders_[static_cast<std::size_t>(scancode)];
    const bool was_up = h == 0;
    // With the keyboard (1) and the first pad's buttons (2) on one key, the mask may go 1, 3, 2,
    // 0; only the first and last steps send bytes.
    h |= source;
    if (was_up) out.insert(out.end(), k->make, k->make + k->make_len);
}

void HeldKeys::release(int scancode, std::uint32_t source, std::vector<std::uint8_t>& out) {
    const Set1Key* k = set1_key(scancode);
    if (!k) return;
    std::uint32_t& h = holders_[static_cast<std::size_t>(scancode)];
    // A release without a matching press ends here; with the mask already 0, the test below would
    // send the break bytes again.
    if ((h & source) == 0) return;
    h &= ~source;
    if (h == 0) out.insert(out.end(), k->brk, k->brk + k->brk_len);
}

void HeldKeys::release_all(std::uint32_t sources, std::vector<std::uint8_t>& out) {
    for (std::size_t sc = 0; sc < holders_.size(); ++sc)
        if (holders_[sc] & sources) release(static_cast<int>(sc), holders_[sc] & sources, out);
}

bool HeldKeys::held(int scancode) const {
    return scancode >= 0 && scancode < static_cast<int>(holders_.size()) &&
           holders_[static_cast<std::size_t>(scancode)] != 0;
}

int pad_button_key(int button) {
    switch (button) {
        case kPadUp:
            return kUsageUp;
        case kPadDown:
            return kUsageDown;
        case kPadLeft:
            return kUsageLeft;
        case kPadRight:
            return kUsageRight;
        case kPadA:
            return kUsageSpace;
        case kPadBack:
            return kUsageEscape;
        case kPadStart:
            return kUsageD;
        default:
            return 0;
    }
}

int StickAxis::update(int value) {
    if (dir_ == 0) {
        if (value >= kPress) dir_ = 1;
        if (value <= -kPress) dir_ = -1;
    } else if (dir_ * value < kRelease) {
        // The position is tested afresh, so a jump from 20000 to -20000 turns 1 into -1 in one
        // call. At 13000 a held direction stays, as 13000 is not below kRelease.
        dir_ = value >= kPress ? 1 : (value <= -kPress ? -1 : 0);
    }
    return dir_;
}

}  // namespace frontend
