// The game window. Two threads share the work:
//
// - The program's thread (every pc::Host call) turns the page at the latched start address into
//   window pixels at every retrace, sleeps on the steady clock until emulated time is due, and
//   hands the key bytes over to the keyboard controller.
// - The window thread owns everything of SDL: the window, the renderer, the events. It shows the
//   newest finished picture and presents it on the display's vertical sync, so a slow or fast
//   monitor never holds the emulated clock back or speeds it up.
//
// They meet in a mailbox under one mutex: the newest picture (buffers that go round, so neither
// side ever waits for the other), the key bytes, the typed text, and the requests to open or
// close the window.
#include "frontend/sdl/sdl_host.hpp"

#include <SDL.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "frontend/sdl/held_keys.hpp"
#include "frontend/sdl/layout.hpp"
#include "frontend/sdl/pacer.hpp"
#include "frontend/sdl/picture.hpp"
#include "frontend/sdl/screenshot.hpp"
#include "frontend/sdl/text_input.hpp"
#include "pc/font8x8.hpp"

namespace frontend {

namespace {

using namespace frontend::sdl;
using Clock = std::chrono::steady_clock;

// The exit code of a program ended by closing its window.
constexpr int kWindowClosedExit = 2;
// The exit code when the window could not be opened after all.
constexpr int kNoWindowExit = 1;

// The text cursor and blinking characters as the VGA times them: the cursor changes every 16
// frames, blinking characters every 32 (at 70 Hz in the text mode).
constexpr int kCursorFrames = 16, kBlinkFrames = 32;
constexpr auto kTextFrame = std::chrono::nanoseconds(14'268'000);

const char* const kTitle = "Downfire";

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

struct Frame {
    int w = 0, h = 0;
    std::vector<std::uint32_t> px;
    void resize(int width, int height) {
        w = width;
        h = height;
        px.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    }
};

// What the text screen in the window was last drawn from.
struct TextShown {
    std::array<std::uint8_t, 4000> cells{};
    int col = -1, row = -1, top = 0, bottom = 0;
    bool cursor = false, blink = false;
    friend bool operator==(const TextShown&, const TextShown&) = default;
};

class SdlHost final : public pc::Host {
public:
    explicit SdlHost(TerminalConsole& console) : console_(console) {}
    SdlHost(const SdlHost&) = delete;
    SdlHost& operator=(const SdlHost&) = delete;
    ~SdlHost() override { stop_thread(); }

    bool start(std::string& error);

    void retrace(pc::Machine& m) override;
    void poll_input(pc::Machine& m) override;
    void wait_until(pc::Machine& m, pc::Nanos t) override;
    void show_text(pc::Machine& m) override;
    std::optional<std::string> read_line(pc::Machine& m) override;
    int stop_requested() override { return stop_code_.load(std::memory_order_relaxed); }
    void shutdown(pc::Machine& m) override;

private:
    // ---- the program's thread
    void want_window();
    void publish_graphics(pc::Machine& m);
    void publish_text(pc::Machine& m, const std::string* typed, bool cursor_on, bool blink_on);
    void post_frame();
    void wake();
    void stop_thread();

    // ---- the window thread
    void run(std::promise<std::string>* ready, bool open_now);
    bool open_window(std::string& error);
    void close_window();
    void handle(const SDL_Event& ev);
    void key_down(const SDL_KeyboardEvent& k);
    void key_up(const SDL_KeyboardEvent& k);
    void pad_added(int device);
    void pad_removed(SDL_JoystickID id);
    void pad_button(const SDL_ControllerButtonEvent& b, bool down);
    void pad_axis(const SDL_ControllerAxisEvent& a);
    void send_keys();
    void typed(const std::string& bytes);
    void request_stop(int code);
    void toggle_fullscreen();
    void screenshot();
    void flash_title(const std::string& text);
    void render(bool new_picture);
    void render_cpu();
    void drop_textures();

    TerminalConsole& console_;

    // ---- shared, under mu_
    std::mutex mu_;
    std::condition_variable game_cv_;  // typed text or a stop for the program's thread
    Frame ready_;
    bool ready_fresh_ = false;
    bool want_window_ = false;
    bool want_text_input_ = false;
    bool quit_ = false;
    std::vector<std::uint8_t> key_mail_;
    std::string typed_mail_;  // code page 437 bytes; '\b' Backspace, '\r' Enter
    std::string fatal_;
    std::atomic<int> stop_code_{0};
    std::atomic<bool> wake_pending_{false};
    std::mutex wake_mu_;
    bool wakes_on_ = false;  // under wake_mu_: SDL is up and may be woken
    std::uint32_t wake_event_ = 0;
    std::thread thread_;

    // ---- the program's thread only
    Frame back_;
    Palette32 palette_{};
    Pacer pacer_;
    std::vector<std::uint8_t> key_take_;
    TextShown text_shown_;
    bool showing_text_ = false;
    bool window_asked_ = false;

    // ---- the window thread only
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* picture_tex_ = nullptr;
    SDL_Texture* prescaled_tex_ = nullptr;
    int picture_w_ = 0, picture_h_ = 0, prescaled_w_ = 0, prescaled_h_ = 0;
    int max_texture_ = 0;
    bool targets_ = false;
    bool cpu_scaling_ = false;  // no accelerated renderer: scale on the processor into the window
    Scaler scaler_;
    struct ScalerFor {
        int src_w = 0, src_h = 0, out_w = 0, out_h = 0;
        ScaleMode mode = ScaleMode::Sharp;
        SDL_Surface* surface = nullptr;
        friend bool operator==(const ScalerFor&, const ScalerFor&) = default;
    } scaler_for_;
    std::vector<std::uint32_t> scratch_;
    Frame shown_before_;               // the picture that front_ replaced
    bool shown_before_valid_ = false;  // ... and it is what the window shows
    bool front_shown_ = false;
    std::vector<Scaler::Span> changed_;
    std::vector<Rect> rects_;
    std::vector<SDL_Rect> update_rects_;
    bool redraw_ = false;
    bool text_input_on_ = false;
    ScaleMode scale_mode_ = ScaleMode::Sharp;
    Frame front_;
    HeldKeys held_;
    std::vector<std::uint8_t> key_bytes_;
    struct Pad {
        SDL_GameController* gc = nullptr;
        SDL_JoystickID id = -1;
        int slot = 0;
        StickAxis x, y;
    };
    std::vector<Pad> pads_;
    Clock::time_point title_until_{};
    bool title_flashed_ = false;
};

// ================================================================ the program's thread

bool SdlHost::start(std::string& error) {
    const bool open_now = console_.mode() == TerminalConsole::Mode::None;
    std::promise<std::string> ready;
    std::future<std::string> result = ready.get_future();
    // Signals are for the program's thread: the window thread (and SDL's own threads, which
    // inherit its mask) never take them.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    thread_ = std::thread([this, &ready, open_now] { run(&ready, open_now); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    error = result.get();
    if (!error.empty()) {
        thread_.join();
        return false;
    }
    window_asked_ = open_now;
    return true;
}

void SdlHost::wake() {
    if (wake_pending_.exchange(true)) return;
    // Never while the window thread takes SDL down: a wake-up message in flight to a window
    // that is going away is an X error, and Xlib ends the program on it.
    std::lock_guard lk(wake_mu_);
    if (!wakes_on_) return;
    SDL_Event ev{};
    ev.type = wake_event_;
    SDL_PushEvent(&ev);
}

void SdlHost::want_window() {
    if (window_asked_) return;
    window_asked_ = true;
    std::lock_guard lk(mu_);
    want_window_ = true;
}

void SdlHost::post_frame() {
    {
        std::lock_guard lk(mu_);
        std::swap(back_, ready_);
        ready_fresh_ = true;
    }
    wake();
}

void SdlHost::publish_graphics(pc::Machine& m) {
    PageView v;
    if (!displayed_page(m, v)) return;
    palette_from_dac(m.dac(), palette_);
    back_.resize(v.width, v.height);
    convert_page(v, palette_, back_.px.data());
    showing_text_ = false;
    post_frame();
}

void SdlHost::publish_text(pc::Machine& m, const std::string* typed, bool cursor_on,
                           bool blink_on) {
    TextShown s;
    m.text_read(0, s.cells.data(), s.cells.size());
    s.col = m.where_x() - 1;
    s.row = m.where_y() - 1;
    if (typed) {
        // The line being typed, echoed from the cursor on in the current colour, as the console
        // will write it into text memory when the line is done.
        for (char c : *typed) {
            if (s.row >= TextView::kRows) break;
            const auto cell = static_cast<std::size_t>(s.row * TextView::kCols + s.col) * 2;
            s.cells[cell] = static_cast<std::uint8_t>(c);
            s.cells[cell + 1] = m.text_attr();
            if (++s.col == TextView::kCols) {
                s.col = 0;
                ++s.row;
            }
        }
    }
    const std::uint8_t start = m.crtc(0x0A), end = m.crtc(0x0B);
    s.top = start & 0x1F;
    s.bottom = std::min(end & 0x1F, TextView::kCellH - 1);
    s.cursor = cursor_on && (start & 0x20) == 0 && s.top <= s.bottom && s.row < TextView::kRows;
    s.blink = blink_on;
    if (showing_text_ && s == text_shown_) return;
    text_shown_ = s;
    showing_text_ = true;
    TextView v;
    v.cells = s.cells.data();
    v.font = pc::kFont8x8;
    v.cursor_col = s.col;
    v.cursor_row = s.row;
    v.cursor_top = s.top;
    v.cursor_bottom = s.bottom;
    v.cursor_visible = s.cursor;
    v.blink_visible = s.blink;
    back_.resize(TextView::kWidth, TextView::kHeight);
    render_text(v, text_colours(m.dac()), back_.px.data());
    post_frame();
}

void SdlHost::retrace(pc::Machine& m) {
    if (m.video_kind() == pc::VideoKind::Graphics256) {
        want_window();
        publish_graphics(m);
    } else if (window_asked_) {
        const std::uint64_t n = m.retrace_count();
        publish_text(m, nullptr, (n / kCursorFrames) % 2 == 0, (n / kBlinkFrames) % 2 == 0);
    }
}

void SdlHost::poll_input(pc::Machine& m) {
    {
        std::lock_guard lk(mu_);
        std::swap(key_take_, key_mail_);
    }
    if (!key_take_.empty()) m.key_bytes(key_take_);
    key_take_.clear();
}

void SdlHost::wait_until(pc::Machine& m, pc::Nanos t) {
    (void)m;
    const Clock::time_point due = pacer_.due(t, Clock::now());
    std::unique_lock lk(mu_);
    game_cv_.wait_until(lk, due, [this] { return stop_code_.load() != 0; });
}

void SdlHost::show_text(pc::Machine& m) {
    if (console_.mode() != TerminalConsole::Mode::None) {
        console_.show_text(m);
        return;
    }
    publish_text(m, nullptr, true, true);
}

std::optional<std::string> SdlHost::read_line(pc::Machine& m) {
    if (console_.mode() != TerminalConsole::Mode::None) return console_.read_line(m);
    want_window();
    {
        std::lock_guard lk(mu_);
        want_text_input_ = true;
        typed_mail_.clear();
    }
    wake();
    LineEditor editor(255);
    std::optional<std::string> result;
    std::string events;
    Clock::time_point phase = Clock::now();  // typing shows the cursor at once
    for (;;) {
        const auto frames = (Clock::now() - phase) / kTextFrame;
        publish_text(m, &editor.line(), (frames / kCursorFrames) % 2 == 0,
                     (frames / kBlinkFrames) % 2 == 0);
        const Clock::time_point next =
            phase + kTextFrame * ((frames / kCursorFrames + 1) * kCursorFrames);
        {
            std::unique_lock lk(mu_);
            game_cv_.wait_until(lk, std::min(next, Clock::now() + std::chrono::milliseconds(50)),
                                [this] { return !typed_mail_.empty() || stop_code_.load() != 0; });
            events.clear();
            std::swap(events, typed_mail_);
        }
        if (stop_code_.load() != 0 || pc::pending_signal() != 0) break;
        bool done = false;
        for (char c : events) {
            if (c == '\r') {
                done = true;
                break;
            }
            if (c == '\b') {
                editor.backspace();
            } else {
                editor.type(std::string_view(&c, 1));
            }
        }
        if (!events.empty()) phase = Clock::now();
        if (done) {
            result = editor.line();
            break;
        }
    }
    {
        std::lock_guard lk(mu_);
        want_text_input_ = false;
        key_mail_.clear();  // the keys typed into the line are not the game's
    }
    wake();
    return result;
}

void SdlHost::stop_thread() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lk(mu_);
        quit_ = true;
    }
    wake();
    thread_.join();
}

void SdlHost::shutdown(pc::Machine& m) {
    stop_thread();
    if (console_.mode() != TerminalConsole::Mode::None) {
        console_.show_text(m);
        console_.restore();
    }
    std::string fatal;
    {
        std::lock_guard lk(mu_);
        fatal.swap(fatal_);
    }
    if (!fatal.empty()) std::fprintf(stderr, "downfire: %s\n", fatal.c_str());
}

// ================================================================ the window thread

void SdlHost::run(std::promise<std::string>* ready, bool open_now) {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // Ctrl-C and SIGTERM are the program's
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
#ifdef SDL_HINT_APP_NAME
    SDL_SetHint(SDL_HINT_APP_NAME, kTitle);
#endif
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        ready->set_value(std::string("cannot open a display for the game window (") +
                         SDL_GetError() + ")");
        return;
    }
    // Without a display SDL falls back to windows that nobody sees; unless asked for, that is
    // no display at all.
    const std::string_view video = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    if ((video == "offscreen" || video == "dummy") && !SDL_GetHint(SDL_HINT_VIDEODRIVER)) {
        SDL_Quit();
        ready->set_value("cannot open a display for the game window (no X11 or Wayland display)");
        return;
    }
    // Without game controllers the keyboard still plays.
    SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER);
    SDL_StopTextInput();
    wake_event_ = SDL_RegisterEvents(1);
    if (open_now) {
        std::string error;
        if (!open_window(error)) {
            SDL_Quit();
            ready->set_value(error);
            return;
        }
        std::lock_guard lk(mu_);
        want_window_ = true;
    }
    {
        std::lock_guard lk(wake_mu_);
        wakes_on_ = true;
    }
    ready->set_value({});
    ready = nullptr;

    for (;;) {
        int timeout = 1000;
        if (title_flashed_) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(title_until_ - Clock::now())
                    .count();
            timeout = static_cast<int>(std::clamp<long long>(left, 1, 1000));
        }
        SDL_Event ev;
        if (SDL_WaitEventTimeout(&ev, timeout)) {
            handle(ev);
            while (SDL_PollEvent(&ev)) handle(ev);
        }
        wake_pending_.store(false);
        send_keys();
        bool new_picture = false, open = false, text = false, quit = false;
        {
            std::lock_guard lk(mu_);
            if (ready_fresh_) {
                // Four buffers go round: the program fills one, one waits, one is shown, and the
                // one shown before is kept to find the rows that changed.
                std::swap(shown_before_, front_);
                shown_before_valid_ = front_shown_;
                front_shown_ = false;
                std::swap(front_, ready_);
                ready_fresh_ = false;
                new_picture = true;
            }
            open = want_window_;
            text = want_text_input_;
            quit = quit_;
        }
        if (quit) break;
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
        if (window_ && (new_picture || redraw_)) render(new_picture);
    }

    {
        std::lock_guard lk(wake_mu_);
        wakes_on_ = false;
    }
    close_window();
    for (Pad& p : pads_) SDL_GameControllerClose(p.gc);
    pads_.clear();
    SDL_Quit();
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
    // A renderer that draws on the processor (no graphics hardware, as under Xvfb) costs far
    // more than scaling straight into the window's pixels; unless SDL_RENDER_DRIVER asks for one.
    if (renderer_is_software(info) && !SDL_GetHint(SDL_HINT_RENDER_DRIVER)) {
        SDL_DestroyRenderer(renderer_);
        renderer_ = nullptr;
        // The window's own pixels, not a texture of yet another renderer.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        if (SDL_Surface* surface = SDL_GetWindowSurface(window_)) {
            SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
            SDL_UpdateWindowSurface(window_);
            cpu_scaling_ = true;
            redraw_ = true;
            return true;
        }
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

void SdlHost::render_cpu() {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (!surface || surface->w <= 0 || surface->h <= 0) return;
    const Layout l = layout_picture(surface->w, surface->h, front_.w, front_.h, scale_mode_);
    const ScalerFor key{front_.w, front_.h, surface->w, surface->h, scale_mode_, surface};
    bool full = redraw_;
    redraw_ = false;
    if (!(key == scaler_for_)) {
        scaler_.configure(front_.w, front_.h, l.dst.w, l.dst.h, l.prescale_x, l.prescale_y,
                          l.linear);
        scaler_for_ = key;
        full = true;
    }
    if (full) SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    // The part of the picture inside the window (a picture in whole multiples may be larger).
    const SDL_Rect window{0, 0, surface->w, surface->h};
    const SDL_Rect pic{l.dst.x, l.dst.y, l.dst.w, l.dst.h};
    SDL_Rect vis;
    if (!SDL_IntersectRect(&window, &pic, &vis)) return;
    const bool xrgb = surface->format->format == SDL_PIXELFORMAT_RGB888 ||
                      surface->format->format == SDL_PIXELFORMAT_ARGB8888;
    // Only the rows that differ from the picture shown before are scaled and sent to the display:
    // the game's pictures are mostly black, and the rows without stars or sprites stay as they
    // were.
    const bool same_size = shown_before_.w == front_.w && shown_before_.h == front_.h;
    const bool partial =
        !full && shown_before_valid_ && same_size && xrgb && SDL_RectEquals(&vis, &pic);
    if (partial)
        Scaler::changes(shown_before_.px.data(), front_.px.data(), front_.w, front_.h, changed_);
    front_shown_ = true;
    if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
    auto* pixels = static_cast<std::uint8_t*>(surface->pixels);
    if (xrgb && SDL_RectEquals(&vis, &pic)) {
        scaler_.scale(front_.px.data(),
                      reinterpret_cast<std::uint32_t*>(pixels + vis.y * surface->pitch) + vis.x,
                      surface->pitch / 4, partial ? &changed_ : nullptr, &rects_);
    } else {
        scratch_.resize(static_cast<std::size_t>(pic.w) * static_cast<std::size_t>(pic.h));
        scaler_.scale(front_.px.data(), scratch_.data(), pic.w);
        const std::uint32_t* from =
            scratch_.data() + static_cast<std::size_t>(vis.y - pic.y) * pic.w + (vis.x - pic.x);
        SDL_ConvertPixels(vis.w, vis.h, SDL_PIXELFORMAT_ARGB8888, from, pic.w * 4,
                          surface->format->format,
                          pixels + vis.y * surface->pitch + vis.x * surface->format->BytesPerPixel,
                          surface->pitch);
        rects_.assign(1, {vis.x - pic.x, vis.y - pic.y, vis.w, vis.h});
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    if (full) {
        SDL_UpdateWindowSurface(window_);
        return;
    }
    update_rects_.clear();
    for (const Rect& r : rects_) update_rects_.push_back({pic.x + r.x, pic.y + r.y, r.w, r.h});
    if (!update_rects_.empty())
        SDL_UpdateWindowSurfaceRects(window_, update_rects_.data(),
                                     static_cast<int>(update_rects_.size()));
}

void SdlHost::drop_textures() {
    if (picture_tex_) SDL_DestroyTexture(picture_tex_);
    if (prescaled_tex_) SDL_DestroyTexture(prescaled_tex_);
    picture_tex_ = prescaled_tex_ = nullptr;
    picture_w_ = picture_h_ = prescaled_w_ = prescaled_h_ = 0;
}

void SdlHost::close_window() {
    drop_textures();
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    renderer_ = nullptr;
    window_ = nullptr;
}

void SdlHost::render(bool new_picture) {
    if (cpu_scaling_) {
        if (!front_.px.empty()) render_cpu();
        return;
    }
    redraw_ = false;
    int ow = 0, oh = 0;
    if (SDL_GetRendererOutputSize(renderer_, &ow, &oh) != 0 || ow <= 0 || oh <= 0) return;
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    if (front_.px.empty()) {
        SDL_RenderPresent(renderer_);
        return;
    }
    if (!picture_tex_ || picture_w_ != front_.w || picture_h_ != front_.h) {
        if (picture_tex_) SDL_DestroyTexture(picture_tex_);
        picture_tex_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888,
                                         SDL_TEXTUREACCESS_STREAMING, front_.w, front_.h);
        if (!picture_tex_) return;
        picture_w_ = front_.w;
        picture_h_ = front_.h;
        new_picture = true;
    }
    if (new_picture)
        SDL_UpdateTexture(picture_tex_, nullptr, front_.px.data(),
                          front_.w * static_cast<int>(sizeof(std::uint32_t)));
    const Layout l = layout_picture(ow, oh, front_.w, front_.h, scale_mode_, max_texture_);
    const SDL_Rect dst{l.dst.x, l.dst.y, l.dst.w, l.dst.h};
    const bool prescale = l.linear && targets_ && (l.prescale_x > 1 || l.prescale_y > 1);
    if (prescale) {
        const int pw = front_.w * l.prescale_x, ph = front_.h * l.prescale_y;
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

void SdlHost::send_keys() {
    if (key_bytes_.empty()) return;
    {
        std::lock_guard lk(mu_);
        key_mail_.insert(key_mail_.end(), key_bytes_.begin(), key_bytes_.end());
    }
    key_bytes_.clear();
}

void SdlHost::typed(const std::string& bytes) {
    if (bytes.empty()) return;
    {
        std::lock_guard lk(mu_);
        if (!want_text_input_) return;
        typed_mail_ += bytes;
    }
    game_cv_.notify_all();
}

void SdlHost::request_stop(int code) {
    {
        std::lock_guard lk(mu_);
        int expected = 0;
        stop_code_.compare_exchange_strong(expected, code);
    }
    game_cv_.notify_all();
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
                default:
                    redraw_ = true;  // exposed, resized, restored, moved to another display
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

void SdlHost::key_down(const SDL_KeyboardEvent& k) {
    const SDL_Scancode sc = k.keysym.scancode;
    const bool enter = sc == SDL_SCANCODE_RETURN || sc == SDL_SCANCODE_KP_ENTER;
    // The window's own keys never reach the game.
    if (sc == SDL_SCANCODE_F11 || (enter && (k.keysym.mod & KMOD_ALT))) {
        if (!k.repeat) toggle_fullscreen();
        return;
    }
    if (sc == SDL_SCANCODE_F12) {
        if (!k.repeat) screenshot();
        return;
    }
    if (sc == SDL_SCANCODE_F10) {
        if (!k.repeat) {
            scale_mode_ = scale_mode_ == ScaleMode::Sharp ? ScaleMode::Integer : ScaleMode::Sharp;
            redraw_ = true;
        }
        return;
    }
    if (text_input_on_) {
        if (sc == SDL_SCANCODE_BACKSPACE) typed("\b");
        if (enter && !k.repeat) typed("\r");
    }
    if (k.repeat) return;  // a held key sends its make code once
    held_.press(sc, HeldKeys::kKeyboard, key_bytes_);
}

void SdlHost::key_up(const SDL_KeyboardEvent& k) {
    held_.release(k.keysym.scancode, HeldKeys::kKeyboard, key_bytes_);
}

void SdlHost::pad_added(int device) {
    if (!SDL_IsGameController(device)) return;
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(device);
    for (const Pad& p : pads_)
        if (p.id == id) return;
    int slot = 0;
    while (slot < HeldKeys::kMaxPads &&
           std::any_of(pads_.begin(), pads_.end(), [slot](const Pad& p) { return p.slot == slot; }))
        ++slot;
    if (slot == HeldKeys::kMaxPads) return;
    SDL_GameController* gc = SDL_GameControllerOpen(device);
    if (!gc) return;
    Pad p;
    p.gc = gc;
    p.id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(gc));
    p.slot = slot;
    pads_.push_back(p);
}

void SdlHost::pad_removed(SDL_JoystickID id) {
    for (auto it = pads_.begin(); it != pads_.end(); ++it) {
        if (it->id != id) continue;
        held_.release_all(HeldKeys::pad_sources(it->slot), key_bytes_);
        SDL_GameControllerClose(it->gc);
        pads_.erase(it);
        return;
    }
}

void SdlHost::pad_button(const SDL_ControllerButtonEvent& b, bool down) {
    const int sc = pad_button_key(b.button);
    if (sc == 0) return;
    for (const Pad& p : pads_) {
        if (p.id != b.which) continue;
        const std::uint32_t source = HeldKeys::pad_source(p.slot, false);
        if (down) {
            held_.press(sc, source, key_bytes_);
        } else {
            held_.release(sc, source, key_bytes_);
        }
    }
}

void SdlHost::pad_axis(const SDL_ControllerAxisEvent& a) {
    if (a.axis != SDL_CONTROLLER_AXIS_LEFTX && a.axis != SDL_CONTROLLER_AXIS_LEFTY) return;
    for (Pad& p : pads_) {
        if (p.id != a.which) continue;
        const bool horizontal = a.axis == SDL_CONTROLLER_AXIS_LEFTX;
        StickAxis& axis = horizontal ? p.x : p.y;
        const int before = axis.direction();
        const int after = axis.update(a.value);
        if (after == before) return;
        const SDL_Scancode neg = horizontal ? SDL_SCANCODE_LEFT : SDL_SCANCODE_UP;
        const SDL_Scancode pos = horizontal ? SDL_SCANCODE_RIGHT : SDL_SCANCODE_DOWN;
        const std::uint32_t source = HeldKeys::pad_source(p.slot, true);
        if (before != 0) held_.release(before < 0 ? neg : pos, source, key_bytes_);
        if (after != 0) held_.press(after < 0 ? neg : pos, source, key_bytes_);
        return;
    }
}

void SdlHost::toggle_fullscreen() {
    if (!window_) return;
    const bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    redraw_ = true;
}

void SdlHost::flash_title(const std::string& text) {
    if (!window_) return;
    SDL_SetWindowTitle(window_, (std::string(kTitle) + " - " + text).c_str());
    title_until_ = Clock::now() + std::chrono::seconds(3);
    title_flashed_ = true;
}

void SdlHost::screenshot() {
    if (front_.px.empty()) return;
    Scaler scaler;
    scaler.configure(front_.w, front_.h, kShotWidth, kShotHeight,
                     (kShotWidth + front_.w - 1) / front_.w,
                     (kShotHeight + front_.h - 1) / front_.h, true);
    std::vector<std::uint32_t> px(static_cast<std::size_t>(kShotWidth) * kShotHeight);
    scaler.scale(front_.px.data(), px.data(), kShotWidth);
    std::vector<std::uint8_t> rgb;
    to_rgb(px.data(), px.size(), rgb);
    std::string error;
    const std::string name = save_screenshot(".", kShotWidth, kShotHeight, rgb, error);
    flash_title(name.empty() ? "no screenshot: " + error : "saved " + name);
}

}  // namespace

std::unique_ptr<pc::Host> make_sdl_host(TerminalConsole& console, std::string& error) {
    auto host = std::make_unique<SdlHost>(console);
    if (!host->start(error)) return nullptr;
    return host;
}

}  // namespace frontend
