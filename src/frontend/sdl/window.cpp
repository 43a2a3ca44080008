// The window thread's window: opening and closing it, drawing its picture, its events, its title
// and the screenshots.
#include <SDL.h>

#include <cmath>
#include <string_view>

#include "frontend/common/text_input.hpp"
#include "frontend/sdl/window_thread.hpp"

namespace frontend::sdl {

bool WindowThread::open_window(std::string& error) {
    SDL_Rect usable{0, 0, 0, 0};
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) usable = {0, 0, 1024, 768};
    // X11 counts real pixels and leaves scaling to the program: follow a dense display there.
    // Elsewhere SDL's window sizes are already in the desktop's scaled units.
    double scale = 1.0;
    float hdpi = 0;
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver && std::string_view(driver) == "x11" &&
        SDL_GetDisplayDPI(0, nullptr, &hdpi, nullptr) == 0 && hdpi >= 144)
        scale = std::floor(hdpi / 96.0 + 0.5);
    const Size s = initial_window_size(usable.w, usable.h, scale);
    window_ = SDL_CreateWindow(kTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, s.w, s.h,
                               SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!window_) {
        error = std::string("cannot open the game window (") + SDL_GetError() + ")";
        return false;
    }
    SDL_SetWindowMinimumSize(window_, 160, 120);
    presenter_ = make_presenter(window_, error);
    if (!presenter_) {
        SDL_DestroyWindow(window_);
        window_ = nullptr;
        return false;
    }
    redraw_ = true;
    return true;
}

void WindowThread::close_window() {
    presenter_.reset();
    if (window_) SDL_DestroyWindow(window_);
    window_ = nullptr;
}

void WindowThread::render() {
    const Drawing d{picture_, dirty_, dirty_all_, scale_mode_, real_, redraw_};
    redraw_ = false;
    if (presenter_->draw(d)) return;
    // The pixels shared with the server cannot be had at this size: SDL's own from now on.
    presenter_ = make_surface_presenter(window_);
    if (!presenter_) {
        mail_.window_failed(
            "cannot draw into the game window (" + std::string(SDL_GetError()) + ")",
            kNoWindowExit);
        return;
    }
    presenter_->draw({picture_, dirty_, dirty_all_, scale_mode_, real_, true});
}

void WindowThread::handle(const SDL_Event& ev) {
    switch (ev.type) {
        case SDL_QUIT:
            mail_.request_stop(kWindowClosedExit);
            break;
        case SDL_WINDOWEVENT:
            window_event(ev.window);
            break;
        case SDL_KEYDOWN:
            key_down(ev.key);
            break;
        case SDL_KEYUP:
            key_up(ev.key);
            break;
        case SDL_TEXTINPUT: {
            std::string bytes;
            utf8_to_cp437(ev.text.text, bytes);
            typed(bytes);
            break;
        }
        case SDL_CONTROLLERDEVICEADDED:
            pad_added(ev.cdevice.which);
            break;
        case SDL_CONTROLLERDEVICEREMOVED:
            pad_removed(ev.cdevice.which);
            break;
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP:
            pad_button(ev.cbutton, ev.type == SDL_CONTROLLERBUTTONDOWN);
            break;
        case SDL_CONTROLLERAXISMOTION:
            pad_axis(ev.caxis);
            break;
        case SDL_RENDER_DEVICE_RESET:
            if (presenter_) presenter_->device_reset();
            redraw_ = true;
            break;
        case SDL_RENDER_TARGETS_RESET:
            redraw_ = true;
            break;
        default:
            break;
    }
}

void WindowThread::window_event(const SDL_WindowEvent& w) {
    switch (w.event) {
        case SDL_WINDOWEVENT_CLOSE:
            mail_.request_stop(kWindowClosedExit);
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            // No key may stay down in the game while another window has the keyboard.
            held_.release_all(~0u, key_bytes_);
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_MOVED:
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_DISPLAY_CHANGED:
            size_may_change();
            break;
        default:
            redraw_ = true;  // exposed
            break;
    }
}

void WindowThread::flash_title(const std::string& text) {
    if (!window_) return;
    SDL_SetWindowTitle(window_, (std::string(kTitle) + " - " + text).c_str());
    title_until_ = Clock::now() + std::chrono::seconds(3);
    title_flashed_ = true;
}

void WindowThread::screenshot() {
    if (picture_.px.empty()) return;
    if (!shots_)
        shots_ = std::make_unique<ShotWriter>(
            ".", [this](std::string title) { mail_.tell_shot(std::move(title)); });
    if (!shots_->take(picture_))
        flash_title("no screenshot: the last ones are still being written");
}

}  // namespace frontend::sdl
