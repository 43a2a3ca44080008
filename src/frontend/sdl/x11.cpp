// SPDX-License-Identifier: MIT
#include "frontend/sdl/x11.hpp"

#include <bit>
#include <cstdlib>
#include <string_view>

// Last: Xlib's macros (None, Bool, Status) would rewrite the names above.
#include <SDL_syswm.h>
#if defined(DOWNFIRE_X11) && defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xlib.h>
// Set only when the build asks for X11 and SDL itself has its X11 driver. The two macros further
// in are nested under this one, so xcb painting implies shared memory, which implies Xlib, and
// each level left out gets the stubs at the end.
#define DOWNFIRE_HAVE_XLIB 1
#ifdef DOWNFIRE_XSHM
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#define DOWNFIRE_HAVE_XSHM 1
#ifdef DOWNFIRE_XCB_SHM
#include <poll.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdlib>
#define DOWNFIRE_HAVE_XCB_SHM 1
#endif
#endif
#endif

namespace frontend::sdl {

#ifdef DOWNFIRE_HAVE_XLIB

namespace {

// Null until x11_on_display_lost sets it. Xlib passes its handlers no pointer of the caller's,
// hence the globals.
void (*g_lost)() = nullptr;
XErrorHandler g_next_error = nullptr;

int on_io_error(Display*) {
    if (g_lost) g_lost();
    return 0;
}

// A request that reaches the server after its window has gone (SDL's own messages to the window
// can cross its destruction) is harmless, but the handler SDL chains to, Xlib's, would end the
// program on it at once, past the exit chain. Other errors go on to the handler before.
int on_error(Display* d, XErrorEvent* e) {
    if (e->error_code == BadWindow || e->error_code == BadDrawable) return 0;
    // Xlib ignores the value returned. With no handler before this one, the error is dropped.
    return g_next_error ? g_next_error(d, e) : 0;
}

bool x11_info(SDL_Window* window, SDL_SysWMinfo& info) {
    // SDL reads this version to learn which layout of the struct the caller was built with, so it
    // must be filled in before the call. The subsystem test guards info.x11, a union member that
    // means nothing under another driver.
    SDL_VERSION(&info.version);
    return window && SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11;
}

}  // namespace

void x11_on_display_lost(void (*lost)()) {
    g_lost = lost;
    XSetIOErrorHandler(on_io_error);
    const XErrorHandler before = XSetErrorHandler(on_error);
    // On a second call the handler found is on_error itself; kept as the next one, it would call
    // itself without end.
    if (before != on_error) g_next_error = before;
}

bool x11_window_size(SDL_Window* window, Size& s) {
    SDL_SysWMinfo info;
    if (!x11_info(window, info)) return false;
    ::Window root = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    // This waits for the server's answer. The root, position, border and depth are fetched only
    // because the call demands them, and `s` stays untouched on failure.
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
    // Unset, empty and "0" go on to ask the server; a value such as "1" settles it here.
    if (soft && *soft && std::string_view(soft) != "0") return Gpu::SoftwareOnly;
    // One extension found is enough. The three numbers returned with it are not used.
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
    // The descriptor is Xlib's own: wait on it, but neither read from it nor close it.
    return ConnectionNumber(info.info.x11.display);
}

bool x11_events_read(SDL_Window* window) {
    SDL_SysWMinfo info;
    if (!x11_info(window, info)) return false;
    // QueuedAlready counts what is in Xlib's queue without reading the connection or flushing
    // requests, so this does not wait.
    return XEventsQueued(info.info.x11.display, QueuedAlready) > 0;
}

#endif

#ifdef DOWNFIRE_HAVE_XSHM

// The display and window are borrowed from SDL. The context, image and memory are this struct's
// own and are let go by drop(), where `attached` tells whether the server has to be told too.
struct X11Pixels::Xlib {
    Display* display = nullptr;
    ::Window window = 0;
    GC gc = nullptr;
    XImage* image = nullptr;
    XShmSegmentInfo shm{};
    bool attached = false;
    int depth = 0;
};

namespace {

// XShmAttach only queues a request, so a refusal comes later, through the error handler, and is
// carried back to make() here.
bool g_attach_refused = false;

int on_attach_error(Display*, XErrorEvent*) {
    g_attach_refused = true;
    return 0;
}

}  // namespace

X11Pixels::X11Pixels() : x_(std::make_unique<Xlib>()) {}

X11Pixels::~X11Pixels() {
    // Not a word to the server: the display may be gone (close_window drops the pixels while it
    // is up). The server lets the segment go when the connection ends.
    Xlib& x = *x_;
    if (x.image) {
        // XDestroyImage would also free the data, but that memory came from shmat, not malloc; it
        // is cleared first and detached separately.
        x.image->data = nullptr;
        XDestroyImage(x.image);
    }
    if (x.shm.shmaddr) shmdt(x.shm.shmaddr);
}

bool X11Pixels::make(SDL_Window* window, int w, int h) {
    // Dropping before any check means that a failed call leaves made() false rather than the old
    // pixels in place.
    drop();
    SDL_SysWMinfo info;
    if (w <= 0 || h <= 0 || !x11_info(window, info)) return false;
    Xlib& x = *x_;
    x.display = info.info.x11.display;
    x.window = info.info.x11.window;
    int major = 0, minor = 0;
    Bool pixmaps = False;
    XWindowAttributes a;
    // These masks are what makes a pixel 0x00RRGGBB. Depth alone does not give its size in memory,
    // so 32 bits a pixel is checked on the image below.
    if (!XShmQueryVersion(x.display, &major, &minor, &pixmaps) ||
        !XGetWindowAttributes(x.display, x.window, &a) || !a.visual ||
        (a.depth != 24 && a.depth != 32) || a.visual->red_mask != 0xFF0000 ||
        a.visual->green_mask != 0xFF00 || a.visual->blue_mask != 0xFF)
        return false;
    x.depth = a.depth;
    // No data yet: the image is made first because its bytes_per_line decides how much memory to
    // ask for.
    x.image = XShmCreateImage(x.display, a.visual, static_cast<unsigned>(a.depth), ZPixmap, nullptr,
                              &x.shm, static_cast<unsigned>(w), static_cast<unsigned>(h));
    const int native = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
    // The server copies shared memory as it lies, so its byte order must be this machine's. Rows
    // must be whole 32-bit pixels for pitch_ to count them.
    if (!x.image || x.image->bits_per_pixel != 32 || x.image->byte_order != native ||
        x.image->bytes_per_line % 4 != 0) {
        drop();
        return false;
    }
    const auto bytes =
        static_cast<std::size_t>(x.image->bytes_per_line) * static_cast<std::size_t>(h);
    x.shm.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (x.shm.shmid < 0) {
        drop();
        return false;
    }
    x.shm.shmaddr = static_cast<char*>(shmat(x.shm.shmid, nullptr, 0));
    // shmat reports failure as -1, not null. The address is cleared so that drop() does not detach
    // it, and the segment is removed here because the removal further down is not reached.
    if (x.shm.shmaddr == reinterpret_cast<char*>(-1)) {
        x.shm.shmaddr = nullptr;
        shmctl(x.shm.shmid, IPC_RMID, nullptr);
        drop();
        return false;
    }
    x.shm.readOnly = True;
    x.image->data = x.shm.shmaddr;
    // A server that cannot reach this machine's memory refuses the segment with an error.
    XSync(x.display, False);
    // The sync just before brought in errors of earlier requests under the usual handler, so only
    // the attach can set the flag now.
    g_attach_refused = false;
    auto* before = XSetErrorHandler(on_attach_error);
    const bool attached = XShmAttach(x.display, &x.shm) != 0;
    // Waits for the server's verdict while on_attach_error is still in place; restored sooner, the
    // usual handler would get the refusal.
    XSync(x.display, False);
    XSetErrorHandler(before);
    // Gone as soon as both sides have let it go, however the program ends.
    shmctl(x.shm.shmid, IPC_RMID, nullptr);
    if (!attached || g_attach_refused) {
        drop();
        return false;
    }
    x.attached = true;
    x.gc = XCreateGC(x.display, x.window, 0, nullptr);
    if (!x.gc) {
        drop();
        return false;
    }
    // Set only after every step has succeeded, since made(), put() and the getters take a non-null
    // pixels_ as the sign of a complete set.
    pixels_ = reinterpret_cast<std::uint32_t*>(x.shm.shmaddr);
    // In pixels, not bytes: a row of 2560 bytes gives a pitch of 640.
    pitch_ = x.image->bytes_per_line / 4;
    w_ = w;
    h_ = h;
    return true;
}

// Also cleans up after a make() that stopped halfway, so each step tests what was reached. The
// server is detached before the memory is unmapped here.
void X11Pixels::drop() {
    Xlib& x = *x_;
    if (x.attached) {
        XShmDetach(x.display, &x.shm);
        XSync(x.display, False);  // the server has taken every part sent
        x.attached = false;
    }
    if (x.gc) XFreeGC(x.display, x.gc);
    x.gc = nullptr;
    if (x.image) {
        x.image->data = nullptr;
        XDestroyImage(x.image);
        x.image = nullptr;
    }
    if (x.shm.shmaddr) shmdt(x.shm.shmaddr);
    x.shm = {};
    pixels_ = nullptr;
    pitch_ = w_ = h_ = 0;
}

int X11Pixels::segment() const {
    return pixels_ ? x_->shm.shmid : 0;
}

unsigned long X11Pixels::window() const {
    return pixels_ ? x_->window : 0;
}

int X11Pixels::depth() const {
    return pixels_ ? x_->depth : 0;
}

void X11Pixels::put(const SDL_Rect* rects, int n) {
    if (!pixels_) return;
    Xlib& x = *x_;
    for (int i = 0; i < n; ++i) {
        const SDL_Rect& r = rects[i];
        if (r.w <= 0 || r.h <= 0) continue;
        // Source and target positions are the same. False asks for no completion event, so nothing
        // reports when the server has copied the part.
        XShmPutImage(x.display, x.window, x.gc, x.image, r.x, r.y, r.x, r.y,
                     static_cast<unsigned>(r.w), static_cast<unsigned>(r.h), False);
    }
    // Sends the queued requests without waiting for answers, as XSync would.
    XFlush(x.display);
}

#endif

#ifdef DOWNFIRE_HAVE_XCB_SHM

// `seg` is this connection's name for the memory and 0 while none is attached; `shmid` remembers
// which segment it stands for.
struct X11Painter::Xcb {
    xcb_connection_t* c = nullptr;
    int fd = -1;
    xcb_gcontext_t gc = 0;
    xcb_shm_seg_t seg = 0;
    int shmid = -1;
    xcb_window_t window = 0;
    std::uint16_t width = 0, height = 0;  // of the memory, in pixels
    std::uint8_t depth = 0;
};

X11Painter::X11Painter() = default;

X11Painter::~X11Painter() {
    close();
}

// Can be called again after each X11Pixels::make: the connection is kept, and only what changed is
// renewed. A new size for the same window brings a new segment but keeps the graphics context.
bool X11Painter::attach(SDL_Window* window, const X11Pixels& pixels) {
    ready_ = false;
    SDL_SysWMinfo info;
    if (!pixels.made() || !x11_info(window, info)) {
        close();
        return false;
    }
    if (!x_) x_ = std::make_unique<Xcb>();
    Xcb& x = *x_;
    if (!x.c) {
        // xcb_connect returns an object even when it fails, so the error is asked for separately
        // and close() still has to disconnect it.
        x.c = xcb_connect(DisplayString(info.info.x11.display), nullptr);
        const xcb_query_extension_reply_t* shm =
            xcb_connection_has_error(x.c) ? nullptr : xcb_get_extension_data(x.c, &xcb_shm_id);
        if (!shm || !shm->present) {
            close();
            return false;
        }
        x.fd = xcb_get_file_descriptor(x.c);
    }
    if (x.seg && x.shmid != pixels.segment()) {
        xcb_shm_detach(x.c, x.seg);
        x.seg = 0;
    }
    if (x.window != pixels.window()) {
        if (x.window) xcb_free_gc(x.c, x.gc);
        x.window = static_cast<xcb_window_t>(pixels.window());
        x.gc = xcb_generate_id(x.c);
        xcb_create_gc(x.c, x.gc, x.window, 0, nullptr);
    }
    if (!x.seg) {
        // The memory is marked to go once both sides let it go; Linux lets it be taken again
        // until then. A server that refuses says so in the answer.
        x.seg = xcb_generate_id(x.c);
        // Waits for the server's answer. The final 1 attaches the memory read-only.
        xcb_generic_error_t* e = xcb_request_check(
            x.c,
            xcb_shm_attach_checked(x.c, x.seg, static_cast<std::uint32_t>(pixels.segment()), 1));
        if (e) {
            std::free(e);
            close();
            return false;
        }
        x.shmid = pixels.segment();
    }
    // The pitch, not the visible width: the server works out where each row starts from this
    // number.
    x.width = static_cast<std::uint16_t>(pixels.pitch());
    x.height = static_cast<std::uint16_t>(pixels.height());
    x.depth = static_cast<std::uint8_t>(pixels.depth());
    ready_ = !xcb_connection_has_error(x.c);
    if (!ready_) close();
    return ready_;
}

void X11Painter::close() {
    ready_ = false;
    if (!x_) return;
    // The server lets the memory and the graphics context go with the connection.
    if (x_->c) xcb_disconnect(x_->c);
    x_.reset();
}

bool X11Painter::put(const SDL_Rect* rects, int n) {
    if (!ready_) return false;
    Xcb& x = *x_;
    // A server that has not read what was sent before is not sent more: the write could wait.
    pollfd p{x.fd, POLLOUT, 0};
    if (xcb_connection_has_error(x.c) || poll(&p, 1, 0) != 1 || (p.revents & POLLOUT) == 0) {
        // Tells a busy server from a broken connection: when busy, ready_ stays true and a later
        // call may succeed; when broken, every put fails until attach() works again.
        ready_ = !xcb_connection_has_error(x.c);
        return false;
    }
    for (int i = 0; i < n; ++i) {
        const SDL_Rect& r = rects[i];
        if (r.w <= 0 || r.h <= 0) continue;
        const auto x0 = static_cast<std::uint16_t>(r.x), y0 = static_cast<std::uint16_t>(r.y);
        // A part of 100 x 50 at (16, 8) is read from (16, 8) in the memory and lands at (16, 8) in
        // the window. The 0 before the segment asks for no completion event.
        xcb_shm_put_image(x.c, x.window, x.gc, x.width, x.height, x0, y0,
                          static_cast<std::uint16_t>(r.w), static_cast<std::uint16_t>(r.h),
                          static_cast<std::int16_t>(x0), static_cast<std::int16_t>(y0), x.depth,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, 0, x.seg, 0);
    }
    xcb_flush(x.c);
    // Nothing is asked for on this connection but errors (a window gone): they are dropped.
    while (xcb_generic_event_t* e = xcb_poll_for_queued_event(x.c)) std::free(e);
    ready_ = !xcb_connection_has_error(x.c);
    return ready_;
}

#else

// Empty, but defined: the unique_ptr in the class needs a complete type where the destructor is
// compiled.
struct X11Painter::Xcb {};
X11Painter::X11Painter() = default;
X11Painter::~X11Painter() = default;
bool X11Painter::attach(SDL_Window*, const X11Pixels&) {
    return false;
}
void X11Painter::close() {}
bool X11Painter::put(const SDL_Rect*, int) {
    return false;
}

#endif

#ifndef DOWNFIRE_HAVE_XSHM

struct X11Pixels::Xlib {};
X11Pixels::X11Pixels() = default;
X11Pixels::~X11Pixels() = default;
// pixels_ is never set in this build, so made() stays false.
bool X11Pixels::make(SDL_Window*, int, int) {
    return false;
}
void X11Pixels::drop() {}
void X11Pixels::put(const SDL_Rect*, int) {}
int X11Pixels::segment() const {
    return 0;
}
unsigned long X11Pixels::window() const {
    return 0;
}
int X11Pixels::depth() const {
    return 0;
}

#endif

#ifndef DOWNFIRE_HAVE_XLIB

// The callback is not kept, as there is no Xlib connection to watch.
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
