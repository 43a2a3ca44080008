#include "live_host.hpp"

#include <signal.h>

namespace replay {

namespace {

volatile sig_atomic_t g_signal_in_game = 0;
extern "C" void on_signal_in_game(int sig) {
    g_signal_in_game = sig;
}

void take_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_signal_in_game;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

}  // namespace

LiveHost::LiveHost(pc::Host& inner, const Replay* playback, bool catch_signals)
    : inner_(inner), playback_(playback), catch_signals_(catch_signals) {
    if (playback_) feed_.emplace(playback_->keys);
}

void LiveHost::retrace(pc::Machine& m) {
    inner_.retrace(m);
    if (playback_) return;
    if (!in_game_) {
        // Retraces are counted from the mode switch on: the name has been read by now.
        in_game_ = true;
        if (catch_signals_) take_signals();
    }
    if (stop_ != 0) return;
    if (const int code = inner_.stop_requested()) {
        stop_ = code;
    } else if (const int sig = g_signal_in_game) {
        stop_ = 128 + sig;
    }
}

void LiveHost::poll_input(pc::Machine& m) {
    inner_.poll_input(m);
    if (!playback_) return;
    m.drop_pending_keys();
    feed_->feed(m);
}

std::optional<std::string> LiveHost::read_line(pc::Machine& m) {
    if (playback_) {
        if (name_given_) return std::nullopt;
        name_given_ = true;
        return playback_->name;
    }
    auto line = inner_.read_line(m);
    if (line && !line->empty()) name_ = line->substr(0, 255);
    return line;
}

int LiveHost::stop_requested() {
    if (playback_ || !in_game_) return inner_.stop_requested();
    return stop_;
}

}  // namespace replay
