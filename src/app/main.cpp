// downfire: the game. The name is typed in the terminal, the game plays in a window. The game's
// files are those of the current directory.
//
// `downfire --version` prints the version. `downfire --show-error TEXT` shows TEXT in a message
// box and ends with exit code 1: the launcher's way of telling a player who started it from the
// desktop's menu why it stopped.
#include <unistd.h>

#include <string>
#include <string_view>

#include "frontend/sdl/error_box.hpp"
#include "frontend/sdl/sdl_host.hpp"
#include "frontend/signals.hpp"
#include "frontend/streams.hpp"
#include "frontend/terminal/terminal_console.hpp"
#include "run/run.hpp"

namespace {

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
    frontend::TerminalConsole console;
    std::string error;
    std::unique_ptr<pc::Host> host = frontend::make_sdl_host(console, error);
    if (!host) {
        console.restore();
        return fail("downfire: " + error);
    }
    int code = 0;
    {
        downfire::Run run(*host);
        code = run.run();
        console.restore();
        if (!run.message().empty()) frontend::print_error(run.message());
    }
    return code;
}
