// SPDX-License-Identifier: MIT
// What the program's thread and the window thread share, and nothing else. Every member is
// private, under the one mutex or atomic, and reached through calls named for the side that makes
// them: the program's thread posts pictures, asks for the window and for typed text, and takes
// key bytes; the window thread takes the newest picture at each turn, sends key bytes and typed
// text, and asks for a stop.
#pragma once

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "frontend/sdl/picture.hpp"

namespace frontend::sdl {

using Clock = std::chrono::steady_clock;

class Mailbox {
public:
    Mailbox();
    ~Mailbox();
    Mailbox(const Mailbox&) = delete;
    Mailbox& operator=(const Mailbox&) = delete;

    // ---- the program's thread

    // Hands `back` over as the newest picture and takes the slot's older buffer in its place,
    // so that neither side ever waits for the other.
    void post_frame(Frame& back);
    // A picture posted is not yet taken by the window thread.
    bool picture_waiting();
    void ask_window();
    // Typed text wanted (the window turns text input on) or no longer wanted (the keys typed
    // into the line are dropped: they are not the game's).
    void want_text(bool on);
    // The key bytes sent since the last call, swapped into `out` (which must be empty).
    void take_keys(std::vector<std::uint8_t>& out);
    // Sleeps until `t` or a stop.
    void sleep_until(Clock::time_point t);
    // While the window holds the game (paused, or its help shown), sleeps until it lets go or a
    // stop comes (a signal included): the emulated clock stands still meanwhile.
    void hold_while_paused();
    // Sleeps until typed text, a stop or `t`; the text typed is swapped into `out`.
    void wait_typed(Clock::time_point t, std::string& out);
    // Asks the window thread to end, and waits until it has taken SDL down: true. False when the
    // display broke (the thread then never ends) or `deadline` came first.
    bool end_window_thread(Clock::time_point deadline);
    // The error that ended the window, once.
    std::string take_fatal();

    // ---- either thread

    int stop_code() const { return stop_code_.load(std::memory_order_relaxed); }
    bool display_lost() const { return display_lost_.load(); }
    // Wakes the window thread for its next turn (from any thread but the window thread).
    void wake();

    // ---- the window thread

    struct Turn {
        bool new_picture = false;  // `front` holds it, `before` the one it replaced
        bool open = false;         // the window is wanted
        bool text = false;         // typed text is wanted
        bool quit = false;         // the thread is to end
        std::string shot_title;    // how the last screenshot went
    };
    // Four buffers go round: the program fills one, one waits, one is shown (`front`), and the
    // one shown before (`before`) is kept to find the rows that changed.
    Turn take_turn(Frame& front, Frame& before);
    void send_keys(std::vector<std::uint8_t>& bytes);  // and clears them
    // Code page 437 bytes; '\b' Backspace, '\r' Enter. Dropped unless typed text is wanted.
    void send_typed(const std::string& bytes);
    // The first stop asked for wins.
    void request_stop(int code);
    // The game is held (or let go): the program's thread stops at its next wait.
    void set_paused(bool on);
    // The window could not be opened: `error` for the program's end, and the program stopped.
    void window_failed(const std::string& error, int code);
    // The connection to the display broke: no wake-up touches it from now on.
    void lose_display(int code);
    // The thread has taken SDL down.
    void window_thread_done();
    // Where a screenshot's outcome is told (from the screenshot writer's thread).
    void tell_shot(std::string title);

    // How the window thread is woken: its turn waits on the X connection and on wake_fd() at
    // once (one write wakes it), or, off X11 or with no window, on SDL's own queue (a pushed
    // event of `event`). SDL may be woken only between wakes_on(true, ...) and wakes_on(false).
    void wakes_on(bool on, std::uint32_t event = 0);
    int wake_fd() const { return wake_fd_; }
    void poll_wakes(bool on) { poll_wakes_.store(on); }
    bool polling_wakes() const { return poll_wakes_.load(); }
    // A wake-up is due again after this turn.
    void wake_taken() { wake_pending_.store(false); }
    // Reads what wake-ups were written; true if any.
    bool drain_wakes();
    // An event pushed to SDL's queue by another thread (a controller, a test's keys): the
    // waiting turn is woken, and the next turn looks again soon (taken_push).
    void pushed();
    bool taken_push() { return pushed_.exchange(false); }

private:
    void poke();

    std::mutex mu_;
    std::condition_variable game_cv_;  // typed text, a stop or the thread's end, for the program
    Frame ready_;
    bool ready_fresh_ = false;
    bool want_window_ = false;
    bool want_text_ = false;
    bool quit_ = false;
    bool thread_done_ = false;
    std::vector<std::uint8_t> keys_;
    std::string typed_;
    std::string fatal_;
    std::string shot_title_;
    std::atomic<int> stop_code_{0};
    std::atomic<bool> display_lost_{false};
    std::atomic<bool> paused_{false};
    int resume_fd_ = -1;  // an eventfd: written when the game is let go or stopped

    std::atomic<bool> wake_pending_{false};
    std::mutex wake_mu_;
    bool wakes_on_ = false;  // under wake_mu_
    std::uint32_t wake_event_ = 0;
    int wake_fd_ = -1;  // an eventfd
    std::atomic<bool> poll_wakes_{false};
    std::atomic<bool> pushed_{false};
};

}  // namespace frontend::sdl
