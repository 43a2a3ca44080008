// SPDX-License-Identifier: MIT
// The game window: SDL2 video, keyboard and game controllers behind the emulated PC.
#pragma once

#include <memory>
#include <string>

#include "frontend/common/settings.hpp"
#include "frontend/terminal/terminal_console.hpp"
#include "pc/machine.hpp"

namespace frontend {

// How the window starts, and where its settings are kept.
struct WindowSetup {
    Settings settings;
    std::string settings_path;  // empty: changes of the settings are not written
};

// Opens SDL's video and input; the window itself opens at the first switch to a graphics mode
// (or at once, for the text screen, when the console has no terminal and no pipe). Returns null
// and sets `error` when no display can be had.
std::unique_ptr<pc::Host> make_sdl_host(TerminalConsole& console, std::string& error,
                                        const WindowSetup& setup = {});

}  // namespace frontend
