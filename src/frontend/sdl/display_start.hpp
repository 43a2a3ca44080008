// SPDX-License-Identifier: MIT
// What the start of the display needs of the process around it: the files the display's
// libraries read made safe, whether Wayland can be reached at all, and their words on standard
// error caught while SDL starts.
#pragma once

#include <string>

namespace frontend::sdl {

// True when the environment variable `name` is set and not empty.
bool env_set(const char* name);

// Whether a Wayland display could be reached at all: its socket is named by WAYLAND_DISPLAY as
// a path, or lies in XDG_RUNTIME_DIR. (Trying without either only makes the Wayland library
// print a line of its own.)
bool wayland_reachable();

// Files that the display's libraries read at the start, named by the environment (XAUTHORITY,
// XCOMPOSEFILE, SDL_GAMECONTROLLERCONFIG_FILE). One that is no regular file (a FIFO, a device
// such as /dev/zero) would hold the start for good or be read without end: the authority file
// becomes the empty /dev/null (no credentials, as for a missing file), the others their
// defaults. To be called before any other thread runs.
void keep_display_files_safe();

// What the display's libraries write on standard error while SDL starts (Xlib prints the
// server's refusal itself, "Authorization required, ..."): caught, so that a display that cannot
// be had is told in the project's one line, and passed on when the start succeeds. Meanwhile
// the program's thread only waits; if it stops waiting (a stop), it puts standard error back
// itself with restore_stderr().
class StderrCatch {
public:
    StderrCatch();
    ~StderrCatch() { end(); }
    StderrCatch(const StderrCatch&) = delete;
    StderrCatch& operator=(const StderrCatch&) = delete;

    // Standard error back as it was; what was written meanwhile.
    std::string end();
    // Writes `text` on standard error after all.
    static void pass_on(const std::string& text);
    // The first line of `text` that says something.
    static std::string first_line(const std::string& text);

private:
    int read_ = -1;
};

// Standard error back as it was before a StderrCatch, from any thread; once.
void restore_stderr();

}  // namespace frontend::sdl
