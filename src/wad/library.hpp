// SPDX-License-Identifier: MIT
// Sprite library files (".WAD"): one or more sprite sets back to back, with no file header. A set
// is a 5-byte header (X_Size and Y_Size as 16-bit little-endian words, then the number of cells
// as a byte) followed by its cells, each X_Size x Y_Size palette indices stored column by column.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace wad {

// The largest number of cells in one set.
inline constexpr std::size_t kMaxCells = 25;
// The largest cell, in bytes: a cell must fit in a memory block of less than 64 KiB.
inline constexpr std::size_t kMaxCellBytes = 65535;
// The most bytes of cells a set may hold when another set follows it: the loader skips a set
// with a 16-bit length.
inline constexpr std::size_t kMaxSkippedSetBytes = 65535;
// The size of a set's header in the file.
inline constexpr std::size_t kHeaderBytes = 5;

struct Set {
    std::uint16_t width = 0, height = 0;
    // Each cell holds width * height palette indices, column by column: the pixel of column c,
    // row r is at c * height + r. Index 0 is transparent.
    std::vector<std::vector<std::uint8_t>> cells;

    std::size_t cell_bytes() const { return std::size_t{width} * height; }
    std::uint8_t pixel(std::size_t cell, int x, int y) const {
        return cells[cell][static_cast<std::size_t>(x) * height + static_cast<std::size_t>(y)];
    }
    friend bool operator==(const Set&, const Set&) = default;
};

struct Library {
    std::vector<Set> sets;
    friend bool operator==(const Library&, const Library&) = default;
};

// Checks that `lib` can be written as a library file: every set has a non-zero size, 1 to 25
// cells of the right length, cells below 64 KiB, and every set but the last less than 64 KiB of
// cells in all. Returns an empty string when it can, else what is wrong ("set 2: ...").
std::string check(const Library& lib);

// The file bytes of `lib`. Throws std::invalid_argument with check()'s message if `lib` cannot
// be written.
std::vector<std::uint8_t> encode(const Library& lib);

// Reads a whole library file. On failure returns false, leaves `lib` unchanged and says in `error`
// what is wrong and where, e.g. "set 2: cell 3 ends at byte 1234 of 1200". An empty file is a
// library of no sets.
bool decode(std::span<const std::uint8_t> bytes, Library& lib, std::string& error);

// One set, for a reader that goes through a file set by set (holding one set at a time):
// `bytes` are the file's bytes from the set's header at byte `at` on, as far as they were read;
// `index` counts from 0. Errors as decode's, "of" the bytes read up to the end of `bytes`.
bool decode_set(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t index, Set& set,
                std::string& error);
// What is wrong with set number `index` (from 0), of `set_bytes` bytes of cells, when another set
// follows it, or "".
std::string check_follower(std::size_t set_bytes, std::size_t index);

}  // namespace wad
