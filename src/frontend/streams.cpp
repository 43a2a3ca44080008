// SPDX-License-Identifier: MIT
#include "frontend/streams.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>

#include "frontend/signals.hpp"

namespace frontend {

namespace {

// Written a piece at a time: a descriptor that polls writable takes at least some bytes, and a
// small write that then blocks is cut short by the next signal.
constexpr std::size_t kPiece = 1024;

using Clock = std::chrono::steady_clock;

// When the writes after a stop give up: kStopWriteWaitMs after the first of them waited, for all
// of them together (0: not yet set).
std::atomic<Clock::rep> g_give_up{0};

Clock::time_point give_up_time() {
    Clock::rep expected = 0;
    const Clock::rep at =
        (Clock::now() + std::chrono::milliseconds(kStopWriteWaitMs)).time_since_epoch().count();
    g_give_up.compare_exchange_strong(expected, at);
    return Clock::time_point(Clock::duration(g_give_up.load()));
}

}  // namespace

void open_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor: this one, as those below it are open.
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
    ::signal(SIGPIPE, SIG_IGN);
}

bool write_all(int fd, std::string_view bytes) {
    std::size_t done = 0;
    bool bounded = false;
    Clock::time_point give_up{};
    while (done < bytes.size()) {
        if (!bounded && stop_noted()) {
            bounded = true;
            give_up = give_up_time();
        }
        int timeout = -1;
        if (bounded) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now());
            if (left.count() <= 0) return false;
            timeout = static_cast<int>(left.count());
        }
        pollfd p[2] = {{fd, POLLOUT, 0}, {bounded ? -1 : stop_fd(), POLLIN, 0}};
        const int ready = ::poll(p, 2, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (ready == 0) return false;     // the wait ran out
        if (p[1].revents != 0) continue;  // a stop: from now on the wait is bounded
        if (p[0].revents & POLLNVAL) return false;
        const std::size_t n = std::min(kPiece, bytes.size() - done);
        const ssize_t r = ::write(fd, bytes.data() + done, n);
        if (r < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;  // EPIPE (SIGPIPE is ignored), ENOSPC, EIO, ...
        }
        if (r == 0) return false;
        done += static_cast<std::size_t>(r);
    }
    return true;
}

void print_error(std::string_view line) {
    std::string s(line);
    s += '\n';
    (void)write_all(2, s);
}

}  // namespace frontend
