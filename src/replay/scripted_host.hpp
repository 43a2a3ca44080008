// The scripted host: a virtual clock, key bytes handed over at given retraces, console lines given
// in advance, and the screens handed to a callback on request. Built from a recording, it feeds
// the recorded keys and name back, stops a run that was stopped (a closed window, a signal) at the
// same retrace with the same code, and stops a run that goes on past the recorded end one retrace
// later. A signal noted (frontend/signals.hpp) after the host was made stops the run as in every
// other host; one noted before is its maker's, who chose to go on.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "frontend/signals.hpp"
#include "pc/host.hpp"
#include "replay/format.hpp"

namespace replay {

class ScriptedHost : public pc::Host {
public:
    ScriptedHost() = default;
    // The recording's keys (held by `r`, which must outlive the host), name and end.
    explicit ScriptedHost(const Replay& r);

    // Key bytes to hand to the keyboard controller at the given retrace.
    void script_keys(std::uint64_t retrace, std::vector<std::uint8_t> bytes);
    // Lines that the console reads, in order; once they run out the console is at its end.
    void script_line(std::string line) { lines_.push_back(std::move(line)); }
    // Ends the program with `code` once this many retraces have passed (0: never).
    void set_retrace_limit(std::uint64_t limit, int code = 3) {
        limit_ = limit;
        limit_code_ = code;
    }
    // Called at every retrace after the latch, with its number.
    std::function<void(std::uint64_t retrace)> on_retrace;
    // When set, every screen shown (at every retrace) is handed to it.
    std::function<void(const pc::Screen&)> on_present;

    void retrace(std::uint64_t n) override;
    bool wants_screens() const override { return static_cast<bool>(on_present); }
    void present(const pc::Screen& s) override { on_present(s); }
    void poll_input(pc::KeyBytes& keys) override;
    std::optional<std::string> read_line(pc::LineInput& line) override;
    int stop_requested() override;
    // Ends the program with `code` at its next wait point.
    void request_stop(int code) { stop_code_ = code; }
    // The run went on past the recorded end and was stopped for it.
    bool overran() const { return overran_; }
    // A stop was answered: the host, not the program, ended the run.
    bool ended_the_run() const { return ended_; }

private:
    struct End {
        std::uint64_t retrace;
        bool stopped;  // the recorded run was ended by its host there
        int code;
    };
    std::map<std::uint64_t, std::vector<std::uint8_t>> scripted_;
    std::span<const KeyEvent> recorded_;  // in the order they arrived
    std::size_t next_recorded_ = 0;
    std::optional<End> end_;
    std::deque<std::string> lines_;
    std::uint64_t retrace_ = 0;
    std::uint64_t limit_ = 0;
    int limit_code_ = 3;
    int stop_code_ = 0;
    bool overran_ = false;
    bool ended_ = false;
    bool watch_signals_ = !frontend::stop_noted();
};

}  // namespace replay
