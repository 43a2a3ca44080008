// The game window's host: the pc::Host calls on the program's thread, and the mailbox that
// carries pictures, key bytes, typed text and stops between the two threads (see host.hpp).
#include "frontend/sdl/sdl_host.hpp"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>

#include "frontend/sdl/host.hpp"
#include "pc/font8x8.hpp"

namespace frontend {

namespace sdl {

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
    back_.resize(v.width, v.height, true);
    palette_from_dac(m.dac(), back_.palette);
    page_indices(v, back_.idx.data());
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
    back_.resize(TextView::kWidth, TextView::kHeight, false);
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

// ================================================================ the mailbox, from the window
// thread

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

}  // namespace sdl

std::unique_ptr<pc::Host> make_sdl_host(TerminalConsole& console, std::string& error) {
    auto host = std::make_unique<sdl::SdlHost>(console);
    if (!host->start(error)) return nullptr;
    return host;
}

}  // namespace frontend
