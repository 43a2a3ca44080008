// SPDX-License-Identifier: MIT
// Fullscreen, and the window's size as the display really has it.
//
// SDL takes a fullscreen request as done: it lays the window out for the whole display at once
// and waits for the window manager to carry it out. With no window manager (or one that refuses
// or does half of it) the window keeps its size, and everything drawn for the size asked for is
// cropped; leaving fullscreen then leaves SDL with the wrong size as well. So after every change
// (a toggle, a size, a move, another display) the window's real size is read from the display
// for a while, the picture is laid out for it, and where SDL's size stays wrong it is told:
// a refused fullscreen becomes a borderless window over the whole display instead.
#include <SDL.h>

#include <chrono>

#include "frontend/sdl/window_thread.hpp"
#include "frontend/sdl/x11.hpp"

namespace frontend::sdl {

namespace {

// How long the window's size is followed after a change, and how long the window manager has
// to carry a change out before SDL is told what the window really is.
constexpr auto kFollowFor = std::chrono::milliseconds(1500);
constexpr auto kSettle = std::chrono::milliseconds(300);

}  // namespace

bool WindowThread::real_size(Size& s) {
    return x11_window_size(window_, s);
}

void WindowThread::size_may_change() {
    size_following_ = true;
    size_changed_at_ = Clock::now();
    redraw_ = true;
}

void WindowThread::follow_real_size() {
    const auto since = Clock::now() - size_changed_at_;
    Size real;
    if (!real_size(real)) {
        real_ = {};
        size_following_ = false;
        return;
    }
    if (!(real == real_)) {
        real_ = real;
        redraw_ = true;
    }
    int sw = 0, sh = 0;
    SDL_GetWindowSize(window_, &sw, &sh);
    if (real.w == sw && real.h == sh) {
        if (since >= kFollowFor) size_following_ = false;
        return;
    }
    if (since < kSettle) return;  // the window manager may still be at it
    if (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) {
        // Refused, or only half carried out: SDL's fullscreen is given up for a window that
        // covers the display by itself.
        SDL_SetWindowFullscreen(window_, 0);
        cover_display();
    } else {
        SDL_SetWindowSize(window_, real.w, real.h);
    }
    size_may_change();
}

void WindowThread::cover_display() {
    const int display = SDL_GetWindowDisplayIndex(window_);
    SDL_Rect bounds;
    if (SDL_GetDisplayBounds(display < 0 ? 0 : display, &bounds) != 0) return;
    SDL_SetWindowBordered(window_, SDL_FALSE);
    SDL_SetWindowPosition(window_, bounds.x, bounds.y);
    SDL_SetWindowSize(window_, bounds.w, bounds.h);
    own_fullscreen_ = true;
}

void WindowThread::toggle_fullscreen() {
    if (!window_) return;
    fullscreen_ = !fullscreen_;
    if (settings_.fullscreen != fullscreen_) {
        settings_.fullscreen = fullscreen_;
        save_settings();
    }
    if (own_fullscreen_) {
        own_fullscreen_ = false;
        SDL_SetWindowBordered(window_, SDL_TRUE);
        SDL_SetWindowPosition(window_, windowed_.x, windowed_.y);
        SDL_SetWindowSize(window_, windowed_.w, windowed_.h);
    } else if (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) {
        SDL_SetWindowFullscreen(window_, 0);
    } else {
        SDL_GetWindowPosition(window_, &windowed_.x, &windowed_.y);
        Size s;
        if (!real_size(s)) SDL_GetWindowSize(window_, &s.w, &s.h);
        windowed_.w = s.w;
        windowed_.h = s.h;
        SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP);
    }
    size_may_change();
}

}  // namespace frontend::sdl
