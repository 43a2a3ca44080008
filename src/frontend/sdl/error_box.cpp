#include "frontend/sdl/error_box.hpp"

#include <SDL.h>
#include <unistd.h>

namespace frontend::sdl {

bool error_unseen() {
    return ::isatty(STDERR_FILENO) == 0;
}

bool show_error_box(const std::string& text) {
    return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Downfire", text.c_str(), nullptr) == 0;
}

}  // namespace frontend::sdl
