// The headless frontend: a virtual clock, key bytes scripted by frame (retrace count), console
// lines given in advance, and the screens handed to a callback on request. A noted signal
// (frontend/signals.hpp) stops the run as in every other host.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pc/host.hpp"

namespace frontend {

class HeadlessHost : public pc::Host {
public:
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
    void request_stop(int code) { stop_code_ = code; }

    // A screen as 8-bit RGB, and as a PNG file.
    static void capture_rgb(const pc::Screen& s, std::vector<std::uint8_t>& rgb, int& w, int& h);
    static bool capture_png(const pc::Screen& s, const std::string& path, std::string& error);

    std::uint64_t last_scripted_retrace() const {
        return keys_.empty() ? 0 : keys_.rbegin()->first;
    }

private:
    std::map<std::uint64_t, std::vector<std::uint8_t>> keys_;
    std::deque<std::string> lines_;
    std::uint64_t retrace_ = 0;
    std::uint64_t limit_ = 0;
    int limit_code_ = 3;
    int stop_code_ = 0;
};

}  // namespace frontend
