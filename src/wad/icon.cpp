#include "wad/icon.hpp"

#include <algorithm>

namespace wad {
namespace {

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
};

using Palette = std::array<std::uint8_t, 768>;

// A palette entry as 8-bit colour: 6-bit values scaled as the window scales them.
Rgba colour(const Palette& pal, std::uint8_t index) {
    const auto to8 = [](std::uint8_t v) { return static_cast<std::uint8_t>((v * 255 + 31) / 63); };
    return {to8(pal[index * 3u]), to8(pal[index * 3u + 1]), to8(pal[index * 3u + 2]), 255};
}

class Canvas {
public:
    explicit Canvas(int size) : size_(size), pixels_(static_cast<std::size_t>(size * size) * 4) {}
    int size() const { return size_; }
    void put(int x, int y, Rgba c) {
        if (x < 0 || y < 0 || x >= size_ || y >= size_) return;
        const auto i = static_cast<std::size_t>(y * size_ + x) * 4;
        pixels_[i] = c.r;
        pixels_[i + 1] = c.g;
        pixels_[i + 2] = c.b;
        pixels_[i + 3] = c.a;
    }
    void block(int x, int y, int side, Rgba c) {
        for (int dy = 0; dy < side; ++dy)
            for (int dx = 0; dx < side; ++dx) put(x + dx, y + dy, c);
    }
    std::vector<std::uint8_t> take() { return std::move(pixels_); }

private:
    int size_;
    std::vector<std::uint8_t> pixels_;
};

// The tile: a rounded square of black sky with a rim of dark blue (palette entry 1).
void draw_tile(Canvas& c, const Palette& pal, int unit) {
    const int n = c.size();
    const int radius = n / 8;
    const int rim = std::max(1, unit);
    const auto inside = [&](int x, int y, int inset) {
        const int lo = radius, hi = n - 1 - radius;
        const int cx = std::clamp(x, lo, hi), cy = std::clamp(y, lo, hi);
        const int dx = x - cx, dy = y - cy;
        const int r = radius - inset;
        if (x < inset || y < inset || x > n - 1 - inset || y > n - 1 - inset) return false;
        return dx * dx + dy * dy <= r * r;
    };
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            if (!inside(x, y, 0)) continue;
            c.put(x, y, inside(x, y, rim) ? colour(pal, 0) : colour(pal, 1));
        }
}

// Stars at fixed places of the tile (in 32ths of it), in the greys of palette entries 20, 24, 28.
void draw_stars(Canvas& c, const Palette& pal, int unit) {
    struct Star {
        int x, y;
        std::uint8_t grey;
    };
    constexpr std::array<Star, 7> kStars{{{5, 5, 28},
                                          {26, 4, 24},
                                          {4, 25, 24},
                                          {27, 27, 28},
                                          {15, 2, 20},
                                          {2, 15, 20},
                                          {29, 16, 20}}};
    const int n = c.size();
    for (const Star& s : kStars) c.block(s.x * n / 32, s.y * n / 32, unit, colour(pal, s.grey));
}

// The drawn pixels of the ship's cell: columns x0..x1, rows y0..y1 (x1 < 0 when there are none).
struct Bounds {
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    int width() const { return x1 - x0 + 1; }
    int height() const { return y1 - y0 + 1; }
};

Bounds drawn(const Set& set) {
    Bounds b{set.width, set.height, -1, -1};
    for (int y = 0; y < set.height; ++y)
        for (int x = 0; x < set.width; ++x)
            if (set.pixel(0, x, y) != 0) {
                b.x0 = std::min(b.x0, x);
                b.y0 = std::min(b.y0, y);
                b.x1 = std::max(b.x1, x);
                b.y1 = std::max(b.y1, y);
            }
    return b;
}

// The ship's cell, each of its pixels a block of `unit` x `unit` (the largest whole scale at which
// its drawn pixels fit in four fifths of the icon), centred.
void draw_ship(Canvas& c, const Palette& pal, const Set& set) {
    const Bounds b = drawn(set);
    if (b.x1 < 0) return;
    const int unit = std::max(1, c.size() * 4 / 5 / std::max(b.width(), b.height()));
    const int left = (c.size() - b.width() * unit) / 2;
    const int top = (c.size() - b.height() * unit) / 2;
    for (int y = b.y0; y <= b.y1; ++y)
        for (int x = b.x0; x <= b.x1; ++x)
            if (const std::uint8_t p = set.pixel(0, x, y); p != 0)
                c.block(left + (x - b.x0) * unit, top + (y - b.y0) * unit, unit, colour(pal, p));
}

}  // namespace

std::vector<std::uint8_t> draw_icon(const Set& ship, int size, const Palette& palette) {
    Canvas canvas(size);
    const int dot = std::max(1, size / 64);
    draw_tile(canvas, palette, dot);
    draw_stars(canvas, palette, dot);
    if (!ship.cells.empty()) draw_ship(canvas, palette, ship);
    return canvas.take();
}

}  // namespace wad
