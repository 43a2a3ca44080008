// What SDL does not say about a window on X11, asked of the X server itself. Off X11 (or built
// without Xlib) nothing is known.
#pragma once

#include <SDL.h>

#include "frontend/common/layout.hpp"

namespace frontend::sdl {

// From now on a broken connection to the X server calls `lost` (on the thread that found it)
// instead of Xlib's own message and exit. `lost` must never return: Xlib ends the program when
// it does, and nothing of that display may be used again.
void x11_on_display_lost(void (*lost)());

// The window's size as the X server has it; false when unknown.
bool x11_window_size(SDL_Window* window, Size& s);

enum class Gpu {
    Unknown,       // not on X11: only trying OpenGL tells
    SoftwareOnly,  // OpenGL here can only be a software rasterizer
    Possible,      // the X server offers graphics hardware to OpenGL
};

// Whether OpenGL on the window's X server may draw on graphics hardware: only where the server
// offers direct rendering (DRI3 or DRI2) or NVIDIA's own GLX. Elsewhere (Xvfb, Xvnc, a remote
// display) Mesa can only draw on the processor, and loading it costs more than the game.
// LIBGL_ALWAYS_SOFTWARE asks for the software rasterizer everywhere.
Gpu x11_gpu(SDL_Window* window);

// The file descriptor of the window's connection to the X server; -1 off X11.
int x11_connection_fd(SDL_Window* window);
// Whether Xlib holds events that it has read from the connection but not yet handed to SDL (so
// that the connection shows nothing more to read).
bool x11_events_read(SDL_Window* window);

}  // namespace frontend::sdl
