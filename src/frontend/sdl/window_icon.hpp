// The window's own icon (what a dock or a task bar shows beside the window's class): the
// desktop's icon, drawn from SPSHIP.WAD of the current directory.
#pragma once

struct SDL_Window;

namespace frontend::sdl {

// Sets the icon of `window`; without a ship to draw it from, the window keeps the system's.
void set_window_icon(SDL_Window* window);

}  // namespace frontend::sdl
