// The runtime's files: an untyped file with 1-byte records for reading, a writer that puts a
// file in place whole or not at all, and a lock held while a file is read, changed and replaced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "safefile/safe_file.hpp"

namespace pc {

// Untyped file with 1-byte records.
class File {
public:
    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();
    // Opens an existing file; read_only keeps it from ever being written. False on failure, with
    // error() telling why (ENOENT: there is no such file; EPERM: a symbolic link of another
    // user, never followed). A file without any read permission bit is unreadable for root too,
    // as a file without a write bit is read-only.
    bool open_existing(const std::string& name, bool read_only);
    // Positions the file. False on failure.
    bool seek(std::int64_t pos);
    std::int64_t tell() const;  // -1 on failure
    // Reads up to n bytes; returns how many were read (0 at the end or on an error). Fewer than
    // n at the end of the file; after a read error failed() tells it apart.
    std::size_t read(void* buf, std::size_t n);
    bool failed() const { return error_ != 0; }
    int error() const { return error_; }  // the errno of the last failure, 0 if none
    // What an error() means for the player: "cannot be read: ...", "is not a regular file".
    static std::string why(int error);
    bool close();

private:
    int fd_ = -1;
    int error_ = 0;
    std::string name_;
};

// Writes a file whole or not at all: the bytes go to a temporary file beside the target, which
// replaces the target only when commit() has written and synced everything (safefile::Writer's
// rules: links written through, in place where a new file would change the file's links, owner
// or mode, or where no new file can be made). A special file is never written.
class AtomicWriter {
public:
    AtomicWriter() = default;
    AtomicWriter(const AtomicWriter&) = delete;
    AtomicWriter& operator=(const AtomicWriter&) = delete;
    ~AtomicWriter();  // abandons an uncommitted file
    bool create(const std::string& name);
    bool write(const void* buf, std::size_t n);  // false if the write stopped short
    bool commit();                               // false if the file could not be put in place
    void abandon();
    // "NAME: what went wrong", after a call gave false.
    const std::string& error() const { return writer_.error(); }

private:
    safefile::Writer writer_;
};

class Machine;

// An advisory lock on a file that is read, changed and replaced by whole games that may end at
// the same moment. The wait for a lock another holds watches for the host's stops; after a
// second it tells the player what it waits for. The machine's host is told when the lock is had
// and when it goes (Host::file_locked).
class FileLock {
public:
    static constexpr int kTimeoutMs = 10000;
    static constexpr int kNoticeMs = 1000;
    explicit FileLock(Machine& m) : m_(m) {}
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock() { release(); }
    // False, with error() set, when another held it all that time, a stop came (stop_code()) or
    // the file could not be created.
    bool acquire(const std::string& name);
    void release();
    const std::string& error() const { return lock_.error(); }
    int stop_code() const { return stop_code_; }

private:
    Machine& m_;
    safefile::Lock lock_;
    int stop_code_ = 0;
    std::string held_;  // the file whose lock is had, empty when none
};

}  // namespace pc
