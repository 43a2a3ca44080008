// The game window's own thread: its event loop, the window, the renderer (or the scaling on the
// processor straight into the window's pixels) and the screenshots.
#include <SDL.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string_view>

#include "frontend/common/text_input.hpp"
#include "frontend/sdl/host.hpp"
#include "frontend/sdl/screenshot.hpp"
#include "frontend/sdl/x11.hpp"

namespace frontend::sdl {

namespace {

constexpr std::uint32_t kBlack = 0xFF000000u;

// True for a renderer that draws on the processor: SDL's own, or OpenGL through Mesa's software
// rasterizers.
bool renderer_is_software(const SDL_RendererInfo& info) {
    if (info.flags & SDL_RENDERER_SOFTWARE) return true;
    const std::string_view name = info.name ? info.name : "";
    if (name.substr(0, 6) != "opengl") return false;
    using GetString = const unsigned char* (*)(unsigned);
    auto get = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    if (!get) return false;
    const auto* r = reinterpret_cast<const char*>(get(0x1F01));  // GL_RENDERER
    if (!r) return false;
    const std::string_view gl = r;
    for (std::string_view soft : {"llvmpipe", "softpipe", "Software Rasterizer", "SWR"})
        if (gl.find(soft) != std::string_view::npos) return true;
    return false;
}

}  // namespace

// ================================================================ the window thread

void SdlHost::answer_start(const std::string& error) {
    if (!starting_) return;
    starting_->set_value(error);
    starting_ = nullptr;
}

namespace {
SdlHost* g_display_host = nullptr;  // the host whose window thread talks to the display
}  // namespace

// On the program's thread, before the window thread starts: SDL's video opens the display and
// the input method while the process has one thread. Xlib reads the locale's Compose table there
// a character at a time, and once a second thread exists every one of those reads takes the
// stream's lock (twice the time). Nothing else of SDL runs here.
bool SdlHost::init_video(std::string& error) {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // Ctrl-C and SIGTERM are the program's
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
#ifdef SDL_HINT_APP_NAME
    SDL_SetHint(SDL_HINT_APP_NAME, kTitle);
#endif
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        error = std::string("cannot open a display for the game window (") + SDL_GetError() + ")";
        return false;
    }
    // Without a display SDL falls back to windows that nobody sees; unless asked for, that is
    // no display at all.
    const std::string_view video = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    if ((video == "offscreen" || video == "dummy") && !SDL_GetHint(SDL_HINT_VIDEODRIVER)) {
        SDL_Quit();
        error = "cannot open a display for the game window (no X11 or Wayland display)";
        return false;
    }
    return true;
}

void SdlHost::run(std::promise<std::string>* ready, bool open_now) {
    starting_ = ready;
    g_display_host = this;
    x11_on_display_lost([] { g_display_host->display_lost(); });
    // Without game controllers the keyboard still plays.
    SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER);
    SDL_StopTextInput();
    wake_event_ = SDL_RegisterEvents(1);
    window_thread_ = std::this_thread::get_id();
    SDL_AddEventWatch(&SdlHost::pushed, this);
    if (open_now) {
        // Opened at the loop's first turn, while the program starts meanwhile; a window that
        // cannot be opened ends the program then, as one asked for later does.
        std::lock_guard lk(mu_);
        want_window_ = true;
    }
    {
        std::lock_guard lk(wake_mu_);
        wakes_on_ = true;
    }
    answer_start({});

    for (;;) {
        int timeout = 1000;
        if (title_flashed_) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(title_until_ - Clock::now())
                    .count();
            timeout = static_cast<int>(std::clamp<long long>(left, 1, 1000));
        }
        if (size_following_) timeout = std::min(timeout, 50);
        wait_turn(timeout);
        wake_pending_.store(false);
        send_keys();
        // However often F11 came since the last turn, the window changes once at most.
        if (fullscreen_flip_) {
            fullscreen_flip_ = false;
            toggle_fullscreen();
        }
        bool new_picture = false, open = false, text = false, quit = false;
        std::string shot_title;
        {
            std::lock_guard lk(mu_);
            if (ready_fresh_) {
                // Four buffers go round: the program fills one, one waits, one is shown, and the
                // one shown before is kept to find the rows that changed.
                std::swap(shown_before_, front_);
                std::swap(front_, ready_);
                ready_fresh_ = false;
                new_picture = true;
            }
            open = want_window_;
            text = want_text_input_;
            quit = quit_;
            shot_title.swap(shot_title_);
        }
        if (quit) break;
        if (!shot_title.empty()) flash_title(shot_title);
        // A picture the same as the one shown costs nothing more.
        if (new_picture) new_picture = take_picture();
        if (open && !window_ && stop_code_.load() == 0) {
            std::string error;
            if (!open_window(error)) {
                {
                    std::lock_guard lk(mu_);
                    fatal_ = error;
                    want_window_ = false;
                }
                request_stop(kNoWindowExit);
            }
        }
        if (text != text_input_on_) {
            text_input_on_ = text;
            if (text) {
                SDL_StartTextInput();
            } else {
                SDL_StopTextInput();
            }
        }
        if (title_flashed_ && Clock::now() >= title_until_) {
            title_flashed_ = false;
            if (window_) SDL_SetWindowTitle(window_, kTitle);
        }
        if (window_ && size_following_) follow_real_size();
        if (window_ && (new_picture || redraw_)) render(new_picture);
    }

    {
        std::lock_guard lk(wake_mu_);
        wakes_on_ = false;
    }
    poll_wakes_.store(false);
    close_window();
    shots_.reset();  // the screenshots asked for are written
    for (Pad& p : pads_) SDL_GameControllerClose(p.gc);
    pads_.clear();
    SDL_DelEventWatch(&SdlHost::pushed, this);
    SDL_Quit();
    {
        std::lock_guard lk(mu_);
        thread_done_ = true;
    }
    game_cv_.notify_all();
}

int SDLCALL SdlHost::pushed(void* self, SDL_Event*) {
    // An event pushed by another thread (a controller plugged in, a test's keys) wakes a window
    // thread that waits on its own. The event is queued only after this returns: pushed_ makes
    // the turn after the wake-up look again soon.
    auto* host = static_cast<SdlHost*>(self);
    if (std::this_thread::get_id() == host->window_thread_ || !host->poll_wakes_.load()) return 1;
    host->pushed_.store(true);
    const std::uint64_t one = 1;
    if (write(host->wake_fd_, &one, sizeof one) < 0) {
        // The counter at its maximum: the window thread is awake anyway.
    }
    return 1;
}

bool SdlHost::drain_wakes() {
    std::uint64_t n = 0;
    return wake_fd_ >= 0 && read(wake_fd_, &n, sizeof n) == sizeof n;
}

void SdlHost::wait_turn(int timeout) {
    SDL_Event ev;
    const int xfd = window_ && wake_fd_ >= 0 ? x11_connection_fd(window_) : -1;
    poll_wakes_.store(xfd >= 0);
    if (xfd < 0) {
        // A wake-up written while the thread still waited on its own is not lost.
        if (drain_wakes()) timeout = 0;
        if (SDL_WaitEventTimeout(&ev, timeout)) {
            handle(ev);
            while (SDL_PollEvent(&ev)) handle(ev);
        }
        return;
    }
    // Controllers are read only when SDL pumps its events: while one is plugged in, often.
    if (!pads_.empty()) timeout = std::min(timeout, 10);
    if (pushed_.exchange(false)) timeout = std::min(timeout, 1);
    bool pump = true;
    if (!SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) && !x11_events_read(window_)) {
        pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        const int n = poll(fds, 2, timeout);
        if (fds[1].revents & POLLIN) drain_wakes();
        // Only a wake-up: SDL has nothing new to read (pumping is for the X connection, the
        // controllers and what SDL looks at now and then).
        pump = n <= 0 || fds[0].revents != 0 || !pads_.empty();
    }
    if (pump) SDL_PumpEvents();
    while (SDL_PeepEvents(&ev, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) handle(ev);
}

bool SdlHost::open_window(std::string& error) {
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
    // Unless SDL_RENDER_DRIVER asks for one, a renderer that can only draw on the processor
    // (no graphics hardware, as under Xvfb) costs far more than scaling straight into the
    // window's pixels: where the display says so, OpenGL is not even loaded.
    const bool any_renderer = SDL_GetHint(SDL_HINT_RENDER_DRIVER) == nullptr;
    if (any_renderer && x11_gpu(window_) == Gpu::SoftwareOnly && use_window_pixels()) return true;
    renderer_ = SDL_CreateRenderer(
        window_, -1,
        SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC | SDL_RENDERER_TARGETTEXTURE);
    if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_PRESENTVSYNC);
    if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer_) {
        error = std::string("cannot draw into the game window (") + SDL_GetError() + ")";
        SDL_DestroyWindow(window_);
        window_ = nullptr;
        return false;
    }
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(renderer_, &info);
    if (any_renderer && renderer_is_software(info)) {
        SDL_DestroyRenderer(renderer_);
        renderer_ = nullptr;
        if (use_window_pixels()) return true;
        renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
        if (!renderer_) {
            error = std::string("cannot draw into the game window (") + SDL_GetError() + ")";
            SDL_DestroyWindow(window_);
            window_ = nullptr;
            return false;
        }
        SDL_GetRendererInfo(renderer_, &info);
    }
    max_texture_ = std::min(info.max_texture_width > 0 ? info.max_texture_width : 16384,
                            info.max_texture_height > 0 ? info.max_texture_height : 16384);
    targets_ = SDL_RenderTargetSupported(renderer_) == SDL_TRUE;
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderPresent(renderer_);
    redraw_ = true;
    return true;
}

bool SdlHost::use_window_pixels() {
    cpu_scaling_ = true;
    redraw_ = true;
    // Shared with the X server where it can be (no round trip a picture), else SDL's own.
    int w = 0, h = 0;
    SDL_GetWindowSize(window_, &w, &h);
    shared_pixels_ = x11_pixels_.make(window_, w, h);
    if (shared_pixels_) {
        const SDL_Rect all{0, 0, w, h};
        for (int y = 0; y < h; ++y) {
            std::uint32_t* row =
                x11_pixels_.pixels() + static_cast<std::ptrdiff_t>(y) * x11_pixels_.pitch();
            std::fill(row, row + w, kBlack);
        }
        x11_pixels_.put(&all, 1);
        return true;
    }
    // The window's own pixels, not a texture of yet another renderer.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (!surface) {
        cpu_scaling_ = false;
        return false;
    }
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    SDL_UpdateWindowSurface(window_);
    return true;
}

bool SdlHost::take_picture() {
    const bool changed = update_picture(have_before_ ? &shown_before_ : nullptr, front_, picture_,
                                        dirty_, dirty_all_);
    have_before_ = true;
    return changed;
}

void SdlHost::render_cpu() {
    // Where the picture goes: the pixels shared with the X server, made anew for each size of
    // the window, or SDL's window surface.
    std::uint8_t* pixels = nullptr;
    int pitch = 0, out_w = 0, out_h = 0;
    SDL_Surface* surface = nullptr;
    if (shared_pixels_) {
        Size s = real_;
        if (s.w <= 0 || s.h <= 0) SDL_GetWindowSize(window_, &s.w, &s.h);
        if (s.w <= 0 || s.h <= 0) return;  // nothing to draw on for now
        if (!x11_pixels_.made() || x11_pixels_.width() != s.w || x11_pixels_.height() != s.h) {
            redraw_ = true;
            if (!x11_pixels_.make(window_, s.w, s.h)) {
                shared_pixels_ = false;  // from now on SDL's own
                SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
            }
        }
    }
    if (shared_pixels_) {
        pixels = reinterpret_cast<std::uint8_t*>(x11_pixels_.pixels());
        pitch = x11_pixels_.pitch() * 4;
        out_w = x11_pixels_.width();
        out_h = x11_pixels_.height();
    } else {
        surface = SDL_GetWindowSurface(window_);
        if (!surface || surface->w <= 0 || surface->h <= 0) return;
        // The picture goes where the window really is: SDL's surface may have been made for a
        // size that was asked for and never carried out (a fullscreen with no window manager).
        out_w = real_.w > 0 ? std::min(surface->w, real_.w) : surface->w;
        out_h = real_.h > 0 ? std::min(surface->h, real_.h) : surface->h;
        pitch = surface->pitch;
    }
    const Layout l = layout_picture(out_w, out_h, picture_.w, picture_.h, scale_mode_);
    const ScalerFor key{picture_.w,  picture_.h,
                        out_w,       out_h,
                        scale_mode_, surface ? static_cast<const void*>(surface) : pixels};
    bool full = redraw_;
    redraw_ = false;
    if (!(key == scaler_for_)) {
        scaler_.configure(picture_.w, picture_.h, l.dst.w, l.dst.h, l.prescale_x, l.prescale_y,
                          l.linear);
        scaler_for_ = key;
        full = true;
    }
    if (full) {
        if (surface) {
            SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
        } else {
            for (int y = 0; y < out_h; ++y) {
                auto* row = reinterpret_cast<std::uint32_t*>(
                    pixels + static_cast<std::ptrdiff_t>(y) * pitch);
                std::fill(row, row + out_w, kBlack);
            }
        }
    }
    // The part of the picture inside the window (a picture in whole multiples may be larger).
    const SDL_Rect window{0, 0, out_w, out_h};
    const SDL_Rect pic{l.dst.x, l.dst.y, l.dst.w, l.dst.h};
    SDL_Rect vis;
    if (!SDL_IntersectRect(&window, &pic, &vis)) {
        if (full && !surface) x11_pixels_.put(&window, 1);
        return;
    }
    const bool xrgb = !surface || surface->format->format == SDL_PIXELFORMAT_RGB888 ||
                      surface->format->format == SDL_PIXELFORMAT_ARGB8888;
    // Only the pixels that changed since the window was last drawn are scaled and sent to the
    // display: the game's pictures are mostly black, and the rows without stars or sprites stay
    // as they were.
    const bool partial = !full && !dirty_all_ && xrgb && SDL_RectEquals(&vis, &pic);
    if (surface && SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
    if (surface) pixels = static_cast<std::uint8_t*>(surface->pixels);
    if (xrgb && SDL_RectEquals(&vis, &pic)) {
        scaler_.scale(picture_.px.data(),
                      reinterpret_cast<std::uint32_t*>(pixels + vis.y * pitch) + vis.x, pitch / 4,
                      partial ? &dirty_ : nullptr, &rects_);
    } else {
        scratch_.resize(static_cast<std::size_t>(pic.w) * static_cast<std::size_t>(pic.h));
        scaler_.scale(picture_.px.data(), scratch_.data(), pic.w);
        const std::uint32_t* from =
            scratch_.data() + static_cast<std::size_t>(vis.y - pic.y) * pic.w + (vis.x - pic.x);
        SDL_ConvertPixels(
            vis.w, vis.h, SDL_PIXELFORMAT_ARGB8888, from, pic.w * 4,
            surface ? surface->format->format : static_cast<std::uint32_t>(SDL_PIXELFORMAT_RGB888),
            pixels + vis.y * pitch + vis.x * (surface ? surface->format->BytesPerPixel : 4), pitch);
        rects_.assign(1, {vis.x - pic.x, vis.y - pic.y, vis.w, vis.h});
    }
    if (surface && SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    dirty_.clear();
    dirty_all_ = false;
    if (full) {
        if (surface) {
            SDL_UpdateWindowSurface(window_);
        } else {
            x11_pixels_.put(&window, 1);
        }
        return;
    }
    update_rects_.clear();
    for (const Rect& r : rects_) update_rects_.push_back({pic.x + r.x, pic.y + r.y, r.w, r.h});
    if (update_rects_.empty()) return;
    if (surface) {
        SDL_UpdateWindowSurfaceRects(window_, update_rects_.data(),
                                     static_cast<int>(update_rects_.size()));
    } else {
        x11_pixels_.put(update_rects_.data(), static_cast<int>(update_rects_.size()));
    }
}

void SdlHost::drop_textures() {
    if (picture_tex_) SDL_DestroyTexture(picture_tex_);
    if (prescaled_tex_) SDL_DestroyTexture(prescaled_tex_);
    picture_tex_ = prescaled_tex_ = nullptr;
    picture_w_ = picture_h_ = prescaled_w_ = prescaled_h_ = 0;
}

void SdlHost::close_window() {
    drop_textures();
    x11_pixels_.drop();
    shared_pixels_ = false;
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    renderer_ = nullptr;
    window_ = nullptr;
}

void SdlHost::render(bool new_picture) {
    if (cpu_scaling_) {
        if (!picture_.px.empty()) render_cpu();
        return;
    }
    redraw_ = false;
    int ow = 0, oh = 0;
    if (SDL_GetRendererOutputSize(renderer_, &ow, &oh) != 0 || ow <= 0 || oh <= 0) return;
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    if (picture_.px.empty()) {
        SDL_RenderPresent(renderer_);
        return;
    }
    if (!picture_tex_ || picture_w_ != picture_.w || picture_h_ != picture_.h) {
        if (picture_tex_) SDL_DestroyTexture(picture_tex_);
        picture_tex_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888,
                                         SDL_TEXTUREACCESS_STREAMING, picture_.w, picture_.h);
        if (!picture_tex_) return;
        picture_w_ = picture_.w;
        picture_h_ = picture_.h;
        new_picture = true;
    }
    if (new_picture)
        SDL_UpdateTexture(picture_tex_, nullptr, picture_.px.data(),
                          picture_.w * static_cast<int>(sizeof(std::uint32_t)));
    const Layout l = layout_picture(ow, oh, picture_.w, picture_.h, scale_mode_, max_texture_);
    const SDL_Rect dst{l.dst.x, l.dst.y, l.dst.w, l.dst.h};
    const bool prescale = l.linear && targets_ && (l.prescale_x > 1 || l.prescale_y > 1);
    if (prescale) {
        const int pw = picture_.w * l.prescale_x, ph = picture_.h * l.prescale_y;
        if (!prescaled_tex_ || prescaled_w_ != pw || prescaled_h_ != ph) {
            if (prescaled_tex_) SDL_DestroyTexture(prescaled_tex_);
            prescaled_tex_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888,
                                               SDL_TEXTUREACCESS_TARGET, pw, ph);
            prescaled_w_ = pw;
            prescaled_h_ = ph;
            if (prescaled_tex_) SDL_SetTextureScaleMode(prescaled_tex_, SDL_ScaleModeLinear);
        }
    }
    if (prescale && prescaled_tex_) {
        SDL_SetTextureScaleMode(picture_tex_, SDL_ScaleModeNearest);
        SDL_SetRenderTarget(renderer_, prescaled_tex_);
        SDL_RenderCopy(renderer_, picture_tex_, nullptr, nullptr);
        SDL_SetRenderTarget(renderer_, nullptr);
        SDL_RenderCopy(renderer_, prescaled_tex_, nullptr, &dst);
    } else {
        SDL_SetTextureScaleMode(picture_tex_,
                                l.linear ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
        SDL_RenderCopy(renderer_, picture_tex_, nullptr, &dst);
    }
    SDL_RenderPresent(renderer_);
}

void SdlHost::handle(const SDL_Event& ev) {
    switch (ev.type) {
        case SDL_QUIT:
            request_stop(kWindowClosedExit);
            break;
        case SDL_WINDOWEVENT:
            switch (ev.window.event) {
                case SDL_WINDOWEVENT_CLOSE:
                    request_stop(kWindowClosedExit);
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
            drop_textures();
            redraw_ = true;
            break;
        case SDL_RENDER_TARGETS_RESET:
            redraw_ = true;
            break;
        default:
            break;
    }
}

void SdlHost::flash_title(const std::string& text) {
    if (!window_) return;
    SDL_SetWindowTitle(window_, (std::string(kTitle) + " - " + text).c_str());
    title_until_ = Clock::now() + std::chrono::seconds(3);
    title_flashed_ = true;
}

void SdlHost::screenshot() {
    if (picture_.px.empty()) return;
    if (!shots_) {
        shots_ = std::make_unique<ShotWriter>(".", [this](std::string title) {
            {
                std::lock_guard lk(mu_);
                shot_title_ = std::move(title);
            }
            wake();
        });
    }
    if (!shots_->take(picture_))
        flash_title("no screenshot: the last ones are still being written");
}

}  // namespace frontend::sdl
