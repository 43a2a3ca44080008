// The window's picture: the screen it is handed, kept as indices and turned into pixels (by
// screen/pixels.hpp) only where it changed, scaled onto the window, and a sharp 4:3 copy for
// screenshots. Pixels are 32-bit 0xAARRGGBB.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "frontend/common/layout.hpp"
#include "screen/pixels.hpp"

namespace frontend::sdl {

using screen::argb;
using screen::Palette32;

// Which pixels of a picture changed: for each row, a bit for every block of kBlock pixels (the
// last block of a row may be shorter). Pictures of play are mostly black with a few stars and
// sprites far apart: blocks keep them apart, where one span a row would take in everything
// between them.
class Changes {
public:
    static constexpr int kBlock = 8;
    // w x h pixels, none changed.
    void reset(int w, int h);
    void clear() { std::fill(bits_.begin(), bits_.end(), std::uint64_t{0}); }
    int width() const { return w_; }
    int height() const { return h_; }
    int words() const { return words_; }  // the words of a row
    // Pixels x0 to x1 of row y changed.
    void mark(int y, int x0, int x1);
    // Whether the block of pixel x of row y is marked.
    bool marked(int y, int x) const {
        const int b = x / kBlock;
        return (row(y)[b / 64] >> (b % 64)) & 1;
    }
    bool any() const {
        return std::any_of(bits_.begin(), bits_.end(), [](std::uint64_t w) { return w != 0; });
    }
    const std::uint64_t* row(int y) const {
        return bits_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(words_);
    }

    // Calls f(x0, x1) for every run of marked blocks in `mask` (a row of `words` words), in
    // pixels of a row `w` wide, left to right.
    template <typename F>
    static void runs(const std::uint64_t* mask, int words, int w, F&& f) {
        const int bits = words * 64;
        int b = next(mask, words, 0, false);
        while (b < bits) {
            const int e = next(mask, words, b, true);
            const int x0 = b * kBlock;
            if (x0 >= w) return;
            f(x0, std::min(w, e * kBlock) - 1);
            if (e >= bits) return;
            b = next(mask, words, e, false);
        }
    }

private:
    // The first bit from `from` on that is set (clear: the first that is clear); words * 64 when
    // none is.
    static int next(const std::uint64_t* mask, int words, int from, bool clear) {
        int i = from / 64;
        if (i >= words) return words * 64;
        const std::uint64_t flip = clear ? ~std::uint64_t{0} : 0;
        std::uint64_t m = (mask[i] ^ flip) & (~std::uint64_t{0} << (from % 64));
        while (m == 0) {
            if (++i == words) return words * 64;
            m = mask[i] ^ flip;
        }
        return i * 64 + std::countr_zero(m);
    }

    int w_ = 0, h_ = 0, words_ = 0;
    std::vector<std::uint64_t> bits_;
};

// Scales a src_w x src_h picture to dst_w x dst_h. Linear: every source pixel first becomes a
// block of kx x ky pixels (nearest neighbour), and that prescaled picture is scaled linearly to
// the result, so pixels stay sharp and only their edges blend. Not linear: nearest neighbour.
// The taps are worked out once for a size and kept; rows that repeat a source row are copied.
class Scaler {
public:
    void configure(int src_w, int src_h, int dst_w, int dst_h, int kx, int ky, bool linear);

    // Scales `src` into `dst` (dst_pitch pixels a row). With `changed` (of the source's size)
    // only the result pixels made from changed source pixels are written; the rest of `dst` is
    // taken to hold the earlier picture. `rects`, if given, receives the parts written.
    void scale(const std::uint32_t* src, std::uint32_t* dst, int dst_pitch,
               const Changes* changed = nullptr, std::vector<Rect>* rects = nullptr) const;
    int dst_w() const { return static_cast<int>(s0_.size()); }
    int dst_h() const { return static_cast<int>(rows_.size()); }

    // One result position along an axis: source pixels s0 and s1, and the weight of s1 (0-256).
    struct Tap {
        int s0 = 0, s1 = 0;
        std::uint32_t w = 0;
        friend bool operator==(const Tap&, const Tap&) = default;
    };
    static std::vector<Tap> taps(int src, int dst, int k, bool linear);

private:
    // Result columns x0 to x1 (inclusive) of the row made from `src_row`.
    void line_of(const std::uint32_t* src_row, std::uint32_t* out, int x0, int x1) const;

    int src_w_ = 0;
    std::vector<int> s0_, s1_;  // the column taps, apart for a tight loop
    std::vector<std::uint32_t> w_;
    std::vector<int> blended_;       // the columns whose tap blends two pixels
    std::vector<int> first_, last_;  // for each source column: the result columns it reaches
    std::vector<Tap> rows_;
    std::vector<int> group_;  // for each result row: it and the rows below made from its taps
    // Room for one call of scale, kept so that a frame allocates nothing.
    mutable std::vector<std::uint32_t> line0_, line1_;
    mutable std::vector<std::uint64_t> mask_;
    struct Run {
        int x0, x1;
    };
    // The runs of result columns that the rows made from taps `t` write, left to right, apart
    // from each other (none: nothing they are made from changed).
    void runs_of(const Changes* changed, const Tap& t, std::vector<Run>& runs) const;
    mutable std::vector<Run> runs_, next_runs_;
    mutable std::vector<std::size_t> open_, next_open_;
};

// A picture on its way to the window: the graphics page as palette indices and the palette
// (a quarter of the bytes of its pixels, so that the window finds what changed at a glance and
// turns only that into pixels), or the text screen as pixels.
struct Frame {
    int w = 0, h = 0;
    bool indexed = false;
    std::vector<std::uint8_t> idx;  // indexed: w x h palette indices
    Palette32 palette{};            // indexed
    std::vector<std::uint32_t> px;  // not indexed: w x h pixels
    void resize(int width, int height, bool indices) {
        w = width;
        h = height;
        indexed = indices;
        const auto n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
        if (indices) {
            idx.resize(n);
        } else {
            px.resize(n);
        }
    }
};

// The picture the window shows, in pixels.
struct Picture {
    int w = 0, h = 0;
    std::vector<std::uint32_t> px;
};

// Brings `picture` from `before` (what it was made from; null: unknown) to `now`: only the
// blocks whose indices (or pixels) changed are converted. `dirty` gathers the blocks changed
// since it was last cleared; `dirty_all` is set where that is not known (the first frame,
// another size, kind or palette). True when anything of the picture changed.
bool update_picture(const Frame* before, const Frame& now, Picture& picture, Changes& dirty,
                    bool& dirty_all);

}  // namespace frontend::sdl
