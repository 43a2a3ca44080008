/*
 * Gives the program checked reading of data files, replacement of files through a writer, and
 * locks shared with other programs. File owns one descriptor and reports failures through its
 * return values and error_. AtomicWriter passes create, write and commit on to safefile, and its
 * destructor abandons whatever was not committed. FileLock waits for a limited time and tells the
 * machine when a lock is taken or given up.
 */
#include "pc/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pc/machine.hpp"

namespace pc {

File::~File() {
    close();
}

bool File::open_existing(const std::string& name, bool read_only) {
    close();
    // Without O_NONBLOCK the open of a FIFO would wait for a writer that never comes.
    error_ = 0;
    if (!safefile::links_trusted(name)) {
        error_ = EPERM;  // a link of another user, never followed
        return false;
    }
    const int fd = ::open(name.c_str(), (read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error_ = errno;
        return false;
    }
    struct stat st {};
    // The mode bits are tested as well because a privileged user can open a file that grants
    // nobody read access.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        (st.st_mode & (S_IRUSR | S_IRGRP | S_IROTH)) == 0) {
        // Directories and special files are not data files.
        error_ = S_ISDIR(st.st_mode) ? EISDIR : S_ISREG(st.st_mode) ? EACCES : EINVAL;
        ::close(fd);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Set only after every check has passed, so a failed open leaves the object closed.
    fd_ = fd;
    name_ = name;
    return true;
}

std::string File::why(int error) {
    if (error == EPERM) return safefile::kForeignLink;
    if (error == EINVAL) return "is not a regular file";
    return std::string("cannot be read: ") + std::strerror(error);
}

bool File::seek(std::int64_t pos) {
    if (fd_ < 0) return false;
    return ::lseek(fd_, static_cast<off_t>(pos), SEEK_SET) == static_cast<off_t>(pos);
}

std::int64_t File::tell() const {
    if (fd_ < 0) return -1;
    return ::lseek(fd_, 0, SEEK_CUR);
}

// A short count means the end of the file or a failure; error_ tells which. Interrupted reads are
// retried.
std::size_t File::read(void* buf, std::size_t n) {
    if (fd_ < 0) return 0;
    std::size_t got = 0;
    auto* p = static_cast<std::uint8_t*>(buf);
    while (got < n) {
        const ssize_t r = ::read(fd_, p + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) error_ = errno;
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    return got;
}

bool File::close() {
    if (fd_ < 0) return true;
    const int r = ::close(fd_);
    // Cleared even when close fails, so the number is never closed twice.
    fd_ = -1;
    return r == 0;
}

AtomicWriter::~AtomicWriter() {
    abandon();
}

bool AtomicWriter::create(const std::string& name) {
    return writer_.open(name, {safefile::Specials::refuse, 0644});
}

bool AtomicWriter::write(const void* buf, std::size_t n) {
    return writer_.write(buf, n);
}

bool AtomicWriter::commit() {
    return writer_.commit();
}

void AtomicWriter::abandon() {
    writer_.abandon();
}

bool FileLock::acquire(const std::string& name) {
    release();
    stop_code_ = 0;
    safefile::Lock::Wait wait;
    wait.timeout_ms = kTimeoutMs;
    // The code is kept as well as tested, so the reason for a stopped wait outlives the call.
    wait.stop = [&] { return (stop_code_ = m_.stop_asked()) != 0; };
    wait.notice_ms = kNoticeMs;
    wait.notice = [&] {
        m_.notice(name + ": locked by another program: waiting up to " +
                  std::to_string(kTimeoutMs / 1000) + " s for it");
    };
    if (!lock_.acquire(name, wait)) return false;
    held_ = name;
    m_.file_locked(name, true);
    return true;
}

void FileLock::release() {
    // A non-empty held_ is the mark of a held lock, which makes repeated releases harmless.
    if (held_.empty()) return;
    m_.file_locked(held_, false);
    held_.clear();
    lock_.release();
}

}  // namespace pc
