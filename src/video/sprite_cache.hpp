// The drawing copy of a sprite set: built from the cells when the set is loaded, kept by the host
// beside them (never in the library file, never on the program's heap) and only ever read.
//
// A cell is stored column by column, so a column of the page gets its pixels in one pass but
// every pixel lands on a new row of the plane. A page column x lies in plane x mod 4, and the page
// columns of one plane that a sprite covers are consecutive bytes of each row of that plane. The
// copy therefore holds each cell once more, transposed per phase: for phase q (cell columns
// q, q + 4, q + 8, ...) one row after the other, each row the bytes of those columns. A row of a
// phase lands on consecutive bytes of one plane, and is drawn there with a few wide operations
// under the opacity of its bytes (`pc::Machine::draw_columns`).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace video {

class CellCache {
public:
    // cell: width x height bytes, column by column (column 0 first, each from its top row down).
    CellCache(const std::uint8_t* cell, std::uint16_t width, std::uint16_t height);

    std::uint16_t width() const { return width_; }
    std::uint16_t height() const { return height_; }

    // Bytes of each row of phase q: the cell columns q, q + 4, ... below the width.
    std::uint32_t phase_width(int q) const { return phase_width_[static_cast<std::size_t>(q)]; }
    // Row r of phase q. At least kReadAhead bytes can be read past the end of any row: they belong
    // to the next row or are zero.
    const std::uint8_t* phase_row(int q, std::uint32_t r) const {
        const auto i = static_cast<std::size_t>(q);
        return bytes_.data() + phase_start_[i] + static_cast<std::size_t>(r) * phase_width_[i];
    }
    static constexpr std::size_t kReadAhead = 16;
    // Rows [first_row(q), end_row(q)) hold every opaque byte of phase q (none when they are
    // equal).
    std::uint32_t first_row(int q) const { return first_row_[static_cast<std::size_t>(q)]; }
    std::uint32_t end_row(int q) const { return end_row_[static_cast<std::size_t>(q)]; }

private:
    std::uint16_t width_, height_;
    std::array<std::uint32_t, 4> phase_width_{};
    std::array<std::size_t, 4> phase_start_{};
    std::array<std::uint32_t, 4> first_row_{}, end_row_{};
    std::vector<std::uint8_t> bytes_;
};

// The drawing copies of the cells of one set: cells[c - 1] for cell c.
struct SpriteCache {
    std::vector<CellCache> cells;
};

}  // namespace video
