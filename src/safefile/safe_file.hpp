// SPDX-License-Identifier: MIT
// Files written whole and inputs read within bounds, for the runtime, the tools and the window
// alike. No dependency beyond the C library.
//
// The writer's rules, for any output path:
// - A symbolic link is written through: the new file goes beside the link's final target and
//   replaces it there, so the link stays. Only links of this user or of root are followed;
//   another user's link is refused (links_trusted).
// - A character device or a FIFO is written directly (or refused, as the caller chooses); a
//   directory, a block device or a socket is refused. A special file is never renamed over.
// - A file without any write permission bit is read-only, for root too: it is not replaced.
// - Otherwise the bytes go to a new temporary file beside the target, made with
//   O_CREAT|O_EXCL|O_NOFOLLOW and named "<name>.XXXXXX.downfire-tmp", locked while it is in use.
//   It replaces the target once it is written and synced. Temporaries of that naming that no
//   process holds any more are removed at the next write of the same target.
// - The target is rewritten in place instead when it has more than one hard link, when a new file
//   would have another owner or group, or when no temporary file can be made beside it (a
//   read-only directory, a directory of another user) and the target itself may be written.
// - The mode never depends on the umask: the old file's mode is kept, a new file gets the mode
//   asked for.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace safefile {

enum class Specials {
    write,   // character devices and FIFOs are written directly
    refuse,  // every file that is not a regular file is refused
};

struct Options {
    Specials specials = Specials::write;
    mode_t new_mode = 0644;  // the mode of a file that did not exist
};

class Writer {
public:
    enum class Way { none, replace, in_place, direct };

    Writer() = default;
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    ~Writer();  // abandons an uncommitted file

    // Gets ready to write `path`. False, with error() set, if it cannot or may not be written.
    bool open(const std::string& path, const Options& options = {});
    bool write(const void* data, std::size_t n);  // false if a write stopped short
    // Puts the file in place. False, with error() set, if it could not be.
    bool commit();
    // Drops what was written; the target stays as it was (a special file keeps what it got).
    void abandon();

    Way way() const { return way_; }
    // "PATH: what went wrong".
    const std::string& error() const { return error_; }

private:
    bool fail(const std::string& what, int err);
    bool open_in_place(const std::string& path);

    Way way_ = Way::none;
    int fd_ = -1;
    std::string path_;    // as given
    std::string target_;  // the file that gets the bytes: the final target of any links
    std::string temp_;
    std::vector<std::uint8_t> pending_;  // in place: written at commit, all at once
    std::string error_;
};

// Writes `data` to `path` by the writer's rules. False, with `error` set, on failure.
bool write_file(const std::string& path, const void* data, std::size_t n, std::string& error,
                const Options& options = {});

// True when `a` and `b` lead, through any links, to one existing file (the same device and
// inode): a tool given it as its input and its output would overwrite what it reads.
bool same_file(const std::string& a, const std::string& b);
// Whether two stat results are of one file (the same device and inode).
bool same_inode(const struct stat& a, const struct stat& b);

// True when every symbolic link on the way from `path` to its final target (the name itself and
// the links it leads to, not the directories above them) belongs to this process's user or to
// root. A link of another user is never followed, for reading or for writing: planted in a
// directory the player shares, it would lead the program to what its owner may not touch.
bool links_trusted(const std::string& path);
inline constexpr const char* kForeignLink = "is a symbolic link of another user: not followed";

// The final target of `path` when it is a symbolic link (or a chain of them), else `path`. The
// target need not exist. Links that cannot be read are left as they are.
std::string resolve_links(const std::string& path);

// Makes a new temporary file beside `target`, in its directory, named
// "<name of target>.XXXXXX.downfire-tmp", created with O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600 and
// locked (flock) until it is closed. Returns the descriptor and sets `temp`; -1 (errno set) on
// failure.
int make_temp(const std::string& target, std::string& temp);

// Removes the temporaries of `target` of make_temp's naming that no process holds (left by a
// run that was killed), when they belong to this user.
void remove_stale_temps(const std::string& target);

// Opens a file for reading that must be a regular file: a FIFO is opened without waiting for a
// writer and then refused with the directories and special files. Returns the descriptor, or -1
// with `error` set ("PATH: is a directory", "PATH: cannot open: ...").
int open_regular(const std::string& path, std::string& error);

// Reads up to n bytes, retrying short reads; -1 on a read error (errno set), else the count,
// which is less than n only at the end of the file.
long long read_full(int fd, void* data, std::size_t n);

// Reads a whole regular file of at most `limit` bytes. False with `error` set when it is not a
// regular file, is larger than `limit` ("PATH: N bytes, more than ... can hold") or cannot be
// read.
bool read_bounded(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& out,
                  std::string& error, const char* what = "the format");

// An advisory lock (flock) on a file that is read, changed and replaced: held from before the
// read to after the replacing write. A file that does not exist yet is created empty to be
// locked; if nothing replaces it or writes into it, release() removes it again.
class Lock {
public:
    // How a wait for a lock held by another goes.
    struct Wait {
        int timeout_ms = 5000;
        // Asked every 10 ms while another holds the lock: true ends the wait at once.
        std::function<bool()> stop;
        // Called once when the wait has lasted notice_ms (and is still going on).
        int notice_ms = 0;
        std::function<void()> notice;
    };

    Lock() = default;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    ~Lock() { release(); }

    // Waits up to `timeout_ms` for the lock. False, with error() set, when another process held
    // it all that time, the wait was stopped (stopped()) or the file could not be created. A
    // file that is not a regular file or cannot be opened, or a file system without locks, gives
    // true without a lock: the caller's reader and writer decide about such files.
    bool acquire(const std::string& path, int timeout_ms) {
        Wait wait;
        wait.timeout_ms = timeout_ms;
        return acquire(path, wait);
    }
    bool acquire(const std::string& path, const Wait& wait);
    bool held() const { return fd_ >= 0; }
    bool stopped() const { return stopped_; }
    // "PATH: what went wrong", after acquire gave false.
    const std::string& error() const { return error_; }
    void release();

private:
    bool fail(const std::string& what);
    bool wait_for(const Wait& wait);

    int fd_ = -1;
    bool created_ = false;
    bool stopped_ = false;
    std::string name_;  // as given
    std::string path_;  // the final target of any links
    std::string error_;
};

}  // namespace safefile
