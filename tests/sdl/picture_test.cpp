// The picture the window shows: the DAC's colours, the page and geometry the registers give, the
// text screen in 9x16 cells, and the scaling onto the window.
#include "frontend/sdl/picture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <sstream>
#include <utility>
#include <vector>

namespace {

using namespace frontend::sdl;

std::uint32_t rgb(int r, int g, int b) {
    return argb(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                static_cast<std::uint8_t>(b));
}

// ---------------------------------------------------------------- scaling

std::vector<std::uint32_t> random_picture(int w, int h, std::uint32_t seed) {
    std::vector<std::uint32_t> px(static_cast<std::size_t>(w) * h);
    for (auto& p : px) {
        seed = seed * 1664525u + 1013904223u;
        p = 0xFF000000u | (seed >> 8);
    }
    return px;
}

TEST(Scaler, NearestMakesWholeBlocks) {
    const auto src = random_picture(3, 2, 7);
    Scaler s;
    s.configure(3, 2, 6, 6, 2, 3, false);
    std::vector<std::uint32_t> out(36);
    s.scale(src.data(), out.data(), 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(out[y * 6 + x], src[(y / 3) * 3 + x / 2]) << x << "," << y;
}

// Result pixels blend at most two neighbours; where a source pixel is at least two result pixels
// wide, it keeps at least one result column of its own colour (no pixel is lost in a blend).
TEST(Scaler, SharpKeepsEveryPixelAndBlendsOnlyNeighbours) {
    struct Case {
        int src, dst, k;
    };
    for (const Case c :
         {Case{360, 960, 3}, Case{360, 1440, 4}, Case{240, 1080, 5}, Case{360, 720, 2},
          Case{720, 960, 2}, Case{400, 720, 2}, Case{360, 400, 2}}) {
        SCOPED_TRACE(testing::Message() << c.src << " to " << c.dst);
        const auto taps = Scaler::taps(c.src, c.dst, c.k, true);
        std::vector<bool> exact(static_cast<std::size_t>(c.src), false);
        int prev = 0;
        for (const auto& t : taps) {
            EXPECT_TRUE(t.s1 == t.s0 || t.s1 == t.s0 + 1);
            EXPECT_LT(t.w, 256u);
            EXPECT_GE(t.s0, prev);
            prev = t.s0;
            if (t.w == 0) exact[static_cast<std::size_t>(t.s0)] = true;
        }
        EXPECT_EQ(taps.front().s0, 0);
        EXPECT_EQ(taps.back().s1, c.src - 1);
        if (c.dst >= 2 * c.src) {
            for (int x = 0; x < c.src; ++x) EXPECT_TRUE(exact[static_cast<std::size_t>(x)]) << x;
        }
    }
    // A whole multiple is a plain nearest copy.
    for (const auto& t : Scaler::taps(240, 720, 3, true)) EXPECT_EQ(t.w, 0u);
}

TEST(Scaler, BlendsLieBetweenTheirPixels) {
    const std::vector<std::uint32_t> src = {rgb(0, 0, 0), rgb(255, 128, 8)};
    Scaler s;
    s.configure(2, 1, 7, 1, 4, 1, true);
    std::vector<std::uint32_t> out(7);
    s.scale(src.data(), out.data(), 7);
    EXPECT_EQ(out.front(), src[0]);
    EXPECT_EQ(out.back(), src[1]);
    for (std::size_t i = 1; i < out.size(); ++i) {
        EXPECT_GE((out[i] >> 16) & 0xFF, (out[i - 1] >> 16) & 0xFF) << i;
        EXPECT_LE(out[i] & 0xFF, 8u);
    }
}

// Scaling only what changed gives the same window as scaling everything.
TEST(Scaler, ChangedPartsOnly) {
    constexpr int kW = 360, kH = 240, kOutW = 960, kOutH = 700;
    auto before = random_picture(kW, kH, 1);
    auto now = before;
    now[10 * kW + 100] ^= 0x00FFFFFF;
    now[10 * kW + 200] ^= 0x00FFFFFF;
    now[239 * kW + 359] ^= 0x00FFFFFF;
    for (int x = 0; x < kW; ++x) now[120 * kW + x] = rgb(1, 2, 3);
    Scaler s;
    s.configure(kW, kH, kOutW, kOutH, 3, 3, true);
    std::vector<std::uint32_t> window(static_cast<std::size_t>(kOutW) * kOutH);
    std::vector<std::uint32_t> fresh(window.size());
    s.scale(before.data(), window.data(), kOutW);
    std::vector<Scaler::Span> spans;
    Scaler::changes(before.data(), now.data(), kW, kH, spans);
    EXPECT_EQ(spans[10].x0, 100);
    EXPECT_EQ(spans[10].x1, 200);
    EXPECT_GT(spans[11].x0, spans[11].x1);
    std::vector<Rect> rects;
    s.scale(now.data(), window.data(), kOutW, &spans, &rects);
    s.scale(now.data(), fresh.data(), kOutW);
    EXPECT_EQ(window, fresh);
    ASSERT_FALSE(rects.empty());
    long written = 0;
    for (const Rect& r : rects) written += long(r.w) * r.h;
    EXPECT_LT(written, long(kOutW) * kOutH / 10);
}

// The window's picture follows the frames it is handed, converting only what changed: after
// every step it is the whole frame through its palette (or the text screen's pixels), and the
// dirty spans cover exactly what changed since they were cleared, or all of it where the
// frame before says nothing (the first, another size, kind or palette).
TEST(WindowPicture, OnlyWhatChangedAndAlwaysTheWholeFrame) {
    constexpr int kW = 16, kH = 4;
    auto indexed = [](std::uint8_t fill, std::uint32_t tint = 0) {
        Frame f;
        f.resize(kW, kH, true);
        std::fill(f.idx.begin(), f.idx.end(), fill);
        for (std::size_t i = 0; i < 256; ++i)
            f.palette[i] = 0xFF000000u | (static_cast<std::uint32_t>(i * 0x10101u) ^ tint);
        return f;
    };
    Frame page = indexed(1), star = indexed(1), dimmer = indexed(1, 0x808080u);
    star.idx[2 * kW + 5] = 9;
    star.idx[2 * kW + 7] = 9;
    Frame text;
    text.resize(kW, kH, false);
    std::fill(text.px.begin(), text.px.end(), 0xFFAA0000u);
    Frame wider;
    wider.resize(kW + 4, kH, true);

    struct Step {
        const char* what;
        const Frame* before;
        const Frame* now;
        bool all;         // dirty_all afterwards
        int row, x0, x1;  // the one dirty span expected (row -1: none), when not all
    } steps[] = {
        {"the first frame", nullptr, &page, true, -1, 0, 0},
        {"the same again", &page, &page, false, -1, 0, 0},
        {"a changed row", &page, &star, false, 2, 5, 7},
        {"and back", &star, &page, false, 2, 5, 7},
        {"another palette", &page, &dimmer, true, -1, 0, 0},
        {"the text screen", &dimmer, &text, true, -1, 0, 0},
        {"another size", &text, &wider, true, -1, 0, 0},
    };
    Picture pic;
    std::vector<Scaler::Span> dirty;
    bool all = false;
    for (const Step& s : steps) {
        all = false;
        for (auto& d : dirty) d = {};
        update_picture(s.before, *s.now, pic, dirty, all);
        const Frame& f = *s.now;
        ASSERT_EQ(pic.w, f.w) << s.what;
        ASSERT_EQ(pic.h, f.h) << s.what;
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < pic.px.size(); ++i)
            wrong += pic.px[i] != (f.indexed ? f.palette[f.idx[i]] : f.px[i]);
        EXPECT_EQ(wrong, 0u) << s.what;
        EXPECT_EQ(all, s.all) << s.what;
        if (s.all) continue;
        for (int y = 0; y < kH; ++y) {
            const Scaler::Span d = dirty[static_cast<std::size_t>(y)];
            if (y == s.row) {
                EXPECT_EQ(d.x0, s.x0) << s.what;
                EXPECT_EQ(d.x1, s.x1) << s.what;
            } else {
                EXPECT_GT(d.x0, d.x1) << s.what << ": row " << y;
            }
        }
    }
    // Changes gather until the spans are cleared: two frames, each with a pixel of its own.
    Frame left = indexed(1), right = indexed(1);
    left.idx[kW + 1] = 3;
    right.idx[kW + 1] = 3;
    right.idx[kW + 12] = 3;
    update_picture(nullptr, page, pic, dirty, all);
    for (auto& d : dirty) d = {};
    all = false;
    update_picture(&page, left, pic, dirty, all);
    update_picture(&left, right, pic, dirty, all);
    EXPECT_FALSE(all);
    EXPECT_EQ(dirty[1].x0, 1);
    EXPECT_EQ(dirty[1].x1, 12);
}

TEST(Scaler, RgbBytes) {
    const std::vector<std::uint32_t> px = {rgb(1, 2, 3), rgb(250, 128, 0)};
    std::vector<std::uint8_t> out;
    screen::argb_to_rgb(px.data(), px.size(), out);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 2, 3, 250, 128, 0}));
}

}  // namespace
