// SPDX-License-Identifier: MIT
// What SDL does not say about a window on X11, asked of the X server itself. Off X11 (or built
// without Xlib) nothing is known.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <memory>

#include "frontend/common/layout.hpp"

namespace frontend::sdl {

// From now on a broken connection to the X server calls `lost` (on the thread that found it)
// instead of Xlib's own message and exit. `lost` must never return: Xlib ends the program when
// it does, and nothing of that display may be used again. Also from now on, an error about a
// window or drawable that is gone (a request that crossed the window's destruction) is let
// pass rather than ending the program; other errors are handled as before.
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

// The window's pixels in memory shared with the X server (MIT-SHM), 32-bit 0x00RRGGBB, drawn by
// the program and sent to the window without waiting for the server to take them: the memory
// always holds the newest picture, and every part sent is sent again once it has changed, so a
// part the server copies while it is being drawn is put right by the next part sent. (SDL's own
// window pixels wait for the server at every update.) Not made where there is no X11, no MIT-SHM,
// a server that cannot attach the memory (a remote display) or a visual other than 24-bit
// true colour.
class X11Pixels {
public:
    X11Pixels();
    X11Pixels(const X11Pixels&) = delete;
    X11Pixels& operator=(const X11Pixels&) = delete;
    ~X11Pixels();  // the memory only: drop() first while the display is up
    // Pixels w x h for `window`, the earlier ones dropped; false when they cannot be made.
    bool make(SDL_Window* window, int w, int h);
    // Waits until the server has taken everything sent, then lets the memory go.
    void drop();
    bool made() const { return pixels_ != nullptr; }
    std::uint32_t* pixels() const { return pixels_; }
    int pitch() const { return pitch_; }  // pixels a row
    int width() const { return w_; }
    int height() const { return h_; }
    // Sends these parts of the pixels to the same place in the window.
    void put(const SDL_Rect* rects, int n);
    // Which memory and which window (for an X11Painter); 0 when none is made.
    int segment() const;
    unsigned long window() const;
    int depth() const;

private:
    struct Xlib;
    std::unique_ptr<Xlib> x_;
    std::uint32_t* pixels_ = nullptr;
    int pitch_ = 0, w_ = 0, h_ = 0;
};

// A second way to send parts of an X11Pixels to its window, for the program's thread: a connection
// of its own to the same X server (through xcb, whose errors come back as values: a connection
// lost there never ends the program, and what it reads is never the window's events, which stay
// on the window thread's connection). Nothing here waits for the server but open and attach.
// Not made without X11 and MIT-SHM, or where the program was built without xcb.
class X11Painter {
public:
    X11Painter();
    X11Painter(const X11Painter&) = delete;
    X11Painter& operator=(const X11Painter&) = delete;
    ~X11Painter();
    // Opens the connection to the display of `window` (once) and takes `pixels`'s memory, the
    // earlier memory let go; false when it cannot, and then it is closed.
    bool attach(SDL_Window* window, const X11Pixels& pixels);
    void close();
    bool ready() const { return ready_; }
    // Sends these parts of the pixels attached, unless the connection is broken or cannot take
    // them at once (the server is behind): then false, nothing sent.
    bool put(const SDL_Rect* rects, int n);

private:
    struct Xcb;
    std::unique_ptr<Xcb> x_;
    bool ready_ = false;
};

}  // namespace frontend::sdl
