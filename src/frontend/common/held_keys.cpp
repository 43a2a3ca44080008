/*
 * Turns key holds into set 1 bytes and deals those bytes out by frame. HeldKeys keeps a mask of
 * holders for each key and appends make bytes when the mask leaves zero and break bytes when it
 * returns there. FrameKeys cuts a byte stream into keys again and carries the tail over to its
 * next call. Controller buttons and stick axes are reduced here to key usages and directions.
 */
#include "frontend/common/held_keys.hpp"

#include <algorithm>

#include "frontend/common/keymap.hpp"

namespace frontend {

namespace {
// Usages of the keys that controllers stand for.
constexpr int kUsageD = 7, kUsageEscape = 41, kUsageSpace = 44, kUsageRight = 79, kUsageLeft = 80,
              kUsageDown = 81, kUsageUp = 82;

bool starts_with(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> seq) {
    return !seq.empty() && seq.size() <= bytes.size() &&
           std::equal(seq.begin(), seq.end(), bytes.begin());
}

// The key whose make or break bytes `bytes` starts with (the longest such), as its usage and
// length; {0, 0} for bytes of no key.
struct KeyAt {
    int usage = 0;
    bool release = false;
    std::size_t len = 0;
};
// Usages 49 and 50 share make code 2Bh. The strict length comparison keeps the first match, 49,
// for make and break alike, so deliver still pairs the two.
KeyAt key_at(std::span<const std::uint8_t> bytes) {
    KeyAt found;
    for (const int usage : mapped_scancodes()) {
        const Set1Key* k = set1_key(usage);
        for (const bool release : {false, true}) {
            const auto seq = release ? k->break_bytes() : k->make_bytes();
            if (seq.size() > found.len && starts_with(bytes, seq))
                found = {usage, release, seq.size()};
        }
    }
    return found;
}
}  // namespace

// With 39h B9h arriving, 39h is pushed and the loop stops at B9h, which is kept. The next call
// starts with an empty `pressed`, so B9h passes then, ahead of the new bytes.
void FrameKeys::deliver(std::span<const std::uint8_t> arrived, pc::KeyBytes& keys) {
    std::array<std::uint8_t, kKept + pc::KeyBytes::kCapacity * 4> all;
    std::size_t n = kept_n_;
    std::copy_n(kept_.begin(), kept_n_, all.begin());
    for (std::size_t i = 0; i < arrived.size() && n < all.size(); ++i) all[n++] = arrived[i];
    std::array<bool, kKeyUsages> pressed{};  // keys pressed within this frame's bytes
    std::size_t at = 0;
    while (at < n) {
        const KeyAt k = key_at(std::span(all).subspan(at, n - at));
        if (k.len == 0) {
            // A byte that starts no known key passes alone, so the loop always advances.
            keys.push(all[at++]);
            continue;
        }
        const auto slot = static_cast<std::size_t>(k.usage);
        if (k.release && pressed[slot]) break;
        if (!k.release) pressed[slot] = true;
        keys.push(std::span(all).subspan(at, k.len));
        at += k.len;
    }
    kept_n_ = std::min(n - at, kKept);
    std::copy_n(all.begin() + static_cast<std::ptrdiff_t>(at), kept_n_, kept_.begin());
}

void HeldKeys::press(int scancode, std::uint32_t source, std::vector<std::uint8_t>& out) {
    const Set1Key* k = set1_key(scancode);
    if (!k) return;
    std::uint32_t& h = holders_[static_cast<std::size_t>(scancode)];
    const bool was_up = h == 0;
    h |= source;
    if (was_up) out.insert(out.end(), k->make, k->make + k->make_len);
}

void HeldKeys::release(int scancode, std::uint32_t source, std::vector<std::uint8_t>& out) {
    const Set1Key* k = set1_key(scancode);
    if (!k) return;
    std::uint32_t& h = holders_[static_cast<std::size_t>(scancode)];
    if ((h & source) == 0) return;
    h &= ~source;
    if (h == 0) out.insert(out.end(), k->brk, k->brk + k->brk_len);
}

void HeldKeys::release_all(std::uint32_t sources, std::vector<std::uint8_t>& out) {
    // All matching sources go in one call, so a key held by two of them gives its break bytes
    // once.
    for (std::size_t sc = 0; sc < holders_.size(); ++sc)
        if (holders_[sc] & sources) release(static_cast<int>(sc), holders_[sc] & sources, out);
}

bool HeldKeys::held(int scancode) const {
    return scancode >= 0 && scancode < static_cast<int>(holders_.size()) &&
           holders_[static_cast<std::size_t>(scancode)] != 0;
}

// The table has no key at usage 0, so HeldKeys::press ignores that result.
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
        dir_ = value >= kPress ? 1 : (value <= -kPress ? -1 : 0);
    }
    return dir_;
}

}  // namespace frontend
