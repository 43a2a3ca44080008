// The host between the program and a live window's host, for recording and for playing back.
// Recording: the live keys go through (the machine notes them), the typed name is kept, and a
// stop (a closed window, a signal) takes effect at the next retrace, so that the recording ends
// at a retrace it can name and a check stops at the same place. Playing back: the live keys are
// dropped at every retrace and the recorded ones handed over instead; the name comes from the
// recording; a stop ends the playback at once.
#pragma once

#include <optional>
#include <string>

#include "format.hpp"
#include "pc/machine.hpp"
#include "runner.hpp"

namespace replay {

class LiveHost : public pc::Host {
public:
    // playback: null to record. catch_signals: while recording, take SIGINT, SIGTERM and
    // SIGHUP over from the first retrace on (they then end the recording at a retrace).
    LiveHost(pc::Host& inner, const Replay* playback, bool catch_signals = false);

    void retrace(pc::Machine& m) override;
    void poll_input(pc::Machine& m) override;
    void wait_until(pc::Machine& m, pc::Nanos t) override { inner_.wait_until(m, t); }
    void show_text(pc::Machine& m) override { inner_.show_text(m); }
    std::optional<std::string> read_line(pc::Machine& m) override;
    int stop_requested() override;
    void shutdown(pc::Machine& m) override { inner_.shutdown(m); }

    // The name typed (recording), cut to what the program keeps.
    const std::string& name() const { return name_; }
    // True when a stop was taken up at a retrace (recording): the run ended there.
    bool stopped() const { return stop_ != 0; }

private:
    pc::Host& inner_;
    const Replay* playback_;
    bool catch_signals_;
    std::optional<KeyFeed> feed_;
    bool name_given_ = false;
    bool in_game_ = false;
    int stop_ = 0;
    std::string name_;
};

}  // namespace replay
