// downfire: the game. The name is typed in the terminal, the game plays in a window. The game's
// files are those of the current directory, its run directory; the window's settings are the
// player's own.
//
// `downfire --version` prints the version. `downfire --show-error TEXT` shows TEXT in a message
// box and ends with exit code 1: the launcher's way of telling a player who started it from the
// desktop's menu why it stopped.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "frontend/common/settings.hpp"
#include "frontend/sdl/error_box.hpp"
#include "frontend/sdl/sdl_host.hpp"
#include "frontend/signals.hpp"
#include "frontend/streams.hpp"
#include "frontend/terminal/terminal_console.hpp"
#include "run/run.hpp"

namespace {

constexpr const char* kLibraries[] = {"ALIENS.WAD",  "BACK.WAD",     "SCORE.WAD",
                                      "SPBONUS.WAD", "SPBULL.WAD",   "SPEXPL.WAD",
                                      "SPPOWER.WAD", "SPSCENAR.WAD", "SPSHIP.WAD"};

bool holds_any(const std::filesystem::path& dir) {
    std::error_code ec;
    for (const char* name : kLibraries)
        if (std::filesystem::exists(dir / name, ec)) return true;
    return false;
}

// One line for a player whose directory `dir` holds none of the sprite libraries, saying how to
// start the game in its run directory (`exe_dir`, the program's own directory, when that holds
// them); empty when `dir` holds any of them.
std::string missing_libraries_line(const std::filesystem::path& dir,
                                   const std::filesystem::path& exe_dir) {
    if (holds_any(dir)) return {};
    std::string line = "no sprite library (" + std::string(kLibraries[0]) + " and the others) in " +
                       dir.string() +
                       ": the game plays without them; start it in its run directory";
    if (!exe_dir.empty() && exe_dir != dir && holds_any(exe_dir)) {
        line += ", as in: cd " + exe_dir.string() + " && ./downfire";
    } else {
        line += ", the directory that holds them";
    }
    return line;
}

// The program's own directory; empty when it is not known.
std::filesystem::path exe_dir() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path{} : exe.parent_path();
}

// The window's settings, with the command line's word over the file's; what was wrong with the
// file goes to `warnings`. False for an option that is none of the window's.
bool window_setup(int argc, char** argv, frontend::WindowSetup& setup,
                  std::vector<std::string>& warnings) {
    setup.settings_path =
        frontend::settings_path(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    setup.settings = frontend::read_settings(setup.settings_path, warnings);
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--fullscreen" || a == "--window") {
            setup.settings.fullscreen = a == "--fullscreen";
        } else {
            frontend::print_error("downfire: unknown option " + std::string(a) +
                                  " (the options are --fullscreen and --window)");
            return false;
        }
    }
    return true;
}

// A failure before the game's window is up: on standard error, and in a message box too when
// standard error reaches no terminal.
int fail(const std::string& line) {
    frontend::print_error(line);
    if (frontend::sdl::error_unseen()) frontend::sdl::show_error_box(line);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // First of all: before the display's connection or any file could become standard output.
    frontend::open_standard_streams();
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        frontend::write_all(STDOUT_FILENO, "downfire " DOWNFIRE_VERSION "\n");
        return 0;
    }
    if (argc == 3 && std::string_view(argv[1]) == "--show-error") {
        frontend::sdl::show_error_box(argv[2]);
        return 1;
    }
    frontend::install_stop_signals();
    frontend::WindowSetup setup;
    std::vector<std::string> warnings;
    if (!window_setup(argc, argv, setup, warnings)) return 2;
    // Told once the terminal is back: the text screen would cover them.
    const auto warn = [&warnings] {
        for (const std::string& w : warnings) frontend::print_error("downfire: " + w);
    };
    frontend::TerminalConsole console;
    std::error_code ec;
    const std::string missing =
        missing_libraries_line(std::filesystem::current_path(ec), exe_dir());
    if (!missing.empty()) {
        // On the terminal the console draws on, the line would be drawn over: it comes at the
        // end with the others.
        if (console.mode() == frontend::TerminalConsole::Mode::Terminal && isatty(2)) {
            warnings.push_back(missing);
        } else {
            frontend::print_error("downfire: " + missing);
        }
    }
    std::string error;
    std::unique_ptr<pc::Host> host = frontend::make_sdl_host(console, error, setup);
    if (!host) {
        console.restore();
        warn();
        // A stop while the display did not answer ends the game as the stop does.
        if (const int stopped = frontend::signal_stop_code()) return stopped;
        return fail("downfire: " + error);
    }
    int code = 0;
    {
        downfire::Run run(*host);
        code = run.run();
        console.restore();
        warn();
        if (!run.message().empty()) frontend::print_error(run.message());
    }
    return code;
}
