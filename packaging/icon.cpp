// downfire_icon: draws the desktop icon from the game's own sprite library.
//
//   downfire_icon SPSHIP.WAD SIZE OUT.png
//
// The icon is the ship's first cell (set 1, cell 1) in the colours of the VGA default palette,
// scaled up by whole pixels and centred on a night-sky tile: black with a dark-blue rim, rounded
// corners (transparent outside them) and a few stars in the greys the game gives its stars.
// Exit codes: 0 written, 1 a file could not be read, understood or written, 2 wrong arguments.
#include <png.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pc/machine.hpp"
#include "wad/library.hpp"

namespace {

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
};

// A palette entry as 8-bit colour: 6-bit values scaled as the window scales them.
Rgba colour(std::uint8_t index) {
    const auto& pal = pc::default_palette();
    const auto to8 = [](std::uint8_t v) { return static_cast<std::uint8_t>((v * 255 + 31) / 63); };
    return {to8(pal[index * 3u]), to8(pal[index * 3u + 1]), to8(pal[index * 3u + 2]), 255};
}

class Canvas {
public:
    explicit Canvas(int size) : size_(size), pixels_(static_cast<std::size_t>(size * size)) {}
    int size() const { return size_; }
    void put(int x, int y, Rgba c) {
        if (x >= 0 && y >= 0 && x < size_ && y < size_) pixels_[index(x, y)] = c;
    }
    void block(int x, int y, int side, Rgba c) {
        for (int dy = 0; dy < side; ++dy)
            for (int dx = 0; dx < side; ++dx) put(x + dx, y + dy, c);
    }
    bool write(const std::string& path, std::string& error) const {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = static_cast<png_uint_32>(size_);
        image.height = static_cast<png_uint_32>(size_);
        image.format = PNG_FORMAT_RGBA;
        if (png_image_write_to_file(&image, path.c_str(), 0, pixels_.data(), 0, nullptr))
            return true;
        error = image.message;
        return false;
    }

private:
    std::size_t index(int x, int y) const { return static_cast<std::size_t>(y * size_ + x); }
    int size_;
    std::vector<Rgba> pixels_;
};

// The tile: a rounded square of black sky with a rim of dark blue (palette entry 1).
void draw_tile(Canvas& c, int unit) {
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
            c.put(x, y, inside(x, y, rim) ? colour(0) : colour(1));
        }
}

// Stars at fixed places of the tile (in 32ths of it), in the greys of palette entries 20, 24, 28.
void draw_stars(Canvas& c, int unit) {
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
    for (const Star& s : kStars) c.block(s.x * n / 32, s.y * n / 32, unit, colour(s.grey));
}

// The drawn pixels of the ship's cell: columns x0..x1, rows y0..y1 (x1 < 0 when there are none).
struct Bounds {
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    int width() const { return x1 - x0 + 1; }
    int height() const { return y1 - y0 + 1; }
};

Bounds drawn(const wad::Set& set) {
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
void draw_ship(Canvas& c, const wad::Set& set) {
    const Bounds b = drawn(set);
    if (b.x1 < 0) return;
    const int unit = std::max(1, c.size() * 4 / 5 / std::max(b.width(), b.height()));
    const int left = (c.size() - b.width() * unit) / 2;
    const int top = (c.size() - b.height() * unit) / 2;
    for (int y = b.y0; y <= b.y1; ++y)
        for (int x = b.x0; x <= b.x1; ++x)
            if (const std::uint8_t p = set.pixel(0, x, y); p != 0)
                c.block(left + (x - b.x0) * unit, top + (y - b.y0) * unit, unit, colour(p));
}

int fail(const std::string& what) {
    std::fprintf(stderr, "downfire_icon: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: downfire_icon SPSHIP.WAD SIZE OUT.png\n");
        return 2;
    }
    const std::string library_path = argv[1], out = argv[3];
    const int size = std::atoi(argv[2]);
    if (size < 16 || size > 1024) {
        std::fprintf(stderr, "downfire_icon: SIZE must be 16 to 1024\n");
        return 2;
    }
    std::ifstream in(library_path, std::ios::binary);
    if (!in) return fail(library_path + ": cannot open");
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
    wad::Library lib;
    std::string error;
    if (!wad::decode(bytes, lib, error)) return fail(library_path + ": " + error);
    if (lib.sets.empty() || lib.sets[0].cells.empty()) return fail(library_path + ": no ship cell");
    const wad::Set& ship = lib.sets[0];

    Canvas canvas(size);
    const int dot = std::max(1, size / 64);
    draw_tile(canvas, dot);
    draw_stars(canvas, dot);
    draw_ship(canvas, ship);
    if (!canvas.write(out, error)) return fail(out + ": " + error);
    return 0;
}
