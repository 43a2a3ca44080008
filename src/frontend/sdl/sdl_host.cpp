// SPDX-License-Identifier: MIT
// The game window's host: the pc::Host calls, on the program's thread (see host.hpp).
#include "frontend/sdl/sdl_host.hpp"

#include <algorithm>
#include <cstdio>

#include "frontend/sdl/host.hpp"
#include "frontend/signals.hpp"
#include "frontend/streams.hpp"
#include "screen/pixels.hpp"

namespace frontend {

namespace sdl {

// Relies on end() being repeatable: after a shutdown() that joined the thread it returns true at
// once, and after one that gave up on it, false again.
SdlHost::~SdlHost() {
    if (window_.end()) return;
    // Still running, or stuck in the display: what it uses stays.
    (void)thread_.release();
    (void)mailbox_.release();
}

bool SdlHost::start(std::string& error) {
    // With neither terminal nor pipe the window is the only place for text, so it opens now
    // instead of at the first graphics picture.
    const bool open_now = console_.mode() == TerminalConsole::Mode::None;
    if (!window_.start(open_now, error)) return false;
    window_asked_ = open_now;
    return true;
}

// Runs for every graphics picture, but window_asked_ lets only the first one post a request; after
// a start with open_now none is posted.
void SdlHost::want_window() {
    if (window_asked_) return;
    window_asked_ = true;
    mail_.ask_window();
}

// With `pixels` the buffers are swapped, so the caller gets back_'s old buffer with stale
// contents; with null the picture is copied and `s` stays untouched.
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
    // Makes the next text screen go out even if it equals the last one published, since graphics
    // have replaced it.
    showing_text_ = false;
    // draw_here returns false only before it swaps the frame away, so back_ still holds this
    // picture for the mailbox.
    if (!window_.draw_here(back_)) mail_.post_frame(back_);
}

void SdlHost::publish_text(const pc::Screen& s) {
    TextShown shown;
    shown.cells = s.cells;
    shown.col = s.cursor_col;
    shown.row = s.cursor_row;
    shown.top = s.cursor_top;
    shown.bottom = s.cursor_bottom;
    // The blink phase is folded in, so a visible cursor's blink changes `shown` and gets past the
    // comparison below, while an unchanged screen is not converted again.
    shown.cursor = s.cursor_enabled && s.cursor_phase && s.cursor_row < pc::Screen::kRows;
    shown.blink = s.blink_phase;
    if (showing_text_ && shown == text_shown_) return;
    text_shown_ = shown;
    showing_text_ = true;
    back_.resize(pc::Screen::kTextWidth, pc::Screen::kTextHeight, false);
    screen::to_argb(s, back_.px.data());
    if (!window_.draw_here(back_)) mail_.post_frame(back_);
}

// Text is dropped here until a window has been asked for; graphics ask for it themselves.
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
    mail_.take_keys(key_take_);
    frame_keys_.deliver(key_take_, keys);
    key_take_.clear();
}

void SdlHost::wait_until(pc::Nanos t) {
    // The pause is waited out first, so the time given to the pacer is read after it and not
    // before.
    mail_.hold_while_paused();
    mail_.sleep_until(pacer_.due(t, Clock::now()));
}

int SdlHost::stop_requested() {
    // A signal's code wins over the window's; 0 means that no stop was asked for.
    if (const int code = signal_stop_code()) return code;
    return mail_.stop_code();
}

// On standard error, where the terminal shows it beside the window.
void SdlHost::notice(const std::string& line) {
    print_error("downfire: " + line);
}

void SdlHost::show_text(const pc::Screen& s) {
    if (console_.mode() != TerminalConsole::Mode::None) {
        console_.show_text(s);
        return;
    }
    publish_text(s);
}

void SdlHost::shutdown(const pc::Screen& s) {
    // The window thread ends first, then the terminal is restored, and only then is the fatal
    // message printed, so that it lands on the restored terminal.
    window_.end();
    if (console_.mode() != TerminalConsole::Mode::None) {
        console_.show_text(s);
        console_.restore();
    }
    const std::string fatal = mail_.take_fatal();
    if (!fatal.empty()) print_error("downfire: " + fatal);
}

}  // namespace sdl

std::unique_ptr<pc::Host> make_sdl_host(TerminalConsole& console, std::string& error,
                                        const WindowSetup& setup) {
    auto host = std::make_unique<sdl::SdlHost>(console, setup);
    if (host->start(error)) return host;
    // A window thread still at its start (a stop came first) keeps the host.
    if (host->abandoned()) (void)host.release();
    return nullptr;
}

}  // namespace frontend
