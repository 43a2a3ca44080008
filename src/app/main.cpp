// downfire: the game. The name is typed in the terminal, the game plays in a window. The game's
// files are those of the current directory.
#include <cstdio>
#include <string>

#include "frontend/sdl/sdl_host.hpp"
#include "frontend/signals.hpp"
#include "frontend/terminal/terminal_console.hpp"
#include "run/run.hpp"

int main() {
    frontend::install_stop_signals();
    frontend::TerminalConsole console;
    std::string error;
    std::unique_ptr<pc::Host> host = frontend::make_sdl_host(console, error);
    if (!host) {
        console.restore();
        std::fprintf(stderr, "downfire: %s\n", error.c_str());
        return 1;
    }
    int code = 0;
    {
        downfire::Run run(*host);
        code = run.run();
        console.restore();
        if (!run.message().empty()) std::fprintf(stderr, "%s\n", run.message().c_str());
    }
    return code;
}
