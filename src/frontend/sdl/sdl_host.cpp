// The game window's host: the pc::Host calls on the program's thread, and the mailbox that
// carries pictures, key bytes, typed text and stops between the two threads (see host.hpp).
#include "frontend/sdl/sdl_host.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "frontend/sdl/host.hpp"
#include "frontend/signals.hpp"
#include "frontend/streams.hpp"
#include "screen/pixels.hpp"

namespace frontend {

namespace sdl {

// ================================================================ the program's thread

SdlHost::~SdlHost() {
    stop_thread();
    if (wake_fd_ >= 0) close(wake_fd_);
}

bool SdlHost::start(std::string& error) {
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    const bool open_now = console_.mode() == TerminalConsole::Mode::None;
    std::promise<std::string> ready;
    std::future<std::string> result = ready.get_future();
    // Signals are for the program's thread: the window thread (and SDL's own threads, which
    // inherit its mask) never take them.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    if (!init_video(error)) {
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        return false;
    }
    thread_ = std::thread([this, &ready, open_now] { run(&ready, open_now); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    error = result.get();
    if (!error.empty()) {
        if (display_lost_.load()) {
            thread_.detach();  // it never comes back from the display
        } else {
            thread_.join();
        }
        return false;
    }
    window_asked_ = open_now;
    return true;
}

void SdlHost::wake() {
    if (display_lost_.load() || wake_pending_.exchange(true)) return;
    if (poll_wakes_.load()) {
        const std::uint64_t one = 1;
        if (write(wake_fd_, &one, sizeof one) < 0) {
            // Only a counter at its maximum refuses a write, and the window thread reads it
            // at every turn.
        }
        return;
    }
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

void SdlHost::publish_graphics(const pc::Screen& s, std::vector<std::uint8_t>* pixels) {
    if (s.width <= 0 || s.height <= 0) return;  // the registers give no picture to show
    if (pixels) {
        // Taken: the machine fills what was back_'s next time.
        back_.w = s.width;
        back_.h = s.height;
        back_.indexed = true;
        back_.idx.swap(*pixels);
    } else {
        back_.resize(s.width, s.height, true);
        std::copy(s.pixels.begin(), s.pixels.end(), back_.idx.begin());
    }
    screen::palette(s, back_.palette);
    showing_text_ = false;
    post_frame();
}

void SdlHost::publish_text(const pc::Screen& s) {
    TextShown shown;
    shown.cells = s.cells;
    shown.col = s.cursor_col;
    shown.row = s.cursor_row;
    shown.top = s.cursor_top;
    shown.bottom = s.cursor_bottom;
    shown.cursor = s.cursor_enabled && s.cursor_phase && s.cursor_row < pc::Screen::kRows;
    shown.blink = s.blink_phase;
    if (showing_text_ && shown == text_shown_) return;
    text_shown_ = shown;
    showing_text_ = true;
    back_.resize(pc::Screen::kTextWidth, pc::Screen::kTextHeight, false);
    screen::to_argb(s, back_.px.data());
    post_frame();
}

void SdlHost::present(const pc::Screen& s) {
    if (s.kind == pc::Screen::Kind::Graphics) {
        want_window();
        publish_graphics(s, nullptr);
    } else if (window_asked_) {
        publish_text(s);
    }
}

void SdlHost::take_screen(pc::Screen& s) {
    if (s.kind != pc::Screen::Kind::Graphics) {
        present(s);
        return;
    }
    want_window();
    publish_graphics(s, &s.pixels);
}

void SdlHost::poll_input(pc::KeyBytes& keys) {
    {
        std::lock_guard lk(mu_);
        std::swap(key_take_, key_mail_);
    }
    frame_keys_.deliver(key_take_, keys);
    key_take_.clear();
}

void SdlHost::wait_until(pc::Nanos t) {
    const Clock::time_point due = pacer_.due(t, Clock::now());
    std::unique_lock lk(mu_);
    game_cv_.wait_until(lk, due, [this] { return stop_code_.load() != 0; });
}

int SdlHost::stop_requested() {
    if (const int code = signal_stop_code()) return code;
    return stop_code_.load(std::memory_order_relaxed);
}

void SdlHost::show_text(const pc::Screen& s) {
    if (console_.mode() != TerminalConsole::Mode::None) {
        console_.show_text(s);
        return;
    }
    publish_text(s);
}

void SdlHost::stop_thread() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lk(mu_);
        quit_ = true;
    }
    wake();
    // The display may break while the window goes: then the thread never ends.
    bool lost = false;
    {
        std::unique_lock lk(mu_);
        game_cv_.wait(lk, [this] { return thread_done_ || display_lost_.load(); });
        lost = !thread_done_;
    }
    if (lost) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

void SdlHost::shutdown(const pc::Screen& s) {
    stop_thread();
    if (console_.mode() != TerminalConsole::Mode::None) {
        console_.show_text(s);
        console_.restore();
    }
    std::string fatal;
    {
        std::lock_guard lk(mu_);
        fatal.swap(fatal_);
    }
    if (!fatal.empty()) print_error("downfire: " + fatal);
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

void SdlHost::display_lost() {
    {
        std::lock_guard lk(mu_);
        display_lost_.store(true);
        if (fatal_.empty()) fatal_ = "the connection to the display was lost";
    }
    answer_start("cannot open a display for the game window (its connection was lost)");
    request_stop(kDisplayLostExit);
    note_stop();  // a read at the prompt, a write to a stopped terminal give up
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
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
