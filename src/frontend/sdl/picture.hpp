// The window's picture: the screen it is handed, kept as indices and turned into pixels (by
// screen/pixels.hpp) only where it changed, scaled onto the window, and a sharp 4:3 copy for
// screenshots. Pixels are 32-bit 0xAARRGGBB.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "frontend/sdl/layout.hpp"
#include "screen/pixels.hpp"

namespace frontend::sdl {

using screen::argb;
using screen::Palette32;

// Scales a src_w x src_h picture to dst_w x dst_h. Linear: every source pixel first becomes a
// block of kx x ky pixels (nearest neighbour), and that prescaled picture is scaled linearly to
// the result, so pixels stay sharp and only their edges blend. Not linear: nearest neighbour.
// The taps are worked out once for a size and kept; rows that repeat a source row are copied.
class Scaler {
public:
    void configure(int src_w, int src_h, int dst_w, int dst_h, int kx, int ky, bool linear);

    // The columns x0 to x1 of a source row that changed; none when x0 > x1.
    struct Span {
        int x0 = 0, x1 = -1;
    };
    // The pixels that differ between two rows of w pixels (none when they are the same).
    template <typename T>
    static Span row_change(const T* before, const T* now, int w) {
        if (std::memcmp(before, now, static_cast<std::size_t>(w) * sizeof(T)) == 0) return {};
        int x0 = 0, x1 = w - 1;
        while (before[x0] == now[x0]) ++x0;
        while (before[x1] == now[x1]) --x1;
        return {x0, x1};
    }
    // The spans of the pixels that differ between two pictures of the same size, one a row.
    static void changes(const std::uint32_t* before, const std::uint32_t* now, int w, int h,
                        std::vector<Span>& spans);

    // Scales `src` into `dst` (dst_pitch pixels a row). With `changed` (a span for each source
    // row) only the result pixels made from changed source pixels are written; the rest of `dst`
    // is taken to hold the earlier picture. `rects`, if given, receives the parts written.
    void scale(const std::uint32_t* src, std::uint32_t* dst, int dst_pitch,
               const std::vector<Span>* changed = nullptr,
               std::vector<Rect>* rects = nullptr) const;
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
    void line(const std::uint32_t* src_row, std::uint32_t* out, int x0, int x1) const;

    int src_w_ = 0;
    std::vector<int> s0_, s1_;  // the column taps, apart for a tight loop
    std::vector<std::uint32_t> w_;
    std::vector<int> blended_;       // the columns whose tap blends two pixels
    std::vector<int> first_, last_;  // for each source column: the result columns it reaches
    std::vector<Tap> rows_;
    mutable std::vector<std::uint32_t> line0_, line1_;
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
// pixels whose indices (or pixels) changed are converted. `dirty` (a span a row) gathers the
// pixels changed since it was last cleared; `dirty_all` is set where that is not known (the
// first frame, another size, kind or palette).
void update_picture(const Frame* before, const Frame& now, Picture& picture,
                    std::vector<Scaler::Span>& dirty, bool& dirty_all);

}  // namespace frontend::sdl
