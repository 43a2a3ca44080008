// The headless frontend: a virtual clock, key bytes scripted by frame (retrace count), console
// lines given in advance, and the displayed picture captured on request.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pc/machine.hpp"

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
    // Called at every retrace after the latch (for captures and frame checks).
    std::function<void(pc::Machine&)> on_retrace;

    void retrace(pc::Machine& m) override;
    void poll_input(pc::Machine& m) override;
    std::optional<std::string> read_line(pc::Machine& m) override;
    int stop_requested() override { return stop_code_; }
    void request_stop(int code) { stop_code_ = code; }

    // The displayed picture as 8-bit RGB through the DAC, and as a PNG file.
    static void capture_rgb(pc::Machine& m, std::vector<std::uint8_t>& rgb, int& w, int& h);
    static bool capture_png(pc::Machine& m, const std::string& path, std::string& error);

    std::uint64_t last_scripted_retrace() const {
        return keys_.empty() ? 0 : keys_.rbegin()->first;
    }

private:
    std::map<std::uint64_t, std::vector<std::uint8_t>> keys_;
    std::deque<std::string> lines_;
    std::uint64_t limit_ = 0;
    int limit_code_ = 3;
    int stop_code_ = 0;
};

}  // namespace frontend
