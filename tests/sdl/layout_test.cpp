// SPDX-License-Identifier: MIT
#include "frontend/common/layout.hpp"

#include <gtest/gtest.h>

namespace {

using frontend::aspect_area;
using frontend::initial_window_size;
using frontend::Layout;
using frontend::layout_picture;
using frontend::Rect;
using frontend::ScaleMode;
using frontend::Size;

// The area is cut to 4:3 by whichever side runs out first, and fractions are dropped. For 1000x700
// the height decides: 700 * 4 / 3 gives 933 wide, and (1000 - 933) / 2 puts it at x = 33.
TEST(Layout, AspectAreaIsTheLargestCentred4to3) {
    struct Case {
        int w, h;
        Rect area;
    };
    const Case cases[] = {
        {960, 720, {0, 0, 960, 720}},
        {1920, 1080, {240, 0, 1440, 1080}},
        {1280, 1024, {0, 32, 1280, 960}},
        {1000, 700, {33, 0, 933, 700}},
        {641, 480, {0, 0, 640, 480}},
        {100, 1000, {0, 462, 100, 75}},
        {0, 0, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(aspect_area(c.w, c.h), c.area) << c.w << "x" << c.h;
}

struct LayoutCase {
    int out_w, out_h, src_w, src_h;
    // Integer mode picks the multiples by shape as well as by fit. In 960x720, 2x3 would fit but
    // make a 720x720 square, so 2x2 (720x480, 3:2) is expected as nearer to 4:3.
    ScaleMode mode;
    // Zero sets no limit. With 1024, a 2880x2160 area cannot have its 8 by 9 prescale: 360 * 3 and
    // 240 * 5 are both past 1024, so the factors stop at 2 and 4.
    int max_texture;
    // The origin may be negative: a 360x240 picture is never shrunk in integer mode, so in a
    // 300x200 window it starts at (-30, -20) and loses its edges evenly.
    Rect dst;
    int px, py;
    // False only where the prescaled picture already has exactly the size of dst, so no second
    // scaling step is left.
    bool linear;
};

TEST(Layout, PictureInTheWindowForWindowSizes) {
    constexpr auto S = ScaleMode::Sharp;
    constexpr auto I = ScaleMode::Integer;
    const LayoutCase cases[] = {
        // Sharp: a prescale of whole multiples at least the area's size, then linear.
        {960, 720, 360, 240, S, 0, {0, 0, 960, 720}, 3, 3, true},
        {1440, 1080, 360, 240, S, 0, {0, 0, 1440, 1080}, 4, 5, true},
        {1920, 1080, 360, 240, S, 0, {240, 0, 1440, 1080}, 4, 5, true},
        {720, 480, 360, 240, S, 0, {40, 0, 640, 480}, 2, 2, true},
        {320, 240, 360, 240, S, 0, {0, 0, 320, 240}, 1, 1, true},
        {3840, 2160, 360, 240, S, 1024, {480, 0, 2880, 2160}, 2, 4, true},
        {2880, 2160, 360, 240, S, 0, {0, 0, 2880, 2160}, 8, 9, false},  // 8:9 pixels exactly
        {960, 720, 720, 400, S, 0, {0, 0, 960, 720}, 2, 2, true},       // the text screen
        // Integer: whole multiples near 4:3, centred.
        {960, 720, 360, 240, I, 0, {120, 120, 720, 480}, 2, 2, false},
        {1920, 1080, 360, 240, I, 0, {240, 60, 1440, 960}, 4, 4, false},
        {1440, 1200, 360, 240, I, 0, {0, 0, 1440, 1200}, 4, 5, false},
        {300, 200, 360, 240, I, 0, {-30, -20, 360, 240}, 1, 1, false},
        {960, 720, 720, 400, I, 0, {120, 160, 720, 400}, 1, 1, false},
        {1920, 1080, 720, 400, I, 0, {240, 140, 1440, 800}, 2, 2, false},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.out_w << "x" << c.out_h << " from " << c.src_w << "x"
                                        << c.src_h << (c.mode == I ? " integer" : " sharp"));
        const Layout l = layout_picture(c.out_w, c.out_h, c.src_w, c.src_h, c.mode, c.max_texture);
        EXPECT_EQ(l.dst, c.dst);
        EXPECT_EQ(l.prescale_x, c.px);
        EXPECT_EQ(l.prescale_y, c.py);
        EXPECT_EQ(l.linear, c.linear);
    }
}

TEST(Layout, NothingToShowInAnEmptyWindow) {
    const Layout l = layout_picture(0, 600, 360, 240, ScaleMode::Sharp);
    EXPECT_EQ(l.dst, Rect{});
}

// The size starts from 960x720 times the display scale and is held to nine tenths of the usable
// desktop: 1024x768 gives 921x691. It does not go below 320x240, even on a smaller desktop, and a
// desktop reported as 0x0 sets no limit.
TEST(Layout, FirstWindowSizeFitsTheDesktop) {
    struct Case {
        int usable_w, usable_h;
        double scale;
        Size size;
    };
    const Case cases[] = {
        {1920, 1080, 1, {960, 720}}, {1024, 768, 1, {921, 691}}, {3840, 2160, 2, {1920, 1440}},
        {800, 600, 1, {720, 540}},   {300, 200, 1, {320, 240}},  {0, 0, 1, {960, 720}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(initial_window_size(c.usable_w, c.usable_h, c.scale), c.size)
            << c.usable_w << "x" << c.usable_h;
}

}  // namespace
