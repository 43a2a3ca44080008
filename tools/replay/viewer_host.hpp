// The viewer's keys for a recording played back in the window (downfire-replay play), as on the
// web page: Space pauses and plays, . or Right steps one retrace while paused, 1 2 4 8 set the
// speed and 0 runs as fast as it goes. It sits between the playback and the window: it reads the
// window's keys before the playback drops them, holds the run at the retrace while paused (the
// window still handled), and scales the emulated time it hands the window to wait for.
#pragma once

#include <cstdint>
#include <vector>

#include "pc/host.hpp"

namespace replay {

class ViewerHost final : public pc::Host {
public:
    explicit ViewerHost(pc::Host& window) : window_(window) {}

    void retrace(std::uint64_t n) override;
    bool wants_screens() const override { return window_.wants_screens(); }
    void present(const pc::Screen& s) override { window_.present(s); }
    void take_screen(pc::Screen& s) override { window_.take_screen(s); }
    void poll_input(pc::KeyBytes& keys) override;
    void wait_until(pc::Nanos t) override;
    void show_text(const pc::Screen& s) override { window_.show_text(s); }
    std::optional<std::string> read_line(pc::LineInput& line) override {
        return window_.read_line(line);
    }
    int stop_requested() override { return window_.stop_requested(); }
    void shutdown(const pc::Screen& s) override { window_.shutdown(s); }

    bool paused() const { return paused_; }
    int speed() const { return speed_; }

private:
    // Takes the window's keys, acting on the viewer's; the rest go on to the playback.
    void take_keys();
    static constexpr pc::Nanos kFrame = 16'672'235;

    pc::Host& window_;
    std::vector<std::uint8_t> keys_;  // the window's, for the playback (which drops them)
    bool extended_ = false;           // an E0h prefix came last
    bool paused_ = false;
    int steps_ = 0;
    int speed_ = 1;
    pc::Nanos last_t_ = 0, shown_t_ = 0;  // emulated time asked for, and handed to the window
};

}  // namespace replay
