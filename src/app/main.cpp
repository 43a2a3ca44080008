// downfire: the game. The name is typed in the terminal, the game plays in a window. The game's
// files are those of the current directory.
#include <string>

#include "frontend/sdl/sdl_host.hpp"
#include "frontend/signals.hpp"
#include "frontend/streams.hpp"
#include "frontend/terminal/terminal_console.hpp"
#include "run/run.hpp"

int main() {
    // First of all: before the display's connection or any file could become standard output.
    frontend::open_standard_streams();
    frontend::install_stop_signals();
    frontend::TerminalConsole console;
    std::string error;
    std::unique_ptr<pc::Host> host = frontend::make_sdl_host(console, error);
    if (!host) {
        console.restore();
        frontend::print_error("downfire: " + error);
        return 1;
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
