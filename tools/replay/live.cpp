/*
 * Records a game in the window or plays a recording back there, and turns the outcome into an exit
 * code. Both ways install the stop signals first, then make the console and the window that is
 * built on it, and give up with 1 when there is no window. After the game the window goes before
 * the console is restored, and only then are the results printed. A new recording is written first
 * and checked afterwards.
 */
#include "live.hpp"

#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "frontend/sdl/sdl_host.hpp"
#include "frontend/signals.hpp"
#include "frontend/terminal/terminal_console.hpp"
#include "replay/session.hpp"
#include "viewer_host.hpp"

namespace replay {

namespace {

std::uint64_t fresh_seed() {
    std::random_device rd;
    const auto now =
        static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    // The shift binds tighter than ^, so one draw fills the upper 32 bits and the other the lower
    // 32; the clock is then mixed into the whole.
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
    GameSetup setup;
    setup.library_dir = executable_dir();
    setup.seed = fresh_seed();
    setup.initial_highscores = initial_highscores;
    const Recorded rec = record(setup, *window);
    // The window was made with a reference to the console, so it has to go first; the lines below
    // then reach a restored terminal.
    window.reset();
    console.restore();
    if (!rec.end.message.empty()) std::fprintf(stderr, "%s\n", rec.end.message.c_str());
    if (!rec.replay) {
        std::fprintf(stderr,
                     "downfire-replay: %s: nothing recorded, the game ended before a "
                     "name was given\n",
                     file.c_str());
        // The game's own failure code is passed on; a game that ended with 0 still gives 1, since
        // no file was written.
        return rec.end.exit_code != 0 ? rec.end.exit_code : 1;
    }
    const Replay& r = *rec.replay;
    std::string error;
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
    // A recording that fails the check stays on disk; only the message and the exit code tell.
    return c.identical ? 0 : 1;
}

int play_in_window(const std::filesystem::path& file, const Replay& r) {
    frontend::install_stop_signals();
    frontend::TerminalConsole console;
    std::unique_ptr<pc::Host> window = open_window(console);
    if (!window) return 1;
    ViewerHost viewer(*window);  // Space, ., Right, 1 2 4 8 0: as on the web page
    const Playback p = play_back(r, executable_dir(), viewer);
    window.reset();
    console.restore();
    if (!p.end.message.empty()) std::fprintf(stderr, "%s\n", p.end.message.c_str());
    std::printf("%s: %s\n", file.c_str(), p.message.c_str());
    return p.first_bad != 0 ? 1 : 0;
}

}  // namespace replay
