/*
 * Builds the row-by-row copy of a column-by-column cell, split into four phases that share one
 * byte buffer. The constructor lays out the phases, copies the pixels across, then scans each
 * phase for its opaque rows; the scan reads through phase_row, so widths, starts and bytes must be
 * in place before it.
 */
#include "video/sprite_cache.hpp"

#include <algorithm>

namespace video {

CellCache::CellCache(const std::uint8_t* cell, std::uint16_t width, std::uint16_t height)
    : width_(width), height_(height) {
    std::size_t start = 0;
    for (std::uint32_t q = 0; q < 4; ++q) {
        // A width of 10 gives phases of 3, 3, 2 and 2 bytes. The test keeps the unsigned
        // subtraction from wrapping in cells narrower than q.
        phase_width_[q] = q < width ? (width - q + 3) / 4 : 0;
        phase_start_[q] = start;
        start += static_cast<std::size_t>(phase_width_[q]) * height;
    }
    bytes_.assign(start + kReadAhead, 0);
    for (std::uint32_t c = 0; c < width; ++c) {
        const std::uint32_t q = c % 4;
        std::uint8_t* const out = bytes_.data() + phase_start_[q] + c / 4;
        const std::uint8_t* const column = cell + static_cast<std::size_t>(c) * height;
        for (std::uint32_t r = 0; r < height; ++r)
            out[static_cast<std::size_t>(r) * phase_width_[q]] = column[r];
    }
    for (std::uint32_t q = 0; q < 4; ++q) {
        std::uint32_t first = height, end = 0;
        for (std::uint32_t r = 0; r < height; ++r) {
            const std::uint8_t* row = phase_row(static_cast<int>(q), r);
            for (std::uint32_t i = 0; i < phase_width_[q]; ++i)
                if (row[i] != 0) {
                    first = std::min(first, r);
                    end = r + 1;
                }
        }
        first_row_[q] = first < end ? first : 0;
        end_row_[q] = end;
    }
}

}  // namespace video
