/*
 * Plays one whole game in the window, either to record it or to check it against a recording as it
 * is shown. Both ways take the same path: stop signals, the terminal console, the window, a
 * LiveHost around it, then run_game with a call after every frame. Recording gathers the frame
 * hashes and, once the game is over, joins them with the name and the run's end, writes the file
 * and plays it back headless as a proof. Playing back hashes the frames as they come and notes the
 * first that differs.
 */
#include "live.hpp"

#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "frontend/sdl/sdl_host.hpp"
#include "frontend/signals.hpp"
#include "frontend/terminal/terminal_console.hpp"
#include "live_host.hpp"
#include "runner.hpp"
#include "state.hpp"

namespace replay {

namespace {

// Two draws fill the high and the low 32 bits, and the clock is mixed in, so the seed still
// changes between runs where random_device repeats itself.
std::uint64_t fresh_seed() {
    std::random_device rd;
    const auto now =
        static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    return (static_cast<std::uint64_t>(rd()) << 32 ^ rd()) ^ now;
}

// The game window; null, after one line on standard error saying why, when none can be had.
std::unique_ptr<pc::Host> open_window(frontend::TerminalConsole& console) {
    std::string error;
    std::unique_ptr<pc::Host> window = frontend::make_sdl_host(console, error);
    if (!window) {
        console.restore();
        std::fprintf(stderr, "downfire-replay: %s\n", error.c_str());
    }
    return window;
}

}  // namespace

int record_in_window(const std::filesystem::path& file,
                     const std::optional<std::vector<std::uint8_t>>& initial_highscores) {
    frontend::install_stop_signals();
    frontend::TerminalConsole console;
    std::unique_ptr<pc::Host> window = open_window(console);
    if (!window) return 1;
    std::string error;
    LiveHost host(*window, nullptr);
    GameSetup setup;
    setup.library_dir = executable_dir();
    setup.seed = fresh_seed();
    setup.initial_highscores = initial_highscores;
    // Without this GameEnd::keys stays empty and the recording would hold no input to play back.
    setup.log_keys = true;
    std::vector<FrameHash> frames;
    const GameEnd end = run_game(setup, host, record_frames(frames));
    // The host still refers to the window after this, so from here on only name() and stopped(),
    // which read its own fields, may be called on it.
    window.reset();
    console.restore();
    if (!end.message.empty()) std::fprintf(stderr, "%s\n", end.message.c_str());
    // LiveHost keeps only a line that is not empty, so this also holds when input ended first. A
    // game that ended with code 0 still gives 1 here, as no file was written.
    if (host.name().empty()) {
        std::fprintf(stderr,
                     "downfire-replay: %s: nothing recorded, the game ended before a "
                     "name was given\n",
                     file.c_str());
        return end.exit_code != 0 ? end.exit_code : 1;
    }
    const Replay r = make_replay(setup, host.name(), std::move(frames), end, host.stopped());
    if (!write_replay(file, r, error)) {
        std::fprintf(stderr, "downfire-replay: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s: recorded %zu frames and %zu key bytes (seed %llu, exit code %d)\n",
                file.c_str(), r.frames.size(), r.keys.size(),
                static_cast<unsigned long long>(r.seed), r.exit_code);
    // A recording that does not play back the same is of no use: say so at once.
    const CheckResult c = check_replay(r, setup.library_dir);
    std::printf("%s: check: %s\n", file.c_str(), c.message.c_str());
    return c.identical ? 0 : 1;
}

int play_in_window(const std::filesystem::path& file, const Replay& r) {
    frontend::install_stop_signals();
    frontend::TerminalConsole console;
    std::unique_ptr<pc::Host> window = open_window(console);
    if (!window) return 1;
    LiveHost host(*window, &r);
    const std::filesystem::path dir = executable_dir();
    const bool pictures = library_digest(dir) == r.library_digest;
    std::uint64_t first_bad = 0;
    // Frames count from 1, so frame f is compared with r.frames[f - 1]; the size test must come
    // first, as it guards that index. Once first_bad is set, later frames are no longer hashed,
    // but the game goes on.
    const GameEnd end = run_game(setup_for(r, dir), host, [&](pc::Machine& m, std::uint64_t f) {
        if (first_bad != 0) return;
        if (f > r.frames.size() || state_hash(m) != r.frames[f - 1].state ||
            (pictures && picture_hash(m) != r.frames[f - 1].picture))
            first_bad = f;
    });
    window.reset();
    console.restore();
    if (!end.message.empty()) std::fprintf(stderr, "%s\n", end.message.c_str());
    if (first_bad != 0) {
        std::printf("%s: the playback parted from the recording at frame %llu\n", file.c_str(),
                    static_cast<unsigned long long>(first_bad));
        return 1;
    }
    // Reached only when every frame played matched, so an early stop, such as a closed window,
    // counts as success.
    if (end.frames < r.frames.size()) {
        std::printf("%s: stopped at frame %llu of %zu\n", file.c_str(),
                    static_cast<unsigned long long>(end.frames), r.frames.size());
        return 0;
    }
    std::printf("%s: played %llu frames as recorded\n", file.c_str(),
                static_cast<unsigned long long>(end.frames));
    return 0;
}

}  // namespace replay
