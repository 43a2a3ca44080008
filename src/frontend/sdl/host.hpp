// SPDX-License-Identifier: MIT
// The game window. Two threads share the work, each with a type of its own:
//
// - SdlHost, the program's thread (every pc::Host call): hands the screen it is given at every
//   retrace over as palette indices (or, for the text screen, pixels), sleeps on the steady
//   clock until emulated time is due, hands the key bytes over to the keyboard controller and
//   edits the typed line.
// - WindowThread (window_thread.hpp) owns everything of SDL: the window, the way of drawing
//   (presenter.hpp), the events. It turns the newest picture into pixels where it changed and
//   shows it, so a slow or fast display never holds the emulated clock back or speeds it up.
//
// They meet in the Mailbox (mailbox.hpp). In play on X11 the program's thread also draws each
// picture itself while the window thread sleeps (WindowThread::draw_here), on a connection to the
// display of its own that never makes it wait: a frame then wakes one thread, not two.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frontend/common/pacer.hpp"
#include "frontend/sdl/mailbox.hpp"
#include "frontend/sdl/picture.hpp"
#include "frontend/sdl/window_thread.hpp"
#include "frontend/terminal/terminal_console.hpp"
#include "pc/host.hpp"

namespace frontend::sdl {

// What the text screen in the window was last drawn from.
struct TextShown {
    std::array<std::uint8_t, 4000> cells{};
    int col = -1, row = -1, top = 0, bottom = 0;
    bool cursor = false, blink = false;
    friend bool operator==(const TextShown&, const TextShown&) = default;
};

class SdlHost final : public pc::Host {
public:
    SdlHost(TerminalConsole& console, const WindowSetup& setup)
        : console_(console),
          mailbox_(std::make_unique<Mailbox>()),
          mail_(*mailbox_),
          thread_(std::make_unique<WindowThread>(mail_, setup)),
          window_(*thread_) {}
    SdlHost(const SdlHost&) = delete;
    SdlHost& operator=(const SdlHost&) = delete;
    ~SdlHost() override;

    bool start(std::string& error);
    // The window thread was let go before it ended (a display that does not answer).
    bool abandoned() const { return window_.abandoned(); }

    void present(const pc::Screen& s) override;
    void take_screen(pc::Screen& s) override;
    void poll_input(pc::KeyBytes& keys) override;
    void wait_until(pc::Nanos t) override;
    void show_text(const pc::Screen& s) override;
    std::optional<std::string> read_line(pc::LineInput& line) override;
    // A closed window, or a signal (frontend/signals.hpp).
    int stop_requested() override;
    void notice(const std::string& line) override;
    void shutdown(const pc::Screen& s) override;

private:
    void want_window();
    // The picture of s, its pixels copied, or swapped with back_'s when `pixels` (s's own).
    void publish_graphics(const pc::Screen& s, std::vector<std::uint8_t>* pixels);
    void publish_text(const pc::Screen& s);

    TerminalConsole& console_;
    // Both on the heap: a window thread that was let go may still use them while the process
    // ends, so they are then never freed.
    std::unique_ptr<Mailbox> mailbox_;
    Mailbox& mail_;
    std::unique_ptr<WindowThread> thread_;  // after the mailbox, which it reports to
    WindowThread& window_;

    Frame back_;
    Pacer pacer_;
    std::vector<std::uint8_t> key_take_;
    FrameKeys frame_keys_;  // a short tap held for its frame
    TextShown text_shown_;
    bool showing_text_ = false;
    bool window_asked_ = false;
};

}  // namespace frontend::sdl
