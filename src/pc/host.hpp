// The real machine behind the emulated one: a frontend (window, terminal, script) implements
// Host. It never reads a register: it is handed finished screens and gives back key bytes,
// console lines and stop requests. Every call is made from the program's one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pc/console.hpp"
#include "pc/keyboard.hpp"
#include "pc/screen.hpp"

namespace pc {

using Nanos = std::int64_t;

class Host {
public:
    virtual ~Host() = default;
    // Vertical retrace number `n` (from 1) begins: the start address has just been latched.
    virtual void retrace(std::uint64_t n) { (void)n; }
    // False: the host shows nothing, and present is never called (no screen is built).
    virtual bool wants_screens() const { return true; }
    // The screen as the display shows it from this retrace on (right after retrace()).
    virtual void present(const Screen& s) { (void)s; }
    // What the machine calls in present's place: a host that keeps the picture may take the
    // pixels instead of copying them, swapping a buffer of its own (of any size) into
    // s.pixels, which the machine sizes and fills anew at the next retrace. By default, present.
    virtual void take_screen(Screen& s) { present(s); }
    // Key bytes for the keyboard controller, at every retrace after present. A host appends
    // what arrived; a host that wraps another may take out or replace what the inner one gave.
    virtual void poll_input(KeyBytes& keys) { (void)keys; }
    // The emulated clock is about to jump forward to `t`. Real hosts block until the wall clock
    // reaches it; virtual hosts return at once.
    virtual void wait_until(Nanos t) { (void)t; }
    // The text screen as it stands, to be shown now (before a line is read).
    virtual void show_text(const Screen& s) { (void)s; }
    // Reads one line of console input (without the line end). nullopt: end of input.
    virtual std::optional<std::string> read_line(LineInput& line) = 0;
    // Asked at every wait point: a non-zero result ends the program with that exit code (a
    // closed window, a signal).
    virtual int stop_requested() { return 0; }
    // A line for the player while the program goes on (a save waiting for another program's
    // lock): the terminal's hosts print it on standard error.
    virtual void notice(const std::string& line) { (void)line; }
    // The program holds the lock on `path`, a file that whole games read, change and replace
    // (held), or lets it go, the file put in place (not held). A host that keeps such a file
    // elsewhere as well (the page's storage, shared by its tabs) brings the copy at `path` up to
    // date before it returns from the first call and keeps the new one at the second.
    virtual void file_locked(const std::string& path, bool held) {
        (void)path;
        (void)held;
    }
    // The program has ended: close the window, put the terminal back, show the final text
    // screen.
    virtual void shutdown(const Screen& text) { (void)text; }
};

}  // namespace pc
