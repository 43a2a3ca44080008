#include "viewer_host.hpp"

namespace replay {

void ViewerHost::take_keys() {
    pc::KeyBytes got;
    window_.poll_input(got);
    for (const std::uint8_t b : got.bytes()) {
        keys_.push_back(b);
        const bool extended = extended_;
        extended_ = b == 0xE0;
        if (extended_ || (b & 0x80) != 0) continue;  // prefixes and key releases
        if (extended) {
            if (b == 0x4D && paused_) ++steps_;  // Right
            continue;
        }
        switch (b) {
            case 0x39:
                paused_ = !paused_;
                steps_ = 0;
                break;  // Space
            case 0x34:
                if (paused_) ++steps_;
                break;  // .
            case 0x02:
                speed_ = 1;
                break;  // 1
            case 0x03:
                speed_ = 2;
                break;  // 2
            case 0x05:
                speed_ = 4;
                break;  // 4
            case 0x09:
                speed_ = 8;
                break;  // 8
            case 0x0B:
                speed_ = 0;
                break;  // 0
            default:
                break;
        }
    }
}

void ViewerHost::retrace(std::uint64_t n) {
    take_keys();
    // Paused: the window goes on being shown and asked for its keys, a frame at a time, and the
    // emulated time handed to it stands still.
    while (paused_ && steps_ == 0 && window_.stop_requested() == 0) {
        shown_t_ += kFrame;
        window_.wait_until(shown_t_);
        window_.retrace(n);
        take_keys();
        keys_.clear();  // the playback would drop them
    }
    if (steps_ > 0) --steps_;
    window_.retrace(n);
}

void ViewerHost::poll_input(pc::KeyBytes& keys) {
    take_keys();
    keys.push(keys_);
    keys_.clear();
}

void ViewerHost::wait_until(pc::Nanos t) {
    const pc::Nanos step = t > last_t_ ? t - last_t_ : 0;
    last_t_ = t;
    if (speed_ == 0) return;  // as fast as it goes: the window waits for nothing
    shown_t_ += step / speed_;
    window_.wait_until(shown_t_);
}

}  // namespace replay
