// SPDX-License-Identifier: MIT
// The advisory lock of a file that whole programs read, change and replace.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "safefile/safe_file.hpp"

namespace safefile {
bool Lock::fail(const std::string& what) {
    release();
    error_ = name_ + ": " + what;
    return false;
}

// Waits for the lock on fd_ while another holds it. False when the wait ran out or was stopped
// (the lock released, error() set); true when it is held, or when the file system has no locks.
bool Lock::wait_for(const Wait& wait) {
    const auto start = std::chrono::steady_clock::now();
    bool noticed = false;
    for (;;) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return true;  // no locks here: go on without
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
        if (wait.stop && wait.stop()) {
            stopped_ = true;
            return fail("stopped while another program held it locked");
        }
        if (waited >= wait.timeout_ms)
            return fail("locked by another program for " + std::to_string(wait.timeout_ms / 1000) +
                        " s");
        if (!noticed && wait.notice && waited >= wait.notice_ms) {
            noticed = true;
            wait.notice();
        }
        const struct timespec pause = {0, 10'000'000};
        ::nanosleep(&pause, nullptr);
    }
}

bool Lock::acquire(const std::string& path, const Wait& wait) {
    release();
    name_ = path;
    error_.clear();
    stopped_ = false;
    if (!links_trusted(path)) return fail(kForeignLink);
    for (;;) {
        path_ = resolve_links(path);
        created_ = false;
        int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            // Nothing to lock yet: an empty file reads as no table, and the save replaces it.
            fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0 && errno == EEXIST) continue;
            if (fd < 0) return fail(std::string("cannot create: ") + std::strerror(errno));
            ::fchmod(fd, 0644);
            created_ = true;
        }
        if (fd < 0) return true;  // cannot be opened: the reader and the writer will say so
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            created_ = false;
            return true;
        }
        fd_ = fd;
        if (!wait_for(wait)) return false;
        // The file may have been replaced while this waited: lock the one that has the name.
        struct stat now {};
        if (::stat(path_.c_str(), &now) == 0 && same_inode(now, st)) return true;
        ::close(fd_);
        fd_ = -1;
        created_ = false;
    }
}

void Lock::release() {
    if (fd_ < 0) return;
    if (created_) {
        // Created here to be locked and still empty: nothing was saved, take it away again.
        struct stat mine {
        }, now{};
        if (::fstat(fd_, &mine) == 0 && ::stat(path_.c_str(), &now) == 0 && same_inode(mine, now) &&
            now.st_size == 0)
            ::unlink(path_.c_str());
    }
    ::close(fd_);
    fd_ = -1;
    created_ = false;
}

}  // namespace safefile
