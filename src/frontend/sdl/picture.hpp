// The window's pixels: the displayed page through the DAC, the text screen in 9x16 cells, and
// a sharp 4:3 copy of a picture for screenshots. Pixels are 32-bit 0xAARRGGBB.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "frontend/sdl/layout.hpp"
#include "pc/machine.hpp"

namespace frontend::sdl {

using Palette32 = std::array<std::uint32_t, 256>;

constexpr std::uint32_t argb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return 0xFF000000u | std::uint32_t{r} << 16 | std::uint32_t{g} << 8 | b;
}

// The 256 DAC entries (6 bits each, red, green, blue) as window pixels, 6 bits to 8 rounded:
// (v x 255 + 31) / 63.
void palette_from_dac(std::span<const std::uint8_t, 768> dac, Palette32& out);

// A page of the 256-colour display as the CRTC scans it out.
struct PageView {
    const std::uint8_t* planes[4] = {};  // 64 KiB each
    std::uint16_t start = 0;             // the latched start address
    int width = 0, height = 0;           // pixels a row, rows
    int row_pitch = 0;                   // bytes of each plane a row
    bool chain4 = false;                 // chained (mode 13h): pixel x of a row at byte x
};

// The page that the display shows now, with the geometry the CRTC registers give; false if the
// registers give no picture that can be shown.
bool displayed_page(pc::Machine& m, PageView& v);

// Writes width x height pixels to `out`, row by row. Unchained: pixel x of row y is in plane
// x mod 4 at (start + y * row_pitch + x / 4) mod 65536; chained: byte a = start * 4 +
// y * row_pitch + x of the window, in plane a mod 4 at a with its low two bits cleared.
void convert_page(const PageView& v, const Palette32& pal, std::uint32_t* out);

// The same pixels as palette indices: width x height bytes, row by row (convert_page is this
// through the palette).
void page_indices(const PageView& v, std::uint8_t* out);

// The 16 colours of the text mode's attributes, through the attribute palette of mode 3 (colour
// 6 is DAC entry 14h, colours 8-15 are entries 38h-3Fh) and the DAC as it stands.
std::array<std::uint32_t, 16> text_colours(std::span<const std::uint8_t, 768> dac);

// The 80x25 text screen as the VGA shows it: 720x400, 9x16 cells, the 8x8 glyphs with every row
// scanned twice, the ninth column blank (a copy of the eighth for the line-drawing codes
// C0h-DFh), attribute bit 7 blinking the foreground.
struct TextView {
    static constexpr int kCols = 80, kRows = 25, kCellW = 9, kCellH = 16;
    static constexpr int kWidth = kCols * kCellW, kHeight = kRows * kCellH;
    const std::uint8_t* cells = nullptr;  // 4000 bytes: character, attribute
    const std::uint8_t (*font)[8] = nullptr;
    int cursor_col = 0, cursor_row = 0;       // from 0
    int cursor_top = 13, cursor_bottom = 14;  // scan lines of the cell the cursor covers
    bool cursor_visible = true;               // in its blink phase and enabled
    bool blink_visible = true;                // blinking characters in their shown phase
};
void render_text(const TextView& v, const std::array<std::uint32_t, 16>& colours,
                 std::uint32_t* out);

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

// The picture as 8-bit RGB bytes, 3 a pixel.
void to_rgb(const std::uint32_t* px, std::size_t n, std::vector<std::uint8_t>& rgb);

}  // namespace frontend::sdl
