// SPDX-License-Identifier: MIT
// Scaling on the processor straight into the window's pixels: the pixels shared with the X
// server (made anew for each size of the window) or SDL's window surface.
#include <SDL.h>

#include <algorithm>
#include <vector>

#include "frontend/sdl/presenter.hpp"
#include "frontend/sdl/x11.hpp"

namespace frontend::sdl {

namespace {

constexpr std::uint32_t kBlack = 0xFF000000u;

// The window's pixels for one draw.
struct Target {
    std::uint8_t* pixels = nullptr;
    int pitch = 0;  // bytes a row
    int w = 0, h = 0;
    bool xrgb = true;  // 32-bit 0x??RRGGBB, the scaler's own pixels
    std::uint32_t format = SDL_PIXELFORMAT_RGB888;
    int bytes_per_pixel = 4;
    const void* key = nullptr;  // the pixels' owner: another one means another scaler's set-up
};

class CpuPresenter : public Presenter {
public:
    bool draw(const Drawing& d) override;

protected:
    // Scales what changed into `t` and sends it, as the last draw did (false: the picture, the
    // window's pixels or the way of scaling are not the last draw's, and nothing was drawn).
    bool draw_changes(const Drawing& d, const Target& t);
    // The window's pixels, at the size they have (`real`: as the display has the window); false:
    // nothing to draw on for now. `gone`: this way of drawing cannot go on.
    virtual bool target(Size real, Target& t, bool& remade, bool& gone) = 0;
    virtual void lock() {}
    virtual void unlock() {}
    // Fills `r` (inside the window's pixels) with black.
    virtual void clear(const Target& t, const SDL_Rect& r) = 0;
    virtual void send(const SDL_Rect* rects, int n) = 0;
    virtual void send_all(const Target& t) = 0;

private:
    // Blackens the window's pixels around the picture.
    void clear_around(const Target& t, const Layout& l);
    // Scales what changed (everything when `full`) into `t` and sends it.
    void scale(const Drawing& d, const Target& t, const Layout& l, bool full);

    Scaler scaler_;
    struct ScalerFor {
        int src_w = 0, src_h = 0, out_w = 0, out_h = 0;
        ScaleMode mode = ScaleMode::Sharp;
        const void* target = nullptr;
        friend bool operator==(const ScalerFor&, const ScalerFor&) = default;
    } scaler_for_;
    std::vector<std::uint32_t> scratch_;
    std::vector<Rect> rects_;
    std::vector<SDL_Rect> update_rects_;
};

bool CpuPresenter::draw(const Drawing& d) {
    if (d.picture.px.empty()) return true;
    Target t;
    bool full = d.redraw, gone = false;
    if (!target(d.real, t, full, gone)) return !gone;
    const Picture& p = d.picture;
    const Layout l = layout_picture(t.w, t.h, p.w, p.h, d.mode);
    const ScalerFor key{p.w, p.h, t.w, t.h, d.mode, t.key};
    if (!(key == scaler_for_)) {
        scaler_.configure(p.w, p.h, l.dst.w, l.dst.h, l.prescale_x, l.prescale_y, l.linear);
        scaler_for_ = key;
        full = true;
    }
    if (full) clear_around(t, l);
    scale(d, t, l, full);
    return true;
}

bool CpuPresenter::draw_changes(const Drawing& d, const Target& t) {
    const Picture& p = d.picture;
    if (p.px.empty() || d.dirty_all || d.redraw) return false;
    const Layout l = layout_picture(t.w, t.h, p.w, p.h, d.mode);
    if (!(ScalerFor{p.w, p.h, t.w, t.h, d.mode, t.key} == scaler_for_)) return false;
    scale(d, t, l, false);
    return true;
}

void CpuPresenter::clear_around(const Target& t, const Layout& l) {
    // The picture's own part is written whole by the scaling that follows.
    const SDL_Rect window{0, 0, t.w, t.h};
    const SDL_Rect pic{l.dst.x, l.dst.y, l.dst.w, l.dst.h};
    SDL_Rect vis;
    if (!SDL_IntersectRect(&window, &pic, &vis)) {
        clear(t, window);
        return;
    }
    const SDL_Rect bands[] = {
        {0, 0, t.w, vis.y},                                  // above
        {0, vis.y + vis.h, t.w, t.h - vis.y - vis.h},        // below
        {0, vis.y, vis.x, vis.h},                            // left
        {vis.x + vis.w, vis.y, t.w - vis.x - vis.w, vis.h},  // right
    };
    for (const SDL_Rect& b : bands)
        if (b.w > 0 && b.h > 0) clear(t, b);
}

void CpuPresenter::scale(const Drawing& d, const Target& t, const Layout& l, bool full) {
    // The part of the picture inside the window (a picture in whole multiples may be larger).
    const SDL_Rect window{0, 0, t.w, t.h};
    const SDL_Rect pic{l.dst.x, l.dst.y, l.dst.w, l.dst.h};
    SDL_Rect vis;
    if (!SDL_IntersectRect(&window, &pic, &vis)) {
        if (full) send_all(t);
        return;
    }
    const bool whole = SDL_RectEquals(&vis, &pic);
    // Only the pixels that changed since the window was last drawn are scaled and sent to the
    // display: the game's pictures are mostly black, and the rows without stars or sprites stay
    // as they were.
    const bool partial = !full && !d.dirty_all && t.xrgb && whole;
    lock();
    std::uint8_t* pixels = t.pixels;
    if (t.xrgb && whole) {
        scaler_.scale(d.picture.px.data(),
                      reinterpret_cast<std::uint32_t*>(pixels + vis.y * t.pitch) + vis.x,
                      t.pitch / 4, partial ? &d.dirty : nullptr, &rects_);
    } else {
        scratch_.resize(static_cast<std::size_t>(pic.w) * static_cast<std::size_t>(pic.h));
        scaler_.scale(d.picture.px.data(), scratch_.data(), pic.w);
        const std::uint32_t* from =
            scratch_.data() + static_cast<std::size_t>(vis.y - pic.y) * pic.w + (vis.x - pic.x);
        SDL_ConvertPixels(vis.w, vis.h, SDL_PIXELFORMAT_ARGB8888, from, pic.w * 4, t.format,
                          pixels + vis.y * t.pitch + vis.x * t.bytes_per_pixel, t.pitch);
        rects_.assign(1, {vis.x - pic.x, vis.y - pic.y, vis.w, vis.h});
    }
    unlock();
    d.dirty.clear();
    d.dirty_all = false;
    if (full) {
        send_all(t);
        return;
    }
    update_rects_.clear();
    for (const Rect& r : rects_) update_rects_.push_back({pic.x + r.x, pic.y + r.y, r.w, r.h});
    if (!update_rects_.empty()) send(update_rects_.data(), static_cast<int>(update_rects_.size()));
}

// Memory shared with the X server, sent without a round trip (x11.hpp).
class SharedPixelsPresenter final : public CpuPresenter {
public:
    explicit SharedPixelsPresenter(SDL_Window* window) : window_(window) {}
    ~SharedPixelsPresenter() override {
        painter_.close();
        pixels_.drop();
    }
    SharedPixelsPresenter(const SharedPixelsPresenter&) = delete;
    SharedPixelsPresenter& operator=(const SharedPixelsPresenter&) = delete;

    bool make() {
        int w = 0, h = 0;
        SDL_GetWindowSize(window_, &w, &h);
        return pixels_.make(window_, w, h);
    }

    void ready_elsewhere() override { painter_.attach(window_, pixels_); }
    bool draws_elsewhere() const override { return painter_.ready(); }
    bool draw_elsewhere(const Drawing& d, bool& resend) override {
        if (!painter_.ready() || !pixels_.made()) return false;
        Target t;
        fill(t);
        elsewhere_ = true;
        unsent_ = false;
        const bool drawn = draw_changes(d, t);
        elsewhere_ = false;
        resend = unsent_;
        return drawn;
    }

protected:
    bool target(Size real, Target& t, bool& remade, bool& gone) override {
        Size s = real;
        if (s.w <= 0 || s.h <= 0) SDL_GetWindowSize(window_, &s.w, &s.h);
        if (s.w <= 0 || s.h <= 0) return false;  // nothing to draw on for now
        if (!pixels_.made() || pixels_.width() != s.w || pixels_.height() != s.h) {
            remade = true;
            if (!pixels_.make(window_, s.w, s.h)) {
                painter_.close();
                gone = true;
                return false;
            }
            if (painter_.ready()) painter_.attach(window_, pixels_);
        }
        fill(t);
        return true;
    }
    void clear(const Target& t, const SDL_Rect& r) override {
        for (int y = r.y; y < r.y + r.h; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(t.pixels +
                                                         static_cast<std::ptrdiff_t>(y) * t.pitch);
            std::fill(row + r.x, row + r.x + r.w, kBlack);
        }
    }
    void send(const SDL_Rect* rects, int n) override {
        if (!elsewhere_) {
            pixels_.put(rects, n);
        } else if (n > kMostElsewhere || !painter_.put(rects, n)) {
            unsent_ = true;
        }
    }
    void send_all(const Target& t) override {
        const SDL_Rect all{0, 0, t.w, t.h};
        pixels_.put(&all, 1);
    }

private:
    // The most parts sent from the program's thread at once (20 KB of requests): a socket with
    // room for more than that is never full, so the sending never waits. A picture of more parts
    // goes whole from the window thread.
    static constexpr int kMostElsewhere = 512;

    void fill(Target& t) const {
        t.pixels = reinterpret_cast<std::uint8_t*>(pixels_.pixels());
        t.pitch = pixels_.pitch() * 4;
        t.w = pixels_.width();
        t.h = pixels_.height();
        t.key = pixels_.pixels();
    }

    SDL_Window* window_;
    X11Pixels pixels_;
    // The same pixels sent from the program's thread (draw_elsewhere), taken again whenever the
    // pixels are made anew.
    X11Painter painter_;
    bool elsewhere_ = false;  // in draw_elsewhere
    bool unsent_ = false;     // ... and a part could not be sent
};

// SDL's window surface (which waits for the server at every update).
class SurfacePresenter final : public CpuPresenter {
public:
    explicit SurfacePresenter(SDL_Window* window) : window_(window) {}

protected:
    bool target(Size real, Target& t, bool&, bool&) override {
        surface_ = SDL_GetWindowSurface(window_);
        if (!surface_ || surface_->w <= 0 || surface_->h <= 0) return false;
        // The picture goes where the window really is: SDL's surface may have been made for a
        // size that was asked for and never carried out (a fullscreen with no window manager).
        t.w = real.w > 0 ? std::min(surface_->w, real.w) : surface_->w;
        t.h = real.h > 0 ? std::min(surface_->h, real.h) : surface_->h;
        t.pitch = surface_->pitch;
        t.format = surface_->format->format;
        t.bytes_per_pixel = surface_->format->BytesPerPixel;
        t.xrgb = t.format == SDL_PIXELFORMAT_RGB888 || t.format == SDL_PIXELFORMAT_ARGB8888;
        t.key = surface_;
        t.pixels = static_cast<std::uint8_t*>(surface_->pixels);
        return true;
    }
    void lock() override {
        if (SDL_MUSTLOCK(surface_)) SDL_LockSurface(surface_);
    }
    void unlock() override {
        if (SDL_MUSTLOCK(surface_)) SDL_UnlockSurface(surface_);
    }
    void clear(const Target&, const SDL_Rect& r) override {
        SDL_FillRect(surface_, &r, SDL_MapRGB(surface_->format, 0, 0, 0));
    }
    void send(const SDL_Rect* rects, int n) override {
        SDL_UpdateWindowSurfaceRects(window_, rects, n);
    }
    void send_all(const Target&) override { SDL_UpdateWindowSurface(window_); }

private:
    SDL_Window* window_;
    SDL_Surface* surface_ = nullptr;
};

}  // namespace

std::unique_ptr<Presenter> make_shared_pixels_presenter(SDL_Window* window) {
    auto p = std::make_unique<SharedPixelsPresenter>(window);
    if (!p->make()) return nullptr;
    return p;
}

std::unique_ptr<Presenter> make_surface_presenter(SDL_Window* window) {
    // The window's own pixels, not a texture of yet another renderer.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    if (!surface) return nullptr;
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    SDL_UpdateWindowSurface(window);
    return std::make_unique<SurfacePresenter>(window);
}

}  // namespace frontend::sdl
