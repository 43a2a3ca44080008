// SPDX-License-Identifier: MIT
// The window thread's loop: SDL up, one turn per wake-up (events, the newest picture, the
// program's requests), SDL down.
#include "frontend/sdl/window_thread.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <string_view>

#include "frontend/sdl/display_start.hpp"
#include "frontend/sdl/x11.hpp"
#include "frontend/signals.hpp"

namespace frontend::sdl {

namespace {

WindowThread* g_display_thread = nullptr;  // the thread that talks to the display

}  // namespace

bool WindowThread::start(bool open_now, std::string& error) {
    keep_display_files_safe();
    starting_ = std::make_shared<std::promise<std::string>>();
    std::future<std::string> result = starting_->get_future();
    if (!open_video(error)) {
        starting_.reset();
        return false;
    }
    // Signals are for the program's thread: the window thread (and SDL's own threads, which
    // inherit its mask) never take them.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    thread_ = std::thread([this, open_now] { run(open_now); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // A display that does not answer holds the window thread in its first request: a stop
    // still ends the wait.
    while (result.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        if (stop_noted()) {
            restore_stderr();
            error = "cannot open a display for the game window (it did not answer before the stop)";
            abandoned_ = true;
            thread_.detach();
            return false;
        }
    }
    error = result.get();
    if (error.empty()) return true;
    if (mail_.display_lost()) {
        abandoned_ = true;
        thread_.detach();  // it never comes back from the display
    } else {
        thread_.join();
    }
    return false;
}

bool WindowThread::end() {
    if (!thread_.joinable()) return !abandoned_;
    if (mail_.end_window_thread(Clock::now() + kDeadline)) {
        thread_.join();
        return true;
    }
    abandoned_ = true;
    thread_.detach();
    return false;
}

void WindowThread::answer_start(const std::string& error) {
    if (!starting_) return;
    starting_->set_value(error);
    starting_.reset();
}

void WindowThread::run(bool open_now) {
    std::unique_lock turn(turn_mu_);
    std::string error;
    if (!start_sdl(error)) {
        answer_start(error);
        return;
    }
    mail_.wakes_on(true, SDL_RegisterEvents(1));
    answer_start({});
    // The window opens while the program starts: the two overlap until the first picture. One
    // that cannot be opened ends the program, as one asked for later does.
    if (open_now) {
        if (open_window(error)) {
            mail_.ask_window();
        } else {
            mail_.window_failed(error, kNoWindowExit);
        }
    }
    // A window opened at once draws the picture already posted before it reads its first events.
    bool wait = !window_;
    for (;; wait = true) {
        if (wait) wait_turn(turn_timeout(), turn);
        elsewhere_ok_ = false;
        mail_.wake_taken();
        mail_.send_keys(key_bytes_);
        // However often F11 came since the last turn, the window changes once at most.
        if (fullscreen_flip_) {
            fullscreen_flip_ = false;
            toggle_fullscreen();
        }
        const Mailbox::Turn t = mail_.take_turn(front_, shown_before_);
        if (t.quit) break;
        if (!t.shot_title.empty()) flash_title(t.shot_title);
        // A picture the same as the one shown costs nothing more.
        const bool changed =
            t.new_picture && update_picture(have_before_ ? &shown_before_ : nullptr, front_,
                                            picture_, dirty_, dirty_all_);
        if (t.new_picture) {
            have_before_ = true;
            update_cursor();
        }
        if (t.open && !window_ && mail_.stop_code() == 0 && !open_window(error))
            mail_.window_failed(error, kNoWindowExit);
        if (t.text != text_input_on_) {
            text_input_on_ = t.text;
            if (t.text) {
                SDL_StartTextInput();
            } else {
                SDL_StopTextInput();
            }
            if (!title_flashed_) show_title();
        }
        if (title_flashed_ && Clock::now() >= title_until_) {
            title_flashed_ = false;
            show_title();
        }
        if (window_ && size_following_) follow_real_size();
        if (window_ && (changed || redraw_)) render();
        // The controllers are looked for after the first turn, which draws the first picture:
        // finding them (the device list, its hidden devices) would hold that picture back.
        // Without them the keyboard still plays.
        if (!pads_started_) {
            pads_started_ = true;
            SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER);
        }
        elsewhere_ok_ = may_draw_elsewhere();
    }
    stop_sdl();
}

bool WindowThread::may_draw_elsewhere() const {
    return window_ && presenter_ && presenter_->draws_elsewhere() && have_before_ &&
           overlay_ == Overlay::none && !size_following_ && !fullscreen_flip_ && !redraw_ &&
           !dirty_all_ && mail_.stop_code() == 0;
}

bool WindowThread::draw_here(Frame& frame) {
    std::unique_lock turn(turn_mu_, std::try_to_lock);
    if (!turn.owns_lock() || !elsewhere_ok_ || mail_.display_lost()) return false;
    // The same kind and size of picture as the one shown, and none older waiting in the mailbox
    // (the window thread would show it after this one).
    if (frame.w != front_.w || frame.h != front_.h || frame.indexed != front_.indexed ||
        mail_.picture_waiting())
        return false;
    std::swap(shown_before_, front_);
    std::swap(front_, frame);
    if (!update_picture(&shown_before_, front_, picture_, dirty_, dirty_all_)) return true;
    bool resend = false;
    const Drawing d{picture_, dirty_, dirty_all_, scale_mode_, real_, false};
    if (presenter_->draw_elsewhere(d, resend) && !resend && presenter_->draws_elsewhere())
        return true;
    // Not drawn, or not all of it sent: the window thread draws it whole at its next turn.
    elsewhere_ok_ = false;
    redraw_ = true;
    mail_.wake();
    return true;
}

// On the program's thread, before the window thread starts: SDL's video opens the display and its
// input method while the process has one thread. Xlib reads the locale's Compose table there a
// character at a time, and once a second thread exists every one of those reads takes the
// stream's lock (twice the time). A stop while the display does not answer ends the program at
// once, as nothing else could end that wait here.
bool WindowThread::open_video(std::string& error) {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // Ctrl-C and SIGTERM are the program's
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
#ifdef SDL_HINT_APP_NAME
    SDL_SetHint(SDL_HINT_APP_NAME, kTitle);
#endif
    const bool driver_asked = env_set("SDL_VIDEODRIVER");
    const bool x11_only = !driver_asked && !wayland_reachable();
    if (x11_only) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    StderrCatch caught;
    stop_ends_at_once(true);
    const bool up = !stop_noted() && SDL_Init(SDL_INIT_VIDEO) == 0;
    stop_ends_at_once(false);
    const std::string said = caught.end();
    if (!up) {
        const std::string why = StderrCatch::first_line(said);
        error = "cannot open a display for the game window (" +
                (stop_noted()   ? std::string("it did not answer before the stop")
                 : !why.empty() ? why
                 : x11_only     ? std::string("no X11 or Wayland display")
                                : std::string(SDL_GetError())) +
                ")";
        return false;
    }
    StderrCatch::pass_on(said);
    // Without a display SDL falls back to windows that nobody sees; unless asked for, that is
    // no display at all.
    const std::string_view video = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    if ((video == "offscreen" || video == "dummy") && !driver_asked) {
        SDL_Quit();
        error = "cannot open a display for the game window (no X11 or Wayland display)";
        return false;
    }
    return true;
}

bool WindowThread::start_sdl(std::string& error) {
    (void)error;  // nothing here fails: the display is open
    g_display_thread = this;
    x11_on_display_lost([] { g_display_thread->display_lost(); });
    SDL_StopTextInput();
    id_ = std::this_thread::get_id();
    SDL_AddEventWatch(&WindowThread::pushed, this);
    return true;
}

void WindowThread::stop_sdl() {
    mail_.wakes_on(false);
    close_window();
    shots_.reset();  // the screenshots asked for are written
    close_pads();
    SDL_DelEventWatch(&WindowThread::pushed, this);
    SDL_Quit();
    mail_.window_thread_done();
}

void WindowThread::display_lost() {
    restore_stderr();
    mail_.lose_display(kDisplayLostExit);
    answer_start("cannot open a display for the game window (its connection was lost)");
    note_stop();  // a read at the prompt, a write to a stopped terminal give up
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

int WindowThread::turn_timeout() const {
    int timeout = 1000;
    if (title_flashed_) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(title_until_ - Clock::now())
                .count();
        timeout = static_cast<int>(std::clamp<long long>(left, 1, 1000));
    }
    if (size_following_) timeout = std::min(timeout, 50);
    return timeout;
}

int SDLCALL WindowThread::pushed(void* self, SDL_Event*) {
    // An event pushed by another thread (a controller plugged in, a test's keys) wakes a window
    // thread that waits on its own. The event is queued only after this returns: the turn
    // after the wake-up looks again soon.
    auto* t = static_cast<WindowThread*>(self);
    if (std::this_thread::get_id() != t->id_) t->mail_.pushed();
    return 1;
}

void WindowThread::wait_turn(int timeout, std::unique_lock<std::mutex>& turn) {
    SDL_Event ev;
    const int xfd = window_ && mail_.wake_fd() >= 0 ? x11_connection_fd(window_) : -1;
    mail_.poll_wakes(xfd >= 0);
    if (xfd < 0) {
        // A wake-up written while the thread still waited on its own is not lost.
        if (mail_.drain_wakes()) timeout = 0;
        if (SDL_WaitEventTimeout(&ev, timeout)) {
            handle(ev);
            while (SDL_PollEvent(&ev)) handle(ev);
        }
        return;
    }
    // Controllers are read only when SDL pumps its events: while one is plugged in, often.
    if (!pads_.empty()) timeout = std::min(timeout, 10);
    if (mail_.taken_push()) timeout = std::min(timeout, 1);
    bool pump = true;
    if (!SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) && !x11_events_read(window_)) {
        pollfd fds[2] = {{xfd, POLLIN, 0}, {mail_.wake_fd(), POLLIN, 0}};
        // Asleep, the program's thread may draw (draw_here).
        turn.unlock();
        const int n = poll(fds, 2, timeout);
        turn.lock();
        if (fds[1].revents & POLLIN) mail_.drain_wakes();
        // Only a wake-up: SDL has nothing new to read (pumping is for the X connection, the
        // controllers and what SDL looks at now and then).
        pump = n <= 0 || fds[0].revents != 0 || !pads_.empty();
    }
    if (pump) SDL_PumpEvents();
    while (SDL_PeepEvents(&ev, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) handle(ev);
}

}  // namespace frontend::sdl
