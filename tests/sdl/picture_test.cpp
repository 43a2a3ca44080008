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

using namespace frontend;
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

// The blocks of two pixel pictures that differ, as the window finds them.
Changes changes_between(const std::vector<std::uint32_t>& before,
                        const std::vector<std::uint32_t>& now, int w, int h) {
    Frame f0, f1;
    f0.resize(w, h, false);
    f1.resize(w, h, false);
    f0.px = before;
    f1.px = now;
    Picture pic;
    Changes changes;
    bool all = false;
    update_picture(nullptr, f0, pic, changes, all);
    changes.clear();
    all = false;
    update_picture(&f0, f1, pic, changes, all);
    EXPECT_FALSE(all);
    return changes;
}

// Scaling only what changed gives the same window as scaling everything, for every way the
// window scales; changes far apart in a row stay apart, and only what they reach is written.
TEST(Scaler, ChangedPartsOnly) {
    constexpr int kW = 360, kH = 240;
    struct Case {
        int out_w, out_h, kx, ky;
        bool linear;
    };
    for (const Case c :
         {Case{960, 700, 3, 3, true}, Case{960, 720, 3, 3, true}, Case{1920, 1080, 6, 5, true},
          Case{720, 480, 1, 1, false}, Case{1000, 740, 1, 1, false}, Case{300, 200, 1, 1, true}}) {
        SCOPED_TRACE(testing::Message()
                     << c.out_w << "x" << c.out_h << (c.linear ? " linear" : ""));
        auto before = random_picture(kW, kH, 1);
        auto now = before;
        now[10 * kW + 100] ^= 0x00FFFFFF;  // two stars far apart in one row
        now[10 * kW + 300] ^= 0x00FFFFFF;
        now[50 * kW + 7] ^= 0x00FFFFFF;  // either side of a block's edge
        now[50 * kW + 8] ^= 0x00FFFFFF;
        now[0] ^= 0x00FFFFFF;  // the corners
        now[239 * kW + 359] ^= 0x00FFFFFF;
        for (int x = 0; x < kW; ++x) now[120 * kW + x] = rgb(1, 2, 3);  // a whole row
        for (int y = 200; y < 228; ++y)                                 // a sprite
            for (int x = 333; x < 360; ++x) now[y * kW + x] ^= 0x00808080;
        const Changes changed = changes_between(before, now, kW, kH);
        EXPECT_TRUE(changed.marked(10, 100));
        EXPECT_TRUE(changed.marked(10, 300));
        EXPECT_FALSE(changed.marked(10, 200));
        EXPECT_FALSE(changed.marked(11, 100));

        Scaler s;
        s.configure(kW, kH, c.out_w, c.out_h, c.kx, c.ky, c.linear);
        std::vector<std::uint32_t> window(static_cast<std::size_t>(c.out_w) * c.out_h);
        std::vector<std::uint32_t> fresh(window.size());
        s.scale(before.data(), window.data(), c.out_w);
        std::vector<Rect> rects;
        s.scale(now.data(), window.data(), c.out_w, &changed, &rects);
        s.scale(now.data(), fresh.data(), c.out_w);
        EXPECT_EQ(window, fresh);
        ASSERT_FALSE(rects.empty());
        // Every pixel that differs from the earlier picture is in a part written, and no part
        // written overlaps another.
        std::vector<std::uint32_t> old(window.size());
        s.scale(before.data(), old.data(), c.out_w);
        std::vector<int> covered(window.size(), 0);
        long written = 0;
        for (const Rect& r : rects) {
            ASSERT_GE(r.x, 0);
            ASSERT_GE(r.y, 0);
            ASSERT_LE(r.x + r.w, c.out_w);
            ASSERT_LE(r.y + r.h, c.out_h);
            written += long(r.w) * r.h;
            for (int y = r.y; y < r.y + r.h; ++y)
                for (int x = r.x; x < r.x + r.w; ++x)
                    ++covered[static_cast<std::size_t>(y) * c.out_w + x];
        }
        std::size_t missed = 0, twice = 0;
        for (std::size_t i = 0; i < window.size(); ++i) {
            missed += window[i] != old[i] && covered[i] == 0;
            twice += covered[i] > 1;
        }
        EXPECT_EQ(missed, 0u);
        EXPECT_EQ(twice, 0u);
        EXPECT_LT(written, long(c.out_w) * c.out_h / 10);
        // The row of the two stars: nothing between them is written.
        const int mid_x = 200 * c.out_w / kW, mid_y = (10 * c.out_h + c.out_h / 2) / kH;
        EXPECT_EQ(covered[static_cast<std::size_t>(mid_y) * c.out_w + mid_x], 0);
    }
}

// Frames through the window's path (only the changed blocks converted, then only what they reach
// scaled into the window's pixels, which hold the picture before) leave the window as the frame
// scaled whole, for a table of changes and for every way the window scales; the window's rows
// are wider than the picture, at an offset that is no multiple of a cache line.
TEST(WindowPicture, ChangedRowsScaledAsTheWholeFrame) {
    constexpr int kW = 360, kH = 240;
    Frame base;
    base.resize(kW, kH, true);
    std::uint32_t seed = 7;
    for (auto& i : base.idx) {
        seed = seed * 1664525u + 1013904223u;
        i = (seed >> 24) < 16 ? static_cast<std::uint8_t>(seed >> 8) : 0;  // mostly colour 0
    }
    for (std::size_t i = 0; i < 256; ++i)
        base.palette[i] = 0xFF000000u | static_cast<std::uint32_t>(i * 0x030507u);
    struct Change {
        const char* what;
        std::vector<std::pair<int, int>> pixels;  // (x, y) given another index
        bool rows_all = false;                    // every pixel of every row
        bool palette = false;                     // another palette
    } changes[] = {
        {"nothing", {}},
        {"one pixel in one row", {{100, 57}}},
        {"the first row's ends", {{0, 0}, {359, 0}}},
        {"the last row", {{0, 239}, {180, 239}, {359, 239}}},
        {"rows either side of a group", {{50, 1}, {51, 2}, {300, 3}}},
        {"stars far apart in one row", {{10, 120}, {200, 120}, {350, 120}}},
        {"a sprite", {}},
        {"every row", {}, true},
        {"a palette that changes every row", {}, false, true},
        {"nothing again", {}},
    };
    changes[6].pixels.clear();
    for (int y = 100; y < 128; ++y)
        for (int x = 20; x < 48; ++x) changes[6].pixels.push_back({x, y});
    struct Window {
        int out_w, out_h;
        ScaleMode mode;
    };
    for (const Window win :
         {Window{960, 720, ScaleMode::Sharp}, Window{1000, 700, ScaleMode::Sharp},
          Window{1920, 1080, ScaleMode::Sharp}, Window{300, 200, ScaleMode::Sharp},
          Window{1100, 740, ScaleMode::Integer}}) {
        SCOPED_TRACE(testing::Message() << win.out_w << "x" << win.out_h);
        const Layout l = layout_picture(win.out_w, win.out_h, kW, kH, win.mode);
        Scaler scaler;
        scaler.configure(kW, kH, l.dst.w, l.dst.h, l.prescale_x, l.prescale_y, l.linear);
        const int pitch = l.dst.w + 21, offset = 5;
        std::vector<std::uint32_t> window(static_cast<std::size_t>(pitch) * l.dst.h + offset,
                                          0xDEADBEEFu);
        Frame frames[2] = {base, base};
        Picture picture;
        Changes dirty;
        bool all = false;
        std::vector<Rect> rects;
        update_picture(nullptr, frames[0], picture, dirty, all);
        scaler.scale(picture.px.data(), window.data() + offset, pitch);
        int turn = 0;
        for (const Change& c : changes) {
            SCOPED_TRACE(c.what);
            const Frame& before = frames[turn & 1];
            Frame& now = frames[(turn + 1) & 1];
            now = before;
            for (auto [x, y] : c.pixels) now.idx[static_cast<std::size_t>(y) * kW + x] ^= 0x5A;
            if (c.rows_all)
                for (auto& i : now.idx) i = static_cast<std::uint8_t>(i + 1);
            if (c.palette)
                for (auto& p : now.palette) p ^= 0x00102030u;
            dirty.clear();
            all = false;
            update_picture(&before, now, picture, dirty, all);
            scaler.scale(picture.px.data(), window.data() + offset, pitch, all ? nullptr : &dirty,
                         &rects);
            ++turn;
            std::vector<std::uint32_t> whole(picture.px.size());
            for (std::size_t i = 0; i < whole.size(); ++i) whole[i] = now.palette[now.idx[i]];
            std::vector<std::uint32_t> fresh(static_cast<std::size_t>(l.dst.w) * l.dst.h);
            scaler.scale(whole.data(), fresh.data(), l.dst.w);
            std::size_t wrong = 0;
            for (int y = 0; y < l.dst.h; ++y)
                for (int x = 0; x < l.dst.w; ++x)
                    wrong += window[static_cast<std::size_t>(y) * pitch + x + offset] !=
                             fresh[static_cast<std::size_t>(y) * l.dst.w + x];
            EXPECT_EQ(wrong, 0u);
            // Nothing outside the picture's pixels is written.
            std::size_t outside = 0;
            for (int y = 0; y < l.dst.h; ++y)
                for (int x = l.dst.w; x < pitch; ++x)
                    outside +=
                        window[static_cast<std::size_t>(y) * pitch + x + offset] != 0xDEADBEEFu;
            for (int i = 0; i < offset; ++i)
                outside += window[static_cast<std::size_t>(i)] != 0xDEADBEEFu;
            EXPECT_EQ(outside, 0u);
            EXPECT_EQ(rects.empty(), c.pixels.empty() && !c.rows_all && !c.palette);
        }
    }
}

// The blocks of a row, found between runs and marks: runs come back as they were marked, joined
// where they touch, cut at the row's end.
TEST(Changes, RunsOfMarkedBlocks) {
    struct Case {
        int w;
        std::vector<std::pair<int, int>> marks, runs;
    } cases[] = {
        {16, {}, {}},
        {16, {{3, 3}}, {{0, 7}}},
        {20, {{17, 19}}, {{16, 19}}},
        {24, {{0, 0}, {23, 23}}, {{0, 7}, {16, 23}}},
        {24, {{7, 8}}, {{0, 15}}},
        {720, {{500, 520}, {511, 700}, {710, 719}}, {{496, 719}}},
        {720, {{0, 719}}, {{0, 719}}},
        {1030, {{505, 520}, {1020, 1029}}, {{504, 527}, {1016, 1029}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " wide, " << c.marks.size() << " marks");
        Changes ch;
        ch.reset(c.w, 2);
        for (auto [x0, x1] : c.marks) ch.mark(1, x0, x1);
        std::vector<std::pair<int, int>> got, row0;
        Changes::runs(ch.row(1), ch.words(), c.w, [&](int x0, int x1) { got.push_back({x0, x1}); });
        Changes::runs(ch.row(0), ch.words(), c.w, [&](int x0, int x1) {
            row0.push_back({x0, x1});
        });
        EXPECT_EQ(got, c.runs);
        EXPECT_TRUE(row0.empty());
        EXPECT_EQ(ch.any(), !c.marks.empty());
    }
}

// The window's picture follows the frames it is handed, converting only what changed: after
// every step it is the whole frame through its palette (or the text screen's pixels), and the
// changed blocks are exactly those that changed since they were cleared, or all of the picture
// where the frame before says nothing (the first, another size, kind or palette).
TEST(WindowPicture, OnlyWhatChangedAndAlwaysTheWholeFrame) {
    constexpr int kW = 28, kH = 4;  // three whole blocks a row and a part one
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
    star.idx[2 * kW + 17] = 9;
    star.idx[2 * kW + 27] = 9;
    Frame text;
    text.resize(kW, kH, false);
    std::fill(text.px.begin(), text.px.end(), 0xFFAA0000u);
    Frame text2 = text;
    text2.px[3 * kW + 9] = 0xFF00AA00u;
    Frame wider;
    wider.resize(kW + 4, kH, true);

    struct Step {
        const char* what;
        const Frame* before;
        const Frame* now;
        bool changed;             // update_picture's answer
        bool all;                 // dirty_all afterwards
        int row;                  // the one row with changed blocks (-1: none), when not all
        std::vector<int> blocks;  // ... and its changed blocks
    } steps[] = {
        {"the first frame", nullptr, &page, true, true, -1, {}},
        {"the same again", &page, &page, false, false, -1, {}},
        {"a changed row", &page, &star, true, false, 2, {0, 2, 3}},
        {"and back", &star, &page, true, false, 2, {0, 2, 3}},
        {"another palette", &page, &dimmer, true, true, -1, {}},
        {"the text screen", &dimmer, &text, true, true, -1, {}},
        {"a text pixel", &text, &text2, true, false, 3, {1}},
        {"another size", &text2, &wider, true, true, -1, {}},
    };
    Picture pic;
    Changes dirty;
    bool all = false;
    for (const Step& s : steps) {
        all = false;
        dirty.clear();
        EXPECT_EQ(update_picture(s.before, *s.now, pic, dirty, all), s.changed) << s.what;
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
            for (int b = 0; b * Changes::kBlock < kW; ++b) {
                const bool want =
                    y == s.row && std::find(s.blocks.begin(), s.blocks.end(), b) != s.blocks.end();
                EXPECT_EQ(dirty.marked(y, b * Changes::kBlock), want)
                    << s.what << ": row " << y << ", block " << b;
            }
        }
    }
    // Changes gather until they are cleared: two frames, each with a pixel of its own.
    Frame left = indexed(1), right = indexed(1);
    left.idx[kW + 1] = 3;
    right.idx[kW + 1] = 3;
    right.idx[kW + 20] = 3;
    update_picture(nullptr, page, pic, dirty, all);
    dirty.clear();
    all = false;
    update_picture(&page, left, pic, dirty, all);
    update_picture(&left, right, pic, dirty, all);
    EXPECT_FALSE(all);
    EXPECT_TRUE(dirty.marked(1, 1));
    EXPECT_FALSE(dirty.marked(1, 8));
    EXPECT_TRUE(dirty.marked(1, 20));
}

TEST(Scaler, RgbBytes) {
    const std::vector<std::uint32_t> px = {rgb(1, 2, 3), rgb(250, 128, 0)};
    std::vector<std::uint8_t> out;
    screen::argb_to_rgb(px.data(), px.size(), out);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 2, 3, 250, 128, 0}));
}

}  // namespace
