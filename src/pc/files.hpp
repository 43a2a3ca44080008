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
    // error() telling why (ENOENT: there is no such file). A file without any read permission
    // bit is unreadable for root too, as a file without a write bit is read-only.
    bool open_existing(const std::string& name, bool read_only);
    // Positions the file. False on failure.
    bool seek(std::int64_t pos);
    std::int64_t tell() const;  // -1 on failure
    // Reads up to n bytes; returns how many were read (0 at the end or on an error). Fewer than
    // n at the end of the file; after a read error failed() tells it apart.
    std::size_t read(void* buf, std::size_t n);
    bool failed() const { return error_ != 0; }
    int error() const { return error_; }  // the errno of the last failure, 0 if none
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

private:
    safefile::Writer writer_;
};

// An advisory lock on a file that is read, changed and replaced by whole games that may end at
// the same moment; false when another holds it for longer than a few seconds.
class FileLock {
public:
    static constexpr int kTimeoutMs = 5000;
    bool acquire(const std::string& name) { return lock_.acquire(name, kTimeoutMs); }
    void release() { lock_.release(); }

private:
    safefile::Lock lock_;
};

}  // namespace pc
