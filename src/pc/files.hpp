// The runtime's files: an untyped file with 1-byte records for reading, and a writer that puts a
// file in place whole or not at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pc {

// Untyped file with 1-byte records.
class File {
public:
    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();
    // Opens an existing file; read_only keeps it from ever being written. False on failure.
    bool open_existing(const std::string& name, bool read_only);
    bool is_open() const { return fd_ >= 0; }
    // Positions the file. False on failure.
    bool seek(std::int64_t pos);
    std::int64_t tell() const;  // -1 on failure
    // Reads up to n bytes; returns how many were read (0 at the end or on an error).
    std::size_t read(void* buf, std::size_t n);
    bool close();

private:
    int fd_ = -1;
    std::string name_;
};

// Writes a file whole or not at all: the bytes go to a temporary file beside the target, which
// replaces the target only when commit() has written and synced everything.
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
    int fd_ = -1;
    std::string name_;
    std::string temp_;
};

}  // namespace pc
