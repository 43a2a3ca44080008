// downfire: the game. The name is typed in the terminal, the game plays in a window. The game's
// files are those of the current directory; the window's settings are the player's own.
//
// `downfire --version` prints the version. `downfire --show-error TEXT` shows TEXT in a message
// box and ends with exit code 1: the launcher's way of telling a player who started it from the
// desktop's menu why it stopped.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/common/settings.hpp"
#include "frontend/sdl/error_box.hpp"
#include "frontend/sdl/sdl_host.hpp"
#include "frontend/signals.hpp"
#include "frontend/streams.hpp"
#include "frontend/terminal/terminal_console.hpp"
#include "run/run.hpp"

namespace {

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
