// SPDX-License-Identifier: MIT
// The window thread's window: opening and closing it, drawing its picture, its events, its title
// and the screenshots.
#include <SDL.h>

#include <cmath>
#include <string_view>

#include "frontend/common/text_input.hpp"
#include "frontend/sdl/window_icon.hpp"
#include "frontend/sdl/window_thread.hpp"
#include "frontend/streams.hpp"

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
    presenter_ = make_presenter(window_, error);
    if (!presenter_) {
        SDL_DestroyWindow(window_);
        window_ = nullptr;
        return false;
    }
    redraw_ = true;
    show_title();
    if (settings_.fullscreen && !fullscreen_) {
        toggle_fullscreen();
    }
    return true;
}

void WindowThread::close_window() {
    presenter_.reset();
    if (window_) SDL_DestroyWindow(window_);
    window_ = nullptr;
    dressed_ = false;
    elsewhere_readied_ = false;
}

void WindowThread::render() {
    const Picture* shown = &picture_;
    if (overlay_ != Overlay::none && !picture_.px.empty()) {
        // Drawn over a copy: screenshots and the next picture's changes are the game's alone.
        composed_.w = picture_.w;
        composed_.h = picture_.h;
        composed_.px = picture_.px;
        draw_overlay(overlay_, composed_.px.data(), composed_.w, composed_.h);
        dirty_all_ = true;
        shown = &composed_;
    }
    const Drawing d{*shown, dirty_, dirty_all_, scale_mode_, real_, redraw_};
    redraw_ = false;
    const bool drawn = presenter_->draw(d);
    if (!dressed_) {
        // Only once the first picture is on its way: none of them holds it back.
        dressed_ = true;
        SDL_SetWindowMinimumSize(window_, 160, 120);
        set_window_icon(window_);
    } else if (!elsewhere_readied_) {
        // At the next picture: its connection's start does not stand before the first one in
        // the X server.
        elsewhere_readied_ = true;
        presenter_->ready_elsewhere();
    }
    if (drawn) return;
    // The pixels shared with the server cannot be had at this size: SDL's own from now on.
    presenter_ = make_surface_presenter(window_);
    if (!presenter_) {
        mail_.window_failed(
            "cannot draw into the game window (" + std::string(SDL_GetError()) + ")",
            kNoWindowExit);
        return;
    }
    presenter_->draw({*shown, dirty_, dirty_all_, scale_mode_, real_, true});
}

void WindowThread::hold(Overlay o) {
    if (o == overlay_) return;
    // No key stays down in the game while it stands still: what is held goes up first.
    if (overlay_ == Overlay::none) held_.release_all(~0u, key_bytes_);
    overlay_ = o;
    mail_.set_paused(o != Overlay::none);
    dirty_all_ = true;
    redraw_ = true;
    update_cursor();
}

void WindowThread::show_title() {
    if (!window_) return;
    // While the name is typed into the window, the title tells where the keys are.
    SDL_SetWindowTitle(window_,
                       text_input_on_ ? (std::string(kTitle) + " - F1: help").c_str() : kTitle);
}

void WindowThread::update_cursor() {
    // Hidden over the picture in play; shown over the text screen and while the game is held.
    const bool hide = window_ && overlay_ == Overlay::none && front_.indexed;
    if (hide == cursor_hidden_) return;
    cursor_hidden_ = hide;
    SDL_ShowCursor(hide ? SDL_DISABLE : SDL_ENABLE);
}

void WindowThread::save_settings() {
    if (settings_path_.empty()) return;
    std::string error;
    if (write_settings(settings_path_, settings_, error) || settings_unsaved_told_) return;
    settings_unsaved_told_ = true;  // once a run
    print_error("downfire: the settings are not kept: " + error);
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
            // No key may stay down in the game while another window has the keyboard; in play,
            // the game waits for the player to come back.
            held_.release_all(~0u, key_bytes_);
            if (settings_.pause_on_focus_loss && front_.indexed && overlay_ == Overlay::none)
                hold(Overlay::paused);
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
