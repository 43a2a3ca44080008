#include "live_host.hpp"

namespace replay {

LiveHost::LiveHost(pc::Host& inner, const Replay* playback) : inner_(inner), playback_(playback) {
    if (playback_) feed_.emplace(playback_->keys);
}

void LiveHost::retrace(std::uint64_t n) {
    retrace_ = n;
    inner_.retrace(n);
    if (playback_) return;
    // Retraces are counted from the mode switch on: the name has been read by now.
    in_game_ = true;
    if (stop_ == 0) stop_ = inner_.stop_requested();
}

void LiveHost::poll_input(pc::KeyBytes& keys) {
    inner_.poll_input(keys);
    if (!playback_) return;
    keys.clear();  // the live keys never reach the machine
    feed_->feed(retrace_, keys);
}

std::optional<std::string> LiveHost::read_line(pc::LineInput& line) {
    if (playback_) {
        if (name_given_) return std::nullopt;
        name_given_ = true;
        return playback_->name;
    }
    auto typed = inner_.read_line(line);
    if (typed && !typed->empty()) name_ = typed->substr(0, 255);
    return typed;
}

int LiveHost::stop_requested() {
    if (playback_ || !in_game_) return inner_.stop_requested();
    return stop_;
}

}  // namespace replay
