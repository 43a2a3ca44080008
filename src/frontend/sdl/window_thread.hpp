// SPDX-License-Identifier: MIT
// The window thread: it owns everything of SDL (the window, the way of drawing, the events) and
// meets the program's thread in the Mailbox. Every member here is the thread's own, taken through
// each of its turns under turn_mu_; from outside, on the program's thread, come only the
// constructor, start, end, abandoned, the destructor and draw_here.
#pragma once

#include <SDL.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frontend/common/held_keys.hpp"
#include "frontend/common/layout.hpp"
#include "frontend/common/overlay.hpp"
#include "frontend/common/pad_keys.hpp"
#include "frontend/sdl/mailbox.hpp"
#include "frontend/sdl/picture.hpp"
#include "frontend/sdl/presenter.hpp"
#include "frontend/sdl/screenshot.hpp"
#include "frontend/sdl/sdl_host.hpp"

namespace frontend::sdl {

// The exit code of a program ended by closing its window.
constexpr int kWindowClosedExit = 2;
// The exit code when the window could not be opened after all.
constexpr int kNoWindowExit = 1;
// The exit code when the connection to the display broke.
constexpr int kDisplayLostExit = 1;

inline constexpr const char* kTitle = "Downfire";

class WindowThread {
public:
    WindowThread(Mailbox& mail, const WindowSetup& setup)
        : mail_(mail),
          settings_(setup.settings),
          settings_path_(setup.settings_path),
          scale_mode_(setup.settings.scaling) {}
    WindowThread(const WindowThread&) = delete;
    WindowThread& operator=(const WindowThread&) = delete;
    ~WindowThread() { end(); }

    // Starts the thread and waits until SDL is up (and, with `open_now`, the window open).
    // False with `error` set when no display can be had, or when a stop came before the display
    // answered (the thread is then let go, as by end()).
    bool start(bool open_now, std::string& error);
    // Asks the thread to take SDL down and waits for it, kDeadline at most: true. False when it
    // did not end by then (a display that does not answer, or one that broke): the thread is
    // let go, and this object and its mailbox must then live on until the process ends.
    bool end();
    bool abandoned() const { return abandoned_; }

    // The newest picture, from the program's thread: drawn into the window at once, on that
    // thread, when the window thread is between turns and has nothing of its own to show (no
    // pause or help over the picture, no new size, the same kind and size of picture as the one
    // shown), so that a frame of play wakes one thread, not two. `frame` then holds a buffer to
    // fill next. False: it is to be posted to the mailbox, as always before.
    bool draw_here(Frame& frame);

    // How long the program's thread waits for the window thread once a stop is asked.
    static constexpr std::chrono::milliseconds kDeadline{400};

private:
    // ---- the loop (window_thread.cpp)
    void run(bool open_now);
    // Whether draw_here may draw: worked out at the end of every turn.
    bool may_draw_elsewhere() const;
    bool open_video(std::string& error);
    bool start_sdl(std::string& error);
    void stop_sdl();
    // Waits for the next turn with `turn` let go, and takes it again before the events.
    void wait_turn(int timeout, std::unique_lock<std::mutex>& turn);
    int turn_timeout() const;
    static int SDLCALL pushed(void* self, SDL_Event* ev);
    // The connection to the display broke (from Xlib): the program is asked to stop, and this
    // thread waits for the end, never to touch the display again.
    [[noreturn]] void display_lost();
    void answer_start(const std::string& error);

    // ---- the window and its picture (window.cpp)
    bool open_window(std::string& error);
    void close_window();
    void render();
    void flash_title(const std::string& text);
    void screenshot();
    void handle(const SDL_Event& ev);
    void window_event(const SDL_WindowEvent& w);
    // The game held under `o` (none: let go): the emulated clock stands still while it is.
    void hold(Overlay o);
    void show_title();
    void update_cursor();
    void save_settings();

    // ---- fullscreen and the window's real size (fullscreen.cpp)
    void toggle_fullscreen();
    void size_may_change();
    void follow_real_size();
    void cover_display();
    bool real_size(Size& s);

    // ---- keys and game controllers (input.cpp)
    void key_down(const SDL_KeyboardEvent& k);
    void key_up(const SDL_KeyboardEvent& k);
    // The window's own keys (fullscreen, scaling, screenshot, pause, help): true when `k` was one.
    bool own_key(const SDL_KeyboardEvent& k);
    void typed(const std::string& bytes) {
        if (overlay_ == Overlay::none) mail_.send_typed(bytes);
    }
    void pad_added(int device);
    void pad_removed(SDL_JoystickID id);
    void pad_button(const SDL_ControllerButtonEvent& b, bool down);
    void pad_axis(const SDL_ControllerAxisEvent& a);
    void close_pads();

    Mailbox& mail_;
    std::mutex turn_mu_;         // the window thread's turns, and draw_here
    bool elsewhere_ok_ = false;  // under turn_mu_: draw_here may draw
    std::thread thread_;
    bool abandoned_ = false;  // the thread was let go before it ended
    // Until start() has its answer; shared, as start() may stop waiting for it.
    std::shared_ptr<std::promise<std::string>> starting_;
    std::thread::id id_{};

    Settings settings_;
    std::string settings_path_;
    bool settings_unsaved_told_ = false;
    bool fullscreen_ = false;  // as the player last asked

    SDL_Window* window_ = nullptr;
    std::unique_ptr<Presenter> presenter_;
    bool redraw_ = false;
    bool dressed_ = false;            // the icon and the least size, set after the first picture
    bool elsewhere_readied_ = false;  // draw_here set up (at the second picture)
    bool pads_started_ = false;       // the controllers looked for (after the first turn)
    bool text_input_on_ = false;
    ScaleMode scale_mode_ = ScaleMode::Sharp;
    bool fullscreen_flip_ = false;  // F11 pressed an odd number of times since the last turn

    Frame front_;
    Frame shown_before_;        // the frame that front_ replaced
    bool have_before_ = false;  // ... and it was taken into picture_
    Picture picture_;           // front_ in pixels
    // The pixels of picture_ that changed since the window's pixels were last drawn from it;
    // all of them when dirty_all_.
    Changes dirty_;
    bool dirty_all_ = true;
    Overlay overlay_ = Overlay::none;
    Picture composed_;  // picture_ with the overlay drawn over it
    bool cursor_hidden_ = false;

    HeldKeys held_;
    std::vector<std::uint8_t> key_bytes_;
    struct Pad {
        SDL_GameController* gc = nullptr;
        SDL_JoystickID id = -1;
        int slot = 0;
    };
    std::vector<Pad> pads_;
    PadKeys pad_keys_;

    bool own_fullscreen_ = false;  // a borderless window over the display, the WM's refused
    SDL_Rect windowed_{};          // where the window was before fullscreen
    bool size_following_ = false;  // the window's size may be changing: check it at each turn
    Clock::time_point size_changed_at_{};
    Size real_{};  // the window's size as the display has it (0 x 0: SDL's own is the truth)
    Clock::time_point title_until_{};
    bool title_flashed_ = false;
    // Made at the first screenshot; last, so that it is gone before the mailbox it reports to.
    std::unique_ptr<ShotWriter> shots_;
};

}  // namespace frontend::sdl
