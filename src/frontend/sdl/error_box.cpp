#include "frontend/sdl/error_box.hpp"

#include <SDL.h>
#include <unistd.h>

#include <cstdlib>

#include "frontend/sdl/display_start.hpp"

namespace frontend::sdl {

namespace {

bool named(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

}  // namespace

bool error_unseen() {
    return ::isatty(STDERR_FILENO) == 0 && (named("DISPLAY") || named("WAYLAND_DISPLAY"));
}

bool show_error_box(const std::string& text) {
    // The line is on standard error already: what the display's libraries say of a display that
    // refuses the box too (Xlib's "Authorization required, ...") is not said again.
    StderrCatch quiet;
    return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Downfire", text.c_str(), nullptr) == 0;
}

}  // namespace frontend::sdl
