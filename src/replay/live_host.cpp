#include "replay/live_host.hpp"

namespace replay {

LiveHost::LiveHost(pc::Host& inner, const Replay* playback) : inner_(inner) {
    if (playback) playback_.emplace(*playback);
}

void LiveHost::retrace(std::uint64_t n) {
    retrace_ = n;
    inner_.retrace(n);
    if (playback_) {
        playback_->retrace(n);
        return;
    }
    // Retraces are counted from the mode switch on: the name has been read by now.
    in_game_ = true;
    if (stop_ == 0) stop_ = inner_.stop_requested();
}

void LiveHost::poll_input(pc::KeyBytes& keys) {
    const std::size_t before = keys.size();
    inner_.poll_input(keys);
    if (playback_) {
        keys.clear();  // the live keys never reach the machine
        playback_->poll_input(keys);
        return;
    }
    for (std::uint8_t b : keys.bytes().subspan(before))
        keys_.push_back({static_cast<std::uint32_t>(retrace_), b});
}

std::optional<std::string> LiveHost::read_line(pc::LineInput& line) {
    if (playback_) return playback_->read_line(line);
    auto typed = inner_.read_line(line);
    if (typed && !typed->empty()) name_ = typed->substr(0, 255);
    return typed;
}

int LiveHost::stop_requested() {
    if (playback_) {
        // A stop of the live host first; then the recording's own end, where it was stopped.
        if (const int code = inner_.stop_requested()) return code;
        return playback_->stop_requested();
    }
    if (!in_game_) return inner_.stop_requested();
    return stop_;
}

}  // namespace replay
