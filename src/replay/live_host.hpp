// The host between the program and a live host (the window's, the page's, the bot's), for
// recording and for playing back.
// Recording: the live keys go through and are noted with their retrace as they are handed over,
// the typed name is kept, and a stop the live host reports (a closed window, a signal) takes
// effect at the next retrace, so that the recording ends at a retrace it can name and a check
// stops at the same place.
// Playing back: the live keys are taken out before they reach the machine and the recorded ones
// handed over instead; the name comes from the recording; a stop ends the playback at once, and a
// recording that was stopped stops again at its end retrace, with its exit code.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pc/host.hpp"
#include "replay/format.hpp"
#include "replay/scripted_host.hpp"

namespace replay {

class LiveHost : public pc::Host {
public:
    // playback: null to record.
    LiveHost(pc::Host& inner, const Replay* playback);

    void retrace(std::uint64_t n) override;
    bool wants_screens() const override { return inner_.wants_screens(); }
    void present(const pc::Screen& s) override { inner_.present(s); }
    void take_screen(pc::Screen& s) override { inner_.take_screen(s); }
    void poll_input(pc::KeyBytes& keys) override;
    void wait_until(pc::Nanos t) override { inner_.wait_until(t); }
    void show_text(const pc::Screen& s) override { inner_.show_text(s); }
    std::optional<std::string> read_line(pc::LineInput& line) override;
    int stop_requested() override;
    void shutdown(const pc::Screen& s) override { inner_.shutdown(s); }
    // Recording: the live host's copy of the file is its own. Playing back: the recording's.
    void file_locked(const std::string& path, bool held) override {
        if (!playback_) inner_.file_locked(path, held);
    }

    // The name typed (recording), cut to what the program keeps.
    const std::string& name() const { return name_; }
    // True when a stop was taken up at a retrace (recording): the run ended there.
    bool stopped() const { return stop_ != 0; }
    // The key bytes handed to the machine (recording), in the order they arrived.
    const std::vector<KeyEvent>& keys() const { return keys_; }

private:
    pc::Host& inner_;
    std::optional<ScriptedHost> playback_;
    std::uint64_t retrace_ = 0;
    bool in_game_ = false;
    int stop_ = 0;
    std::string name_;
    std::vector<KeyEvent> keys_;
};

}  // namespace replay
