// SPDX-License-Identifier: MIT
#include "frontend/sdl/mailbox.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "frontend/signals.hpp"

namespace frontend::sdl {

// Carries pictures, input and stop requests between two threads: each side changes the shared
// state briefly under mu_, releases it, then wakes the other if need be. The program's thread
// sleeps on game_cv_, or in poll on resume_fd_ while paused, so a stop has to signal both. The
// window thread is woken through wake(), by a write to wake_fd_ or a pushed SDL event. Callers of
// wake() store their change first, so the turn it causes finds it.
Mailbox::Mailbox()
    : resume_fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      wake_fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Mailbox::~Mailbox() {
    if (wake_fd_ >= 0) close(wake_fd_);
    if (resume_fd_ >= 0) close(resume_fd_);
}

namespace {
void write_one(int fd) {
    const std::uint64_t one = 1;
    if (fd >= 0 && write(fd, &one, sizeof one) < 0) {
        // Only a counter at its maximum refuses a write, and it is readable then.
    }
}
}  // namespace

// ================================================================ the program's thread

void Mailbox::post_frame(Frame& back) {
    {
        std::lock_guard lk(mu_);
        // Only buffers change hands. If the last picture was never taken, it comes back in `back`
        // and is dropped in favour of the newer one.
        std::swap(back, ready_);
        ready_fresh_ = true;
    }
    wake();
}

bool Mailbox::picture_waiting() {
    std::lock_guard lk(mu_);
    return ready_fresh_;
}

void Mailbox::ask_window() {
    std::lock_guard lk(mu_);
    want_window_ = true;
}

void Mailbox::want_text(bool on) {
    {
        std::lock_guard lk(mu_);
        want_text_ = on;
        typed_.clear();
        if (!on) keys_.clear();
    }
    wake();
}

void Mailbox::take_keys(std::vector<std::uint8_t>& out) {
    std::lock_guard lk(mu_);
    std::swap(out, keys_);
}

void Mailbox::sleep_until(Clock::time_point t) {
    std::unique_lock lk(mu_);
    game_cv_.wait_until(lk, t, [this] { return stop_code() != 0; });
}

void Mailbox::wait_typed(Clock::time_point t, std::string& out) {
    std::unique_lock lk(mu_);
    game_cv_.wait_until(lk, t, [this] { return !typed_.empty() || stop_code() != 0; });
    // Emptied before the swap so that typed_ starts empty again; after a timeout `out` is
    // therefore empty, not the previous text.
    out.clear();
    std::swap(out, typed_);
}

void Mailbox::hold_while_paused() {
    // Nothing but the window letting go, a stop or a signal wakes it: the deadline is only a
    // safeguard.
    while (paused_.load() && stop_code() == 0 && !stop_noted()) {
        pollfd fds[2] = {{resume_fd_, POLLIN, 0}, {stop_fd(), POLLIN, 0}};
        poll(fds, stop_fd() >= 0 ? 2 : 1, 1000);
        std::uint64_t n = 0;
        // One read resets the eventfd's counter to zero; left readable, it would make every later
        // poll return at once and the loop spin.
        if (fds[0].revents & POLLIN) (void)!read(resume_fd_, &n, sizeof n);
    }
}

bool Mailbox::end_window_thread(Clock::time_point deadline) {
    {
        std::lock_guard lk(mu_);
        quit_ = true;
    }
    wake();
    std::unique_lock lk(mu_);
    // display_lost() is in the condition because thread_done_ may then never come; the result
    // still reports thread_done_ alone.
    game_cv_.wait_until(lk, deadline, [this] { return thread_done_ || display_lost(); });
    return thread_done_;
}

std::string Mailbox::take_fatal() {
    std::lock_guard lk(mu_);
    std::string fatal;
    fatal.swap(fatal_);
    return fatal;
}

// ================================================================ either thread

void Mailbox::wake() {
    // The exchange merges wake-ups: three pictures posted before wake_taken() cause one wake, and
    // that turn takes the newest.
    if (display_lost() || wake_pending_.exchange(true)) return;
    if (poll_wakes_.load()) {
        poke();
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

void Mailbox::poke() {
    write_one(wake_fd_);  // the window thread reads it at every turn
}

// ================================================================ the window thread

Mailbox::Turn Mailbox::take_turn(Frame& front, Frame& before) {
    Turn turn;
    std::lock_guard lk(mu_);
    if (ready_fresh_) {
        // The order matters: with front A, before B and ready C, this leaves before A, front C and
        // ready B, the buffer the next post_frame gets back.
        std::swap(before, front);
        std::swap(front, ready_);
        ready_fresh_ = false;
        turn.new_picture = true;
    }
    turn.open = want_window_;
    turn.text = want_text_;
    turn.quit = quit_;
    turn.shot_title.swap(shot_title_);
    return turn;
}

void Mailbox::send_keys(std::vector<std::uint8_t>& bytes) {
    if (bytes.empty()) return;
    {
        std::lock_guard lk(mu_);
        keys_.insert(keys_.end(), bytes.begin(), bytes.end());
    }
    bytes.clear();
}

void Mailbox::send_typed(const std::string& bytes) {
    if (bytes.empty()) return;
    {
        std::lock_guard lk(mu_);
        // Tested under the same lock as want_text(), so no late text can slip in after the line
        // has ended.
        if (!want_text_) return;
        typed_ += bytes;
    }
    game_cv_.notify_all();
}

void Mailbox::request_stop(int code) {
    {
        std::lock_guard lk(mu_);
        int expected = 0;
        // From 0, a call with 3 stores 3; a later call with 5 finds 3 and changes nothing. Holding
        // mu_ keeps a waiter from missing the change between its test and its sleep.
        stop_code_.compare_exchange_strong(expected, code);
    }
    game_cv_.notify_all();
    write_one(resume_fd_);
}

void Mailbox::set_paused(bool on) {
    paused_.store(on);
    if (!on) write_one(resume_fd_);
}

void Mailbox::window_failed(const std::string& error, int code) {
    {
        std::lock_guard lk(mu_);
        fatal_ = error;
        want_window_ = false;
    }
    request_stop(code);
}

void Mailbox::lose_display(int code) {
    {
        std::lock_guard lk(mu_);
        display_lost_.store(true);
        // An error already recorded by window_failed() is kept.
        if (fatal_.empty()) fatal_ = "the connection to the display was lost";
    }
    request_stop(code);
}

void Mailbox::window_thread_done() {
    {
        std::lock_guard lk(mu_);
        thread_done_ = true;
    }
    game_cv_.notify_all();
}

void Mailbox::tell_shot(std::string title) {
    {
        std::lock_guard lk(mu_);
        shot_title_ = std::move(title);
    }
    wake();
}

void Mailbox::wakes_on(bool on, std::uint32_t event) {
    {
        // Waits out a push in progress, so once wakes_on(false) returns, wake() pushes no more
        // events.
        std::lock_guard lk(wake_mu_);
        wakes_on_ = on;
        if (on) wake_event_ = event;
    }
    if (!on) poll_wakes_.store(false);
}

bool Mailbox::drain_wakes() {
    std::uint64_t n = 0;
    return wake_fd_ >= 0 && read(wake_fd_, &n, sizeof n) == sizeof n;
}

void Mailbox::pushed() {
    if (!poll_wakes_.load()) return;
    // Set before the poke, so the turn it wakes already sees the flag.
    pushed_.store(true);
    poke();
}

}  // namespace frontend::sdl
