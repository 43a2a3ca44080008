// downfire: the game. The name is typed in the terminal, the game plays in a window.
#include <cstdio>
#include <string>

#include "frontend/sdl/sdl_host.hpp"
#include "frontend/terminal/terminal_console.hpp"
#include "game/game.hpp"
#include "pc/machine.hpp"

int main() {
    pc::install_signal_handlers();
    frontend::TerminalConsole console;
    std::string error;
    std::unique_ptr<pc::Host> host = frontend::make_sdl_host(console, error);
    if (!host) {
        console.restore();
        std::fprintf(stderr, "downfire: %s\n", error.c_str());
        return 1;
    }
    pc::Machine machine(*host);
    pc::set_machine(&machine);
    std::string message;
    const int code = RunProgram(&message);
    host->shutdown(machine);
    console.restore();
    if (!message.empty()) std::fprintf(stderr, "%s\n", message.c_str());
    pc::set_machine(nullptr);
    return code;
}
