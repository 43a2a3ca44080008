// A failure shown to a player who has no terminal (a game started from the desktop's menu): a
// small window of SDL's own, which needs no window manager and none of the game's windows.
#pragma once

#include <string>

namespace frontend::sdl {

// True when standard error reaches no terminal, so that a line written there is seen by nobody,
// and a display is named (DISPLAY, WAYLAND_DISPLAY) to show it on instead. Without one, nothing
// is tried, so nothing but the line itself reaches standard error.
bool error_unseen();

// Shows `text` in a message box titled "Downfire" and waits for the player to close it. False
// when there is no display to show it on.
bool show_error_box(const std::string& text);

}  // namespace frontend::sdl
