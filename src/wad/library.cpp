// SPDX-License-Identifier: MIT
#include "wad/library.hpp"

#include <stdexcept>

namespace wad {
namespace {

// `s` counts from 0 and the message from 1, so index 0 reads "set 1".
std::string set_name(std::size_t s) {
    return "set " + std::to_string(s + 1);
}

// Low byte first: bytes 0x10 0x01 give 0x0110 = 272. There is no bounds check, so the caller must
// know that bytes[at + 1] exists.
std::uint16_t read_u16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

// The inverse of read_u16: 272 goes out as 0x10, then 0x01.
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// What is wrong with a set header, or an empty string.
std::string check_header(std::size_t width, std::size_t height, std::size_t cells) {
    if (width == 0 || height == 0) {
        return "cells of " + std::to_string(width) + " x " + std::to_string(height) +
               " pixels (both must be at least 1)";
    }
    // The product is taken in std::size_t, so two 16-bit sizes cannot wrap. 255 x 257 = 65535 just
    // fits, 256 x 256 = 65536 does not.
    if (width * height > kMaxCellBytes) {
        return "cells of " + std::to_string(width) + " x " + std::to_string(height) + " = " +
               std::to_string(width * height) + " bytes (at most " + std::to_string(kMaxCellBytes) +
               ")";
    }
    if (cells == 0) return "no cells (at least 1)";
    if (cells > kMaxCells) {
        return std::to_string(cells) + " cells (at most " + std::to_string(kMaxCells) + ")";
    }
    return {};
}

// Only builds the text; comparing with the limit is left to the caller.
std::string check_skip(std::size_t set_bytes) {
    return std::to_string(set_bytes) +
           " bytes of cells, but a set followed by another holds at most " +
           std::to_string(kMaxSkippedSetBytes);
}

}  // namespace

// Stops at the first fault found. Each set's header values are checked before its cells, and the
// total is worked out last, from values already known to be in range.
std::string check(const Library& lib) {
    for (std::size_t s = 0; s < lib.sets.size(); ++s) {
        const Set& set = lib.sets[s];
        if (std::string e = check_header(set.width, set.height, set.cells.size()); !e.empty()) {
            return set_name(s) + ": " + e;
        }
        for (std::size_t c = 0; c < set.cells.size(); ++c) {
            // The file stores no length for a cell, so one of the wrong size would shift
            // everything after it when read back.
            if (set.cells[c].size() != set.cell_bytes()) {
                return set_name(s) + ": cell " + std::to_string(c + 1) + " holds " +
                       std::to_string(set.cells[c].size()) + " bytes, not " +
                       std::to_string(set.width) + " x " + std::to_string(set.height);
            }
        }
        const std::size_t set_bytes = set.cell_bytes() * set.cells.size();
        // The last set is exempt. With 64 x 64 cells (4096 bytes), 15 cells make 61440 bytes and
        // may be followed by another set; 25 make 102400 and may only come last.
        if (s + 1 < lib.sets.size() && set_bytes > kMaxSkippedSetBytes) {
            return set_name(s) + ": " + check_skip(set_bytes);
        }
    }
    return {};
}

std::vector<std::uint8_t> encode(const Library& lib) {
    if (std::string e = check(lib); !e.empty()) throw std::invalid_argument(e);
    std::vector<std::uint8_t> out;
    for (const Set& set : lib.sets) {
        put_u16(out, set.width);
        put_u16(out, set.height);
        // check() has limited the count to kMaxCells, so the cast to one byte loses nothing.
        out.push_back(static_cast<std::uint8_t>(set.cells.size()));
        for (const auto& cell : set.cells) out.insert(out.end(), cell.begin(), cell.end());
    }
    return out;
}

// `bytes` starts at the set's header; `at` is used only to give file positions in messages. `out`
// is assigned only once every cell has been read.
bool decode_set(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t index, Set& out,
                std::string& error) {
    const std::string of = " of " + std::to_string(at + bytes.size());
    if (bytes.size() < kHeaderBytes) {
        error = set_name(index) + ": header ends at byte " + std::to_string(at + kHeaderBytes) + of;
        return false;
    }
    Set set;
    set.width = read_u16(bytes, 0);
    set.height = read_u16(bytes, 2);
    const std::size_t cells = bytes[4];
    if (std::string e = check_header(set.width, set.height, cells); !e.empty()) {
        error = set_name(index) + ": header at byte " + std::to_string(at) + " says " + e;
        return false;
    }
    std::size_t pos = kHeaderBytes;
    const std::size_t n = set.cell_bytes();
    for (std::size_t c = 0; c < cells; ++c) {
        // `pos` never passes bytes.size(): it starts at 5 with at least 5 bytes present and moves
        // on only by a cell that fitted. The subtraction therefore cannot wrap.
        if (bytes.size() - pos < n) {
            error = set_name(index) + ": cell " + std::to_string(c + 1) + " ends at byte " +
                    std::to_string(at + pos + n) + of;
            return false;
        }
        const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(pos);
        set.cells.emplace_back(first, first + static_cast<std::ptrdiff_t>(n));
        pos += n;
    }
    out = std::move(set);
    return true;
}

std::string check_follower(std::size_t set_bytes, std::size_t index) {
    if (set_bytes <= kMaxSkippedSetBytes) return {};
    return set_name(index) + ": " + check_skip(set_bytes);
}

// Whatever follows a set is read as another set, so a few stray bytes at the end fail as a short
// header. Sets gather in `result`, and `lib` is touched only on success.
bool decode(std::span<const std::uint8_t> bytes, Library& lib, std::string& error) {
    Library result;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t s = result.sets.size();
        // Only now, with bytes left over, is it known that the previous set has a follower and
        // that the limit on skipped sets applies to it.
        if (s > 0) {
            const Set& prev = result.sets.back();
            error = check_follower(prev.cell_bytes() * prev.cells.size(), s - 1);
            if (!error.empty()) return false;
        }
        Set set;
        if (!decode_set(bytes.subspan(at), at, s, set, error)) return false;
        // Two cells of 2 x 3 take 5 + 6 * 2 = 17 bytes. This must come before the move below,
        // which empties set.cells.
        at += kHeaderBytes + set.cell_bytes() * set.cells.size();
        result.sets.push_back(std::move(set));
    }
    lib = std::move(result);
    return true;
}

}  // namespace wad
