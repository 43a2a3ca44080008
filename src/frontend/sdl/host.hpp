// The game window. Two threads share the work:
//
// - The program's thread (every pc::Host call) turns the screen it is handed at every retrace
//   into window pixels, sleeps on the steady clock until emulated time is due, and hands the key
//   bytes over to the keyboard controller.
// - The window thread owns everything of SDL once it runs (SDL's video is opened on the program's
//   thread before it starts): the window, the renderer, the events. It shows the
//   newest finished picture and presents it on the display's vertical sync, so a slow or fast
//   monitor never holds the emulated clock back or speeds it up.
//
// They meet in a mailbox under one mutex: the newest picture (buffers that go round, so neither
// side ever waits for the other), the key bytes, the typed text, and the requests to open or
// close the window.
//
// The host is one object whose work is spread by job: sdl_host.cpp (the program's thread and the
// mailbox), window.cpp (the window thread: its loop, the window, the renderer), fullscreen.cpp
// (fullscreen and the window's real size), input.cpp (keys and game controllers), read_line.cpp
// (the typed line). No file holds state of its own: all of it is in the host.
#pragma once

#include <SDL.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "frontend/common/held_keys.hpp"
#include "frontend/common/layout.hpp"
#include "frontend/common/pacer.hpp"
#include "frontend/common/text_input.hpp"
#include "frontend/sdl/picture.hpp"
#include "frontend/sdl/screenshot.hpp"
#include "frontend/sdl/x11.hpp"
#include "frontend/terminal/terminal_console.hpp"
#include "pc/host.hpp"

namespace frontend::sdl {

using Clock = std::chrono::steady_clock;

// The exit code of a program ended by closing its window.
constexpr int kWindowClosedExit = 2;
// The exit code when the window could not be opened after all.
constexpr int kNoWindowExit = 1;
// The exit code when the connection to the display broke.
constexpr int kDisplayLostExit = 1;

inline constexpr const char* kTitle = "Downfire";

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
    ~SdlHost() override;

    bool start(std::string& error);

    void present(const pc::Screen& s) override;
    void take_screen(pc::Screen& s) override;
    void poll_input(pc::KeyBytes& keys) override;
    void wait_until(pc::Nanos t) override;
    void show_text(const pc::Screen& s) override;
    std::optional<std::string> read_line(pc::LineInput& line) override;
    // A closed window, or a signal (frontend/signals.hpp).
    int stop_requested() override;
    void shutdown(const pc::Screen& s) override;

private:
    // ---- the program's thread (sdl_host.cpp; read_line in read_line.cpp)
    void want_window();
    // The picture of s, its pixels copied, or swapped with back_'s when `pixels` (s's own).
    void publish_graphics(const pc::Screen& s, std::vector<std::uint8_t>* pixels);
    void publish_text(const pc::Screen& s);
    void post_frame();
    void wake();
    void stop_thread();

    // ---- the window thread: the mailbox's side of it (sdl_host.cpp)
    void send_keys();
    void typed(const std::string& bytes);
    void request_stop(int code);
    // The connection to the display broke (on the window thread, from Xlib): the program is
    // asked to stop, and this thread waits for the end, never to touch the display again.
    [[noreturn]] void display_lost();

    // ---- the window thread: the window and the renderer (window.cpp)
    // SDL's video, opened on the program's thread before the window thread starts.
    bool init_video(std::string& error);
    void run(std::promise<std::string>* ready, bool open_now);
    void wait_turn(int timeout);
    bool drain_wakes();
    static int SDLCALL pushed(void* self, SDL_Event* ev);
    void answer_start(const std::string& error);
    bool open_window(std::string& error);
    bool use_window_pixels();
    void close_window();
    void handle(const SDL_Event& ev);
    void screenshot();
    void flash_title(const std::string& text);
    bool take_picture();
    void render(bool new_picture);
    void render_cpu();
    void drop_textures();

    // ---- the window thread: fullscreen and the window's real size (fullscreen.cpp)
    void toggle_fullscreen();
    void size_may_change();
    void follow_real_size();
    void cover_display();
    bool real_size(Size& s);

    // ---- the window thread: keys and game controllers (input.cpp)
    void key_down(const SDL_KeyboardEvent& k);
    void key_up(const SDL_KeyboardEvent& k);
    void pad_added(int device);
    void pad_removed(SDL_JoystickID id);
    void pad_button(const SDL_ControllerButtonEvent& b, bool down);
    void pad_axis(const SDL_ControllerAxisEvent& a);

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
    std::atomic<bool> display_lost_{false};
    bool thread_done_ = false;  // the window thread has taken SDL down
    std::string shot_title_;    // how the last screenshot went, for the title
    std::atomic<bool> wake_pending_{false};
    std::mutex wake_mu_;
    bool wakes_on_ = false;  // under wake_mu_: SDL is up and may be woken
    std::uint32_t wake_event_ = 0;
    // The window thread waits on its X connection and on wake_fd_ (an eventfd) at once: a
    // wake-up is then one write, where an SDL event would be a message through the X server.
    // Off X11 (or with no window) SDL's own wait and wake-up event serve.
    int wake_fd_ = -1;
    std::atomic<bool> poll_wakes_{false};  // the window thread waits on wake_fd_
    std::atomic<bool> pushed_{false};      // another thread pushed an SDL event
    std::thread::id window_thread_{};
    std::thread thread_;

    // ---- the program's thread only
    Frame back_;
    Pacer pacer_;
    std::vector<std::uint8_t> key_take_;
    FrameKeys frame_keys_;
    TextShown text_shown_;
    bool showing_text_ = false;
    bool window_asked_ = false;

    // ---- the window thread only
    std::promise<std::string>* starting_ = nullptr;  // until start() has its answer
    bool fullscreen_flip_ = false;  // F11 pressed an odd number of times since the last turn
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* picture_tex_ = nullptr;
    SDL_Texture* prescaled_tex_ = nullptr;
    int picture_w_ = 0, picture_h_ = 0, prescaled_w_ = 0, prescaled_h_ = 0;
    int max_texture_ = 0;
    bool targets_ = false;
    bool cpu_scaling_ = false;    // no accelerated renderer: scale on the processor into the window
    bool shared_pixels_ = false;  // ... into x11_pixels_, not SDL's window surface
    X11Pixels x11_pixels_;
    Scaler scaler_;
    struct ScalerFor {
        int src_w = 0, src_h = 0, out_w = 0, out_h = 0;
        ScaleMode mode = ScaleMode::Sharp;
        const void* target = nullptr;  // the surface or the shared pixels
        friend bool operator==(const ScalerFor&, const ScalerFor&) = default;
    } scaler_for_;
    std::vector<std::uint32_t> scratch_;
    Frame shown_before_;        // the frame that front_ replaced
    bool have_before_ = false;  // ... and it was taken into picture_
    Picture picture_;           // front_ in pixels
    // The pixels of picture_ that changed since the window's pixels were last drawn from it;
    // all of them when dirty_all_.
    Changes dirty_;
    bool dirty_all_ = true;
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
