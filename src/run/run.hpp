// SPDX-License-Identifier: MIT
// One run of the program: a fresh emulated PC on a host, the program's globals at their start,
// a frame observer, and the directory the program's files are taken from. The game, the tools,
// the tests, the fuzzers and the benchmarks all start the program through it. One run at a time
// (the program reaches its PC through one global, as the original reached the one real PC).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "pc/machine.hpp"

namespace downfire {

struct RunOptions {
    // Where the program's files are (the sprite libraries, HIGHSCOR.E); empty: the current
    // directory of the process.
    std::filesystem::path root;
    // What the clock gives the random generator when the program seeds it: a fixed value makes
    // the run repeatable; none reads the real clock.
    std::optional<std::uint64_t> clock_seed;
};

class Run {
public:
    // Makes the machine the program's and puts every global of the program back to its start.
    Run(pc::Host& host, RunOptions options = {});
    ~Run();
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    pc::Machine& machine() { return machine_; }

    // Called at the end of every page flip with the frame's number (from 1).
    using FrameObserver = std::function<void(pc::Machine& m, std::uint64_t frame)>;
    void observe_frames(FrameObserver f) { observer_ = std::move(f); }

    // Runs the whole program once, the exit chain after it however it ended, then lets the
    // host show the final text screen and close. Returns the exit code.
    int run();
    int exit_code() const { return exit_code_; }
    // The runtime error line, if the program stopped with one.
    const std::string& message() const { return message_; }
    std::uint64_t frames() const { return frames_; }

private:
    static void after_frame();

    pc::Host& host_;
    pc::Machine machine_;
    FrameObserver observer_;
    std::uint64_t frames_ = 0;
    int exit_code_ = 0;
    std::string message_;
};

}  // namespace downfire
