// downfire: the game. The name is typed in the terminal, the game plays in a window. The game's
// files are those of the current directory, its run directory.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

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
    std::string line = "downfire: no sprite library (" + std::string(kLibraries[0]) +
                       " and the others) in " + dir.string() +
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

}  // namespace

int main() {
    // First of all: before the display's connection or any file could become standard output.
    frontend::open_standard_streams();
    frontend::install_stop_signals();
    frontend::TerminalConsole console;
    std::error_code ec;
    std::string warning = missing_libraries_line(std::filesystem::current_path(ec), exe_dir());
    // On the terminal the console draws on, the line would be drawn over: it comes at the end.
    if (!(console.mode() == frontend::TerminalConsole::Mode::Terminal && isatty(2))) {
        if (!warning.empty()) frontend::print_error(warning);
        warning.clear();
    }
    std::string error;
    std::unique_ptr<pc::Host> host = frontend::make_sdl_host(console, error);
    if (!host) {
        console.restore();
        if (!warning.empty()) frontend::print_error(warning);
        frontend::print_error("downfire: " + error);
        return 1;
    }
    int code = 0;
    {
        downfire::Run run(*host);
        code = run.run();
        console.restore();
        if (!warning.empty()) frontend::print_error(warning);
        if (!run.message().empty()) frontend::print_error(run.message());
    }
    return code;
}
