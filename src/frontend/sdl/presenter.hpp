// SPDX-License-Identifier: MIT
// How the window thread puts its picture into the window: one implementation per way of drawing.
//
// - Through SDL's renderer: the picture is a texture, scaled by the graphics hardware and
//   presented on the display's vertical sync.
// - On the processor, straight into the window's pixels: where no graphics hardware draws (SDL's
//   software renderer, OpenGL through Mesa's software rasterizers, as under Xvfb), a renderer
//   costs far more than the picture itself. Only the parts that changed are scaled and sent;
//   the pixels are memory shared with the X server (MIT-SHM) where it can be, else SDL's window
//   surface.
#pragma once

#include <SDL.h>

#include <memory>
#include <string>

#include "frontend/common/layout.hpp"
#include "frontend/sdl/picture.hpp"

namespace frontend::sdl {

// What one draw is given.
struct Drawing {
    const Picture& picture;
    // The blocks of the picture changed since the last draw, all of them when `dirty_all`; the
    // presenter clears both once they are drawn.
    Changes& dirty;
    bool& dirty_all;
    ScaleMode mode = ScaleMode::Sharp;
    Size real{};          // the window's size as the display has it (0 x 0: SDL's own is the truth)
    bool redraw = false;  // the whole window, not only what changed (exposed, resized, ...)
};

class Presenter {
public:
    virtual ~Presenter() = default;
    // False: this way of drawing cannot go on in this window, and another one is to be made
    // (make_surface_presenter) and given the whole picture.
    virtual bool draw(const Drawing& d) = 0;
    // The graphics device was reset: what it held is gone.
    virtual void device_reset() {}

    // Drawing from the program's thread (WindowThread::draw_here), where this way of drawing can:
    // set up once the window shows its first picture.
    virtual void ready_elsewhere() {}
    virtual bool draws_elsewhere() const { return false; }
    // From the program's thread, while the window thread is between turns: only what changed, at
    // the size of the last draw, with no call into SDL or the window thread's connection to the
    // display. False when it cannot, and nothing was drawn. True once drawn; if then the parts
    // could not be sent, draws_elsewhere() is false or the next draw must be a redraw (`resend`).
    virtual bool draw_elsewhere(const Drawing& d, bool& resend) {
        (void)d;
        (void)resend;
        return false;
    }
};

// The way of drawing for a new window, as SDL_RENDER_DRIVER asks or else the cheapest one here.
// Null with `error` set when nothing can draw into it.
std::unique_ptr<Presenter> make_presenter(SDL_Window* window, std::string& error);

// Scaling on the processor into the pixels shared with the X server; null where they cannot be
// had.
std::unique_ptr<Presenter> make_shared_pixels_presenter(SDL_Window* window);
// Scaling on the processor into SDL's window surface; null where there is none.
std::unique_ptr<Presenter> make_surface_presenter(SDL_Window* window);

}  // namespace frontend::sdl
