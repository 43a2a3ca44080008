#include "frontend/sdl/x11.hpp"

#include <cstdlib>
#include <string_view>

// Last: Xlib's macros (None, Bool, Status) would rewrite the names above.
#include <SDL_syswm.h>
#if defined(DOWNFIRE_X11) && defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xlib.h>
#define DOWNFIRE_HAVE_XLIB 1
#endif

namespace frontend::sdl {

#ifdef DOWNFIRE_HAVE_XLIB

namespace {

void (*g_lost)() = nullptr;

int on_io_error(Display*) {
    if (g_lost) g_lost();
    return 0;
}

bool x11_info(SDL_Window* window, SDL_SysWMinfo& info) {
    SDL_VERSION(&info.version);
    return window && SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11;
}

}  // namespace

void x11_on_display_lost(void (*lost)()) {
    g_lost = lost;
    XSetIOErrorHandler(on_io_error);
}

bool x11_window_size(SDL_Window* window, Size& s) {
    SDL_SysWMinfo info;
    if (!x11_info(window, info)) return false;
    ::Window root = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    if (!XGetGeometry(info.info.x11.display, info.info.x11.window, &root, &x, &y, &w, &h, &border,
                      &depth) ||
        w == 0 || h == 0)
        return false;
    s = {static_cast<int>(w), static_cast<int>(h)};
    return true;
}

Gpu x11_gpu(SDL_Window* window) {
    SDL_SysWMinfo info;
    if (!x11_info(window, info)) return Gpu::Unknown;
    const char* soft = std::getenv("LIBGL_ALWAYS_SOFTWARE");
    if (soft && *soft && std::string_view(soft) != "0") return Gpu::SoftwareOnly;
    for (const char* ext : {"DRI3", "DRI2", "NV-GLX"}) {
        int opcode = 0, event = 0, error = 0;
        if (XQueryExtension(info.info.x11.display, ext, &opcode, &event, &error))
            return Gpu::Possible;
    }
    return Gpu::SoftwareOnly;
}

int x11_connection_fd(SDL_Window* window) {
    SDL_SysWMinfo info;
    if (!x11_info(window, info)) return -1;
    return ConnectionNumber(info.info.x11.display);
}

bool x11_events_read(SDL_Window* window) {
    SDL_SysWMinfo info;
    if (!x11_info(window, info)) return false;
    return XEventsQueued(info.info.x11.display, QueuedAlready) > 0;
}

#else

void x11_on_display_lost(void (*)()) {}
int x11_connection_fd(SDL_Window*) {
    return -1;
}
bool x11_events_read(SDL_Window*) {
    return false;
}
bool x11_window_size(SDL_Window*, Size&) {
    return false;
}
Gpu x11_gpu(SDL_Window*) {
    return Gpu::Unknown;
}

#endif

}  // namespace frontend::sdl
