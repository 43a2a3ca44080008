// SPDX-License-Identifier: MIT
#include "frontend/sdl/display_start.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string_view>

namespace frontend::sdl {

namespace {
// Checks what the environment names for the display, and diverts standard error into a pipe for a
// while. The StderrCatch constructor parks a copy of descriptor 2 in this atomic; end(), or
// another thread through restore_stderr(), takes it out and puts it back. Only after that does
// end() drain the pipe. The slot is process-wide, so catches must not overlap.
std::atomic<int> g_saved_stderr{-1};  // standard error while a StderrCatch holds it
}  // namespace

bool env_set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

bool wayland_reachable() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    return env_set("XDG_RUNTIME_DIR") || (display && display[0] == '/');
}

void keep_display_files_safe() {
    for (const std::string_view name :
         {"XAUTHORITY", "XCOMPOSEFILE", "SDL_GAMECONTROLLERCONFIG_FILE"}) {
        const char* value = std::getenv(name.data());
        struct stat st {};
        // stat follows links, so a link to a FIFO is caught too; a name that leads nowhere is
        // kept.
        if (!value || !*value || std::string_view(value) == "/dev/null" || stat(value, &st) != 0 ||
            S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))
            continue;
        if (name == "XAUTHORITY") {
            setenv(name.data(), "/dev/null", 1);
        } else {
            unsetenv(name.data());
        }
    }
}

void restore_stderr() {
    // The exchange gives the descriptor to one caller only, so two threads cannot both restore and
    // close it.
    const int saved = g_saved_stderr.exchange(-1);
    if (saved < 0) return;
    dup2(saved, 2);
    close(saved);
}

StderrCatch::StderrCatch() {
    int p[2];
    // Non-blocking at both ends: a writer facing a full pipe fails instead of hanging, and the
    // read loop in end() stops once the pipe is empty.
    if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return;
    const int saved = fcntl(2, F_DUPFD_CLOEXEC, 3);
    if (saved >= 0 && dup2(p[1], 2) >= 0) {
        g_saved_stderr.store(saved);
        read_ = p[0];
    } else {
        if (saved >= 0) close(saved);
        close(p[0]);
    }
    close(p[1]);
}

std::string StderrCatch::end() {
    std::string text;
    if (read_ < 0) return text;
    restore_stderr();
    char buf[4096];
    for (ssize_t n; (n = read(read_, buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    close(read_);
    read_ = -1;
    return text;
}

void StderrCatch::pass_on(const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        const ssize_t n = write(2, text.data() + at, text.size() - at);
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
    }
}

std::string StderrCatch::first_line(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size()) {
        // The last line may lack its newline, hence the min. "\r\nNo display \n" skips the blank
        // first line and gives "No display".
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string line = text.substr(at, end - at);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
        if (!line.empty()) return line;
        at = end + 1;
    }
    return {};
}

}  // namespace frontend::sdl
