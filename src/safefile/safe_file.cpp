// SPDX-License-Identifier: MIT
#include "safefile/safe_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace safefile {
namespace {

// make_temp builds names from these two values and is_temp_of recognises them by the same two, so
// a change to either one means that leftovers under the previous naming are no longer found and
// removed.
constexpr const char* kTempSuffix = ".downfire-tmp";
constexpr std::size_t kTempRandom = 6;

// The slash stays in the result, so dir_part + base_part gives the path back: "a/b.sav" splits
// into "a/" and "b.sav", and "b.sav" into "" and "b.sav". Callers that open the directory itself
// turn "" into ".".
std::string dir_part(const std::string& path) {  // "" or "dir/"
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string base_part(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string random_letters() {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<unsigned> counter{0};
    unsigned char bytes[kTempRandom] = {};
    if (::getentropy(bytes, sizeof bytes) != 0) {
        // No entropy source: the clock, the process and a counter. O_EXCL still keeps it safe.
        const auto t = static_cast<unsigned long long>(
            std::chrono::steady_clock::now().time_since_epoch().count());
        // The loop below takes the low six bytes of v, lowest first. The process number is shifted
        // up by 32 bits, so its low 16 bits land in the last two letters, and the counter
        // separates two calls made at the same clock reading.
        unsigned long long v = t ^ (static_cast<unsigned long long>(::getpid()) << 32) ^
                               (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
        for (auto& b : bytes) {
            b = static_cast<unsigned char>(v);
            v = v >> 8 | v << 56;
        }
    }
    std::string s;
    // sizeof counts the terminating zero, hence the - 1: 62 letters. A byte of 200 gives 200 % 62
    // = 14, the letter 'O'.
    for (unsigned char b : bytes) s.push_back(kLetters[b % (sizeof kLetters - 1)]);
    return s;
}

bool is_temp_of(const std::string& name, const std::string& base) {
    const std::size_t suffix = std::strlen(kTempSuffix);
    // The exact length comes first, so the indexing and the compare from the end stay within the
    // name. For the base "save.dat" it is 8 + 1 + 6 + 13 = 28 characters. The six random ones are
    // not looked at.
    if (name.size() != base.size() + 1 + kTempRandom + suffix) return false;
    if (name.compare(0, base.size(), base) != 0 || name[base.size()] != '.') return false;
    return name.compare(name.size() - suffix, suffix, kTempSuffix) == 0;
}

const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "is a directory";
    if (S_ISFIFO(mode)) return "is a FIFO";
    if (S_ISCHR(mode)) return "is a character device";
    if (S_ISBLK(mode)) return "is a block device";
    if (S_ISSOCK(mode)) return "is a socket";
    return "is not a regular file";
}

// Loops because write may take fewer bytes than asked. On false errno is set, to EIO when write
// took nothing without an error, so callers can pass it to strerror. Some of the bytes may already
// be written by then.
bool write_all(int fd, const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (n > 0) {
        const ssize_t r = ::write(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            if (r == 0) errno = EIO;
            return false;
        }
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// O_NONBLOCK is wanted for the open alone, so that a FIFO cannot hold it up. Left on, a full FIFO
// would make write fail with EAGAIN instead of waiting for its reader.
void clear_nonblock(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
}

}  // namespace

bool same_inode(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// stat follows links, so the comparison is of the final files. False when either one does not
// exist or cannot be examined.
bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && same_inode(sa, sb);
}

// Walks the chain one link at a time and checks the owner of a link before reading where it leads.
// A name that does not exist or is no link ends the walk with true, so a new file passes. The walk
// has to match resolve_links, which takes the same steps without the owner check.
bool links_trusted(const std::string& path) {
    const uid_t me = ::geteuid();
    std::string p = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        if (st.st_uid != me && st.st_uid != 0) return false;
        std::vector<char> buf(4096);
        const ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return true;
        std::string target(buf.data(), static_cast<std::size_t>(n));
        // A relative target counts from the directory of the link, not from the working directory:
        // "saves/cur" leading to "slot1" becomes "saves/slot1".
        if (target[0] != '/') target = dir_part(p) + target;
        p = target;
    }
    return true;  // a loop: opening it fails
}

// Joins names as text and does not tidy them: "saves/cur" leading to "../slot1" gives
// "saves/../slot1". A dangling link gives the name it points to, which is where Writer::open then
// creates the file.
std::string resolve_links(const std::string& path) {
    std::string p = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        std::vector<char> buf(4096);
        const ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return p;
        std::string target(buf.data(), static_cast<std::size_t>(n));
        if (target[0] != '/') target = dir_part(p) + target;
        p = target;
    }
    // After 40 links the name reached so far is returned, and it may itself still be a link.
    return p;
}

// The caller owns the descriptor and the name: closing the one gives up the lock, and the file
// stays until it is renamed or unlinked. `temp` is set on success alone.
int make_temp(const std::string& target, std::string& temp) {
    const std::string prefix = dir_part(target) + base_part(target) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = prefix + random_letters() + kTempSuffix;
        const int fd =
            ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            // The name is taken: try other letters. Other errors, such as a directory that may not
            // be written, would not go away with a new name, and Writer::open chooses its fallback
            // by that errno.
            if (errno == EEXIST) continue;
            return -1;
        }
        // Held until the file is closed: remove_stale_temps leaves a locked file alone. A
        // remover that took the lock first has unlinked the file: make another.
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        // Between the open and the flock the file is unlocked and looks stale to
        // remove_stale_temps. A link count of 0 shows that it was unlinked in that gap; bytes
        // written to it would have no name to be renamed from.
        struct stat st {};
        if (::fstat(fd, &st) != 0 || st.st_nlink == 0) {
            ::close(fd);
            continue;
        }
        temp = name;
        return fd;
    }
    // The last attempt may have ended in the link count check, which leaves no meaningful errno.
    errno = EEXIST;
    return -1;
}

// Works by what it can find and reports nothing: a directory or file that cannot be opened is
// passed over. An flock belongs to the open file, not to the process, so a temporary in use by
// another Writer of this same process counts as held too.
void remove_stale_temps(const std::string& target) {
    const std::string dir = dir_part(target);
    const std::string base = base_part(target);
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (!is_temp_of(name, base)) continue;
        const std::string path = dir + name;
        struct stat st {};
        // lstat, so that a link with a matching name is judged as a link and skipped rather than
        // followed.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        // Compared with the earlier lstat: if the name was given to another file before the open,
        // the inodes differ and nothing is unlinked.
        struct stat now {};
        // Only a file nobody holds: its writer is gone.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &now) == 0 && same_inode(st, now))
            ::unlink(path.c_str());
        ::close(fd);
    }
    ::closedir(d);
}

Writer::~Writer() {
    abandon();
}

// Abandons first, so after a failure no temporary is left and fd_ is -1, which makes later calls
// of write and commit return false. Callers build `what` before the call, so its strerror text is
// not disturbed by the unlink and close in abandon.
bool Writer::fail(const std::string& what, int) {
    abandon();
    error_ = path_ + ": " + what;
    return false;
}

// Opens without O_TRUNC: the old contents stay until commit, since write merely collects the bytes
// in pending_. The type is checked again on the descriptor, because the file may have been
// exchanged since open looked at it.
bool Writer::open_in_place(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return fail(std::string("cannot open for writing: ") + std::strerror(errno), errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = errno;
        ::close(fd);
        return fail("is no longer a regular file", err);
    }
    clear_nonblock(fd);
    fd_ = fd;
    target_ = path;
    way_ = Way::in_place;
    return true;
}

// Chooses the way the bytes will go: a missing file, a special file, then an existing regular
// file, which is replaced if possible and otherwise rewritten in place. A Writer can be used
// again, as an unfinished earlier file is dropped first.
bool Writer::open(const std::string& path, const Options& options) {
    abandon();
    path_ = path;
    error_.clear();
    if (!links_trusted(path)) return fail(kForeignLink, EPERM);
    struct stat st {};
    // stat follows links, so ENOENT covers a dangling link as well as a name that does not exist.
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return fail(std::string("cannot open: ") + std::strerror(errno), errno);
        // A new file, beside the final target of any dangling link.
        target_ = resolve_links(path);
        remove_stale_temps(target_);
        const int fd = make_temp(target_, temp_);
        if (fd < 0) return fail(std::string("cannot create: ") + std::strerror(errno), errno);
        fd_ = fd;
        // make_temp creates with mode 0600; fchmod sets the wanted mode exactly, as the umask does
        // not apply to it.
        if (::fchmod(fd_, options.new_mode) != 0)
            return fail(std::string("cannot set the mode: ") + std::strerror(errno), errno);
        way_ = Way::replace;
        return true;
    }
    if (!S_ISREG(st.st_mode)) {
        // Block devices, directories and sockets are refused under either setting of `specials`.
        const bool direct =
            options.specials == Specials::write && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode));
        if (!direct) return fail(std::string(kind_of(st.st_mode)) + ": not written", EINVAL);
        // Written as it is, never replaced. A FIFO nobody reads would block for ever.
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENXIO) return fail("is a FIFO that nobody reads: not written", ENXIO);
            return fail(std::string("cannot open: ") + std::strerror(errno), errno);
        }
        clear_nonblock(fd);
        fd_ = fd;
        target_ = path;
        way_ = Way::direct;
        return true;
    }
    // A file without write permission is read-only for root too, who could write it anyway.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return fail("is read-only", EACCES);
    // Renaming over a file needs write permission on the directory, not on the file. Without this
    // check a file that the user may not write would be replaced all the same.
    if (::access(path.c_str(), W_OK) != 0)
        return fail(std::string("cannot be written: ") + std::strerror(errno), errno);
    target_ = resolve_links(path);
    // lstat on purpose: if target_ is still a link, its inode is not that of the file stat found.
    // In that case the path as given is opened, since the resolved name does not lead to the file.
    struct stat lt {};
    // A link that does not lead to a name (/proc/self/fd/N): only the file itself can be written.
    if (::lstat(target_.c_str(), &lt) != 0 || !same_inode(lt, st)) return open_in_place(path);
    remove_stale_temps(target_);
    // Another name for the same file, or an owner a new file would not have: a new file would
    // break the link or change the owner.
    if (st.st_nlink > 1) return open_in_place(target_);
    const int fd = make_temp(target_, temp_);
    if (fd < 0) {
        // A directory that takes no new file: the file itself may still be written.
        if (errno == EACCES || errno == EPERM || errno == EROFS) return open_in_place(target_);
        return fail(std::string("cannot create a file beside it: ") + std::strerror(errno), errno);
    }
    fd_ = fd;
    way_ = Way::replace;
    struct stat ts {};
    // The mode is read back as well as set, because the system may drop the set-group-ID bit
    // without an error. 07777 covers that bit, set-user-ID and sticky besides the permissions.
    const bool kept = ::fchmod(fd_, st.st_mode & 07777) == 0 && ::fstat(fd_, &ts) == 0 &&
                      ts.st_uid == st.st_uid && ts.st_gid == st.st_gid &&
                      (ts.st_mode & 07777) == (st.st_mode & 07777);
    if (!kept) {
        // Removes the temporary but leaves target_ and path_ alone, so target_ can still be handed
        // on.
        abandon();
        return open_in_place(target_);
    }
    return true;
}

// A replaced or special file gets the bytes at once, one rewritten in place not before commit. Any
// failure abandons the whole file, so there is no point in carrying on with the next piece.
bool Writer::write(const void* data, std::size_t n) {
    if (fd_ < 0) return false;
    if (way_ == Way::in_place) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        pending_.insert(pending_.end(), p, p + n);
        return true;
    }
    if (!write_all(fd_, data, n)) {
        const int err = errno;
        return fail(std::string("cannot write: ") + std::strerror(err), err);
    }
    return true;
}

bool Writer::commit() {
    if (fd_ < 0) return false;
    switch (way_) {
        case Way::replace: {
            // Synced before the rename: otherwise a crash could leave the final name on a file
            // whose data never reached the disk.
            if (::fsync(fd_) != 0)
                return fail(std::string("cannot write: ") + std::strerror(errno), errno);
            if (::rename(temp_.c_str(), target_.c_str()) != 0)
                return fail(std::string("cannot put the file in place: ") + std::strerror(errno),
                            errno);
            // The name no longer exists after the rename; clearing it keeps abandon from trying to
            // unlink it.
            temp_.clear();
            // The temporary's lock is held until it has its final name.
            ::close(fd_);
            fd_ = -1;
            // The rename is an entry in the directory, so the directory is synced to make it last.
            // The result is ignored because the new file is already in place.
            const std::string dir = dir_part(target_);
            const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_CLOEXEC);
            if (dfd >= 0) {
                ::fsync(dfd);
                ::close(dfd);
            }
            break;
        }
        // Overwrites from offset 0 and cuts the length afterwards. With 100 old bytes and 60 new
        // ones, pwrite covers 0 to 59 and ftruncate drops 60 to 99.
        case Way::in_place: {
            std::size_t done = 0;
            while (done < pending_.size()) {
                const ssize_t r = ::pwrite(fd_, pending_.data() + done, pending_.size() - done,
                                           static_cast<off_t>(done));
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) {
                    const int err = r == 0 ? EIO : errno;
                    return fail(std::string("cannot write: ") + std::strerror(err), err);
                }
                done += static_cast<std::size_t>(r);
            }
            if (::ftruncate(fd_, static_cast<off_t>(pending_.size())) != 0 || ::fsync(fd_) != 0)
                return fail(std::string("cannot write: ") + std::strerror(errno), errno);
            const int r = ::close(fd_);
            // Cleared before the result is looked at, so that fail, through abandon, does not
            // close the same descriptor number twice.
            fd_ = -1;
            if (r != 0) return fail(std::string("cannot write: ") + std::strerror(errno), errno);
            break;
        }
        // The bytes went out in write already; what is left is to close and report an error that
        // shows up there.
        case Way::direct: {
            const int r = ::close(fd_);
            fd_ = -1;
            if (r != 0) return fail(std::string("cannot write: ") + std::strerror(errno), errno);
            break;
        }
        case Way::none:
            return false;
    }
    pending_.clear();
    way_ = Way::none;
    return true;
}

// Goes by temp_ and fd_ rather than way_, so it also cleans up when open fails before way_ is set.
// With nothing open it does no harm, and commit can be followed by the destructor. error_ is kept
// for the caller.
void Writer::abandon() {
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());  // while still locked: no remover takes it for stale
        temp_.clear();
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    pending_.clear();
    way_ = Way::none;
}

// The first step that fails ends the chain and has already abandoned the file. An `n` of 0 is
// valid and leaves a regular file empty.
bool write_file(const std::string& path, const void* data, std::size_t n, std::string& error,
                const Options& options) {
    Writer w;
    if (!w.open(path, options) || !w.write(data, n) || !w.commit()) {
        error = w.error();
        return false;
    }
    return true;
}

int open_regular(const std::string& path, std::string& error) {
    if (!links_trusted(path)) {
        error = path + ": " + kForeignLink;
        return -1;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": cannot open: " + std::strerror(errno);
        return -1;
    }
    // Asks the descriptor, not the path, so the type checked is that of the file that will be
    // read.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = path + ": cannot open: " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        error = path + ": " + kind_of(st.st_mode) + ", not a file";
        ::close(fd);
        return -1;
    }
    clear_nonblock(fd);
    return fd;
}

// An error after some bytes still gives -1, and the count read so far is lost. An `n` of 0 gives 0
// without reading.
long long read_full(int fd, void* data, std::size_t n) {
    auto* p = static_cast<std::uint8_t*>(data);
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, p + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return static_cast<long long>(got);
}

// `out` is assigned at the very end, so on failure it keeps its former contents.
bool read_bounded(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& out,
                  std::string& error, const char* what) {
    const int fd = open_regular(path, error);
    if (fd < 0) return false;
    struct stat st {};
    ::fstat(fd, &st);
    const auto size = static_cast<unsigned long long>(st.st_size);
    // Closes the descriptor too, so callers just return its result.
    auto too_large = [&](unsigned long long n) {
        error = path + ": " + std::to_string(n) + " bytes, more than " + what + " holds (" +
                std::to_string(limit) + ")";
        ::close(fd);
        return false;
    };
    if (size > limit) return too_large(size);
    // The size is only a hint (the file may grow): read one byte more than the limit at most.
    std::vector<std::uint8_t> data(static_cast<std::size_t>(size) + 1);
    std::size_t got = 0;
    for (;;) {
        // A full buffer means there may be more. From a reported size of 0 with a limit of 10 it
        // grows 1, 2, 4, 8, 11; if all 11 fill up, the file is over the limit and is refused.
        if (got == data.size()) {
            if (data.size() > limit) return too_large(data.size());
            data.resize(std::min(limit + 1, data.size() * 2));
        }
        const long long r = read_full(fd, data.data() + got, data.size() - got);
        if (r < 0) {
            error = path + ": cannot read: " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        got += static_cast<std::size_t>(r);
        // read_full stops short at the end of the file alone. The spare byte makes that visible at
        // once: a file of 100 bytes gets a buffer of 101, reads 100 and is done in one pass.
        if (got < data.size()) break;
    }
    ::close(fd);
    if (got > limit) {
        error =
            path + ": more than " + std::to_string(limit) + " bytes, more than " + what + " holds";
        return false;
    }
    data.resize(got);
    out = std::move(data);
    return true;
}

}  // namespace safefile
