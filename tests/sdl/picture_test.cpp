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

#include "pc/machine.hpp"
#include "reference.hpp"

namespace {

using namespace frontend::sdl;

std::uint32_t rgb(int r, int g, int b) {
    return argb(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                static_cast<std::uint8_t>(b));
}

// ---------------------------------------------------------------- DAC

TEST(Dac, SixBitsToEightRoundExactly) {
    std::array<std::uint8_t, 768> dac{};
    for (int i = 0; i < 256; ++i) {
        dac[i * 3] = static_cast<std::uint8_t>(i & 63);
        dac[i * 3 + 1] = static_cast<std::uint8_t>(63 - (i & 63));
        dac[i * 3 + 2] = 0;
    }
    Palette32 pal;
    palette_from_dac(dac, pal);
    for (int v = 0; v < 64; ++v) {
        const auto want = static_cast<std::uint32_t>(std::lround(v * 255.0 / 63.0));
        EXPECT_EQ((pal[v] >> 16) & 0xFF, want) << v;
        EXPECT_EQ((pal[v] >> 8) & 0xFF, std::lround((63 - v) * 255.0 / 63.0)) << v;
        EXPECT_EQ(pal[v] >> 24, 0xFFu);
    }
    // Values where shifting the bits up would be one off.
    for (auto [v, want] : {std::pair{14, 57}, {21, 85}, {28, 113}, {42, 170}, {45, 182}, {63, 255}})
        EXPECT_EQ((pal[v] >> 16) & 0xFF, static_cast<std::uint32_t>(want)) << v;
}

// The stars' greys in the palette the mode switch loads.
TEST(Dac, StarGreysOfTheDefaultPalette) {
    Palette32 pal;
    palette_from_dac(pc::default_palette(), pal);
    EXPECT_EQ(pal[20], rgb(57, 57, 57));
    EXPECT_EQ(pal[24], rgb(113, 113, 113));
    EXPECT_EQ(pal[28], rgb(182, 182, 182));
}

struct NoHost : pc::Host {
    std::optional<std::string> read_line(pc::Machine&) override { return std::nullopt; }
};

TEST(Dac, TextColoursMatchTheReference) {
    LOAD_REFERENCE_OR_SKIP(lines, "text-mode-colours.txt");
    NoHost host;
    pc::Machine m(host);
    m.bios_set_mode(0x13);
    m.bios_set_mode(0x03);  // the text mode's DAC again after a graphics mode
    const auto colours = text_colours(m.dac());
    int seen = 0;
    for (const std::string& line : lines) {
        std::istringstream in(line);
        int index = -1;
        in >> index;
        const auto hash = line.find(") #") + 2;
        ASSERT_NE(hash, std::string::npos + 2) << line;
        const auto want = 0xFF000000u | std::stoul(line.substr(hash + 1, 6), nullptr, 16);
        ASSERT_GE(index, 0);
        ASSERT_LT(index, 16);
        EXPECT_EQ(colours[static_cast<std::size_t>(index)], want) << line;
        ++seen;
    }
    EXPECT_EQ(seen, 16);
}

// ---------------------------------------------------------------- the displayed page

// Records what a window would take at every retrace.
struct RecordingHost : pc::Host {
    std::vector<pc::Nanos> at;
    std::vector<std::vector<std::uint32_t>> pictures;
    std::vector<PageView> views;
    void retrace(pc::Machine& m) override {
        at.push_back(m.now());
        PageView v;
        ASSERT_TRUE(displayed_page(m, v));
        views.push_back(v);
        Palette32 pal;
        palette_from_dac(m.dac(), pal);
        std::vector<std::uint32_t> px(static_cast<std::size_t>(v.width) * v.height);
        convert_page(v, pal, px.data());
        pictures.push_back(std::move(px));
    }
    std::optional<std::string> read_line(pc::Machine&) override { return std::nullopt; }
};

void crtc(pc::Machine& m, std::initializer_list<std::pair<int, int>> regs) {
    for (auto [r, v] : regs) m.out16(0x3D4, static_cast<std::uint16_t>(v << 8 | r));
}

// The 360x240 planar mode, programmed the way the game does it.
void mode_x(pc::Machine& m) {
    m.bios_set_mode(0x13);
    m.out16(0x3C4, 0x0604);
    crtc(m, {{0x14, 0x00}, {0x17, 0xE3}, {0x11, 0x2C}});
    m.out8(0x3C2, 0xE7);
    crtc(m, {{0x00, 0x6B},
             {0x01, 0x59},
             {0x02, 0x5A},
             {0x03, 0x8E},
             {0x04, 0x5E},
             {0x05, 0x8A},
             {0x13, 0x2D},
             {0x11, 0x8E}});
    crtc(m, {{0x11, 0x2C},
             {0x06, 0x0D},
             {0x07, 0x3E},
             {0x10, 0xEA},
             {0x11, 0xAC},
             {0x12, 0xDF},
             {0x15, 0xE7},
             {0x16, 0x06}});
    m.out16(0x3C4, 0xFF02);
}

void point(pc::Machine& m, std::uint16_t page, int x, int y, std::uint8_t colour) {
    m.out8(0x3C5, static_cast<std::uint8_t>(1 << (x & 3)));
    m.store8(static_cast<std::uint16_t>(page + y * 90 + x / 4), colour);
}

void set_start(pc::Machine& m, std::uint16_t start) {
    crtc(m, {{0x0D, start & 0xFF}, {0x0C, start >> 8}});
}

// Geometry and refresh come from the registers; the picture is the page at the start address
// latched at the retrace, looked up in the DAC as it stands then.
TEST(DisplayedPage, ModeXFromTheRegisters) {
    RecordingHost host;
    pc::Machine m(host);
    mode_x(m);
    const pc::DisplayTiming& t = m.timing();
    EXPECT_EQ(t.width, 360);
    EXPECT_EQ(t.height, 240);
    EXPECT_EQ(t.row_pitch, 90);
    EXPECT_NEAR(t.refresh_hz, 59.98, 0.005);

    point(m, 21600, 5, 2, 28);  // on page 1
    point(m, 21600, 359, 239, 24);
    point(m, 0, 5, 2, 20);  // on page 0
    set_start(m, 21600);
    m.advance_to(m.now() + 3 * t.frame_ns);
    ASSERT_GE(host.at.size(), 3u);
    for (std::size_t i = 1; i < host.at.size(); ++i)
        EXPECT_EQ(host.at[i] - host.at[i - 1], t.frame_ns);
    EXPECT_NEAR(static_cast<double>(t.frame_ns), 16.672e6, 2e3);

    const PageView& v = host.views.back();
    EXPECT_EQ(v.start, 21600);
    EXPECT_EQ(v.width, 360);
    EXPECT_EQ(v.height, 240);
    EXPECT_FALSE(v.chain4);
    const auto& px = host.pictures.back();
    EXPECT_EQ(px[2 * 360 + 5], rgb(182, 182, 182));
    EXPECT_EQ(px[239 * 360 + 359], rgb(113, 113, 113));
    EXPECT_EQ(px[0], rgb(0, 0, 0));

    // A fade step shows at the next retrace; so does a new start address, and not before.
    m.out8(0x3C8, 28);
    for (int c = 0; c < 3; ++c) m.out8(0x3C9, 21);
    set_start(m, 0);
    host.pictures.clear();
    m.advance_to(m.now() + t.frame_ns);
    ASSERT_FALSE(host.pictures.empty());
    EXPECT_EQ(host.pictures.back()[2 * 360 + 5], rgb(57, 57, 57));  // page 0's pixel
    std::vector<std::uint8_t> indices;
    m.scanout(indices);
    Palette32 pal;
    palette_from_dac(m.dac(), pal);
    for (std::size_t i = 0; i < indices.size(); ++i)
        ASSERT_EQ(host.pictures.back()[i], pal[indices[i]]) << i;
}

TEST(DisplayedPage, Mode13hFromTheRegisters) {
    RecordingHost host;
    pc::Machine m(host);
    m.bios_set_mode(0x13);
    for (int i = 0; i < 64000; i += 7)
        m.store8(static_cast<std::uint16_t>(i), static_cast<std::uint8_t>(i));
    const pc::DisplayTiming& t = m.timing();
    EXPECT_EQ(t.width, 320);
    EXPECT_EQ(t.height, 200);
    EXPECT_NEAR(t.refresh_hz, 70.086, 0.005);
    m.advance_to(m.now() + 2 * t.frame_ns);
    ASSERT_FALSE(host.pictures.empty());
    EXPECT_TRUE(host.views.back().chain4);
    std::vector<std::uint8_t> indices;
    m.scanout(indices);
    Palette32 pal;
    palette_from_dac(m.dac(), pal);
    ASSERT_EQ(indices.size(), host.pictures.back().size());
    for (std::size_t i = 0; i < indices.size(); ++i)
        ASSERT_EQ(host.pictures.back()[i], pal[indices[i]]) << i;
    EXPECT_EQ(host.pictures.back()[7], pal[7]);
}

// A page near the end of the planes goes on at their start, as the CRTC's address counter wraps.
TEST(DisplayedPage, RowsWrapAt64K) {
    std::vector<std::uint8_t> planes[4];
    PageView v;
    for (int p = 0; p < 4; ++p) {
        planes[p].assign(65536, 0);
        planes[p][65535] = static_cast<std::uint8_t>(10 + p);
        planes[p][0] = static_cast<std::uint8_t>(20 + p);
        planes[p][89] = static_cast<std::uint8_t>(30 + p);
        v.planes[p] = planes[p].data();
    }
    v.start = 65535;
    v.width = 360;
    v.height = 2;
    v.row_pitch = 90;
    Palette32 pal;
    for (std::size_t i = 0; i < 256; ++i) pal[i] = static_cast<std::uint32_t>(i);
    std::vector<std::uint32_t> out(720);
    convert_page(v, pal, out.data());
    EXPECT_EQ((std::vector<std::uint32_t>(out.begin(), out.begin() + 8)),
              (std::vector<std::uint32_t>{10, 11, 12, 13, 20, 21, 22, 23}));
    EXPECT_EQ(out[360 + 0], 30u);  // row 1 starts at 65535 + 90, that is 89
    EXPECT_EQ(out[360 + 3], 33u);
}

// The indices the window is handed are the pixels convert_page makes, before the palette: for
// rows in one piece, rows across the end of the planes, widths that are not a multiple of 4 and
// the chained mode, on planes of random bytes.
TEST(DisplayedPage, IndicesAreThePixelsBeforeThePalette) {
    struct Case {
        const char* what;
        std::uint16_t start;
        int width, height, pitch;
        bool chain4;
    } cases[] = {
        {"mode X page", 21600, 360, 240, 90, false},
        {"rows across 64K", 65500, 360, 4, 90, false},
        {"width 358", 100, 358, 3, 90, false},
        {"chained", 0, 320, 200, 320, true},
        {"chained across 64K", 16380, 320, 4, 320, true},
    };
    std::uint32_t seed = 7;
    std::vector<std::uint8_t> planes[4];
    for (auto& p : planes) {
        p.resize(65536);
        for (auto& b : p)
            b = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    }
    Palette32 pal;
    for (std::size_t i = 0; i < 256; ++i)
        pal[i] = 0xFF000000u | static_cast<std::uint32_t>(i * 40503u);
    for (const Case& k : cases) {
        PageView v;
        for (int p = 0; p < 4; ++p) v.planes[p] = planes[p].data();
        v.start = k.start;
        v.width = k.width;
        v.height = k.height;
        v.row_pitch = k.pitch;
        v.chain4 = k.chain4;
        const std::size_t n = static_cast<std::size_t>(k.width) * k.height;
        std::vector<std::uint32_t> px(n);
        std::vector<std::uint8_t> idx(n);
        convert_page(v, pal, px.data());
        page_indices(v, idx.data());
        std::size_t differ = 0;
        for (std::size_t i = 0; i < n; ++i) differ += px[i] != pal[idx[i]];
        EXPECT_EQ(differ, 0u) << k.what;
    }
}

// ---------------------------------------------------------------- the text screen

struct TextScreen {
    std::array<std::uint8_t, 4000> cells{};
    std::uint8_t font[256][8] = {};
    std::array<std::uint32_t, 16> colours{};
    std::vector<std::uint32_t> px =
        std::vector<std::uint32_t>(TextView::kWidth * TextView::kHeight);
    TextView view;
    TextScreen() {
        for (std::size_t i = 0; i < 16; ++i) colours[i] = 100 + static_cast<std::uint32_t>(i);
        for (std::size_t i = 0; i < cells.size(); i += 2) cells[i + 1] = 0x07;
        // A glyph with its corner pixels set, and one with its rightmost column set.
        font['A'][0] = 0x81;
        font['A'][7] = 0x81;
        font[0xC4][3] = 0xFF;
        font[0xB4][3] = 0xFF;
        view.cells = cells.data();
        view.font = font;
    }
    void put(int col, int row, std::uint8_t ch, std::uint8_t attr) {
        cells[static_cast<std::size_t>(row * 80 + col) * 2] = ch;
        cells[static_cast<std::size_t>(row * 80 + col) * 2 + 1] = attr;
    }
    std::uint32_t at(int x, int y) const { return px[static_cast<std::size_t>(y) * 720 + x]; }
    void render() { render_text(view, colours, px.data()); }
};

TEST(TextScreen, NineBySixteenCellsWithDoubledRows) {
    TextScreen s;
    s.put(0, 0, 'A', 0x4F);   // white on red
    s.put(1, 0, 0xC4, 0x07);  // a line-drawing code: the ninth column repeats the eighth
    s.put(2, 0, 0xB4, 0x07);  // not one of them: the ninth column stays blank
    s.view.cursor_visible = false;
    s.render();
    const std::uint32_t white = 115, red = 104, grey = 107, black = 100;
    for (int y : {0, 1, 14, 15}) {  // glyph rows 0 and 7, each scanned twice
        EXPECT_EQ(s.at(0, y), white) << y;
        EXPECT_EQ(s.at(7, y), white) << y;
        EXPECT_EQ(s.at(1, y), red) << y;
        EXPECT_EQ(s.at(8, y), red) << y;  // the ninth column
    }
    EXPECT_EQ(s.at(0, 2), red);
    for (int x = 9; x < 18; ++x) {
        EXPECT_EQ(s.at(x, 6), grey) << x;
        EXPECT_EQ(s.at(x, 7), grey) << x;
        EXPECT_EQ(s.at(x, 8), black) << x;
    }
    EXPECT_EQ(s.at(25, 6), grey);
    EXPECT_EQ(s.at(26, 6), black);  // the ninth column of B4h
}

TEST(TextScreen, CursorAndBlinking) {
    TextScreen s;
    s.put(3, 2, 'A', 0x8E);   // blinking yellow on black
    s.put(5, 24, ' ', 0x1F);  // white on blue
    s.view.cursor_col = 5;
    s.view.cursor_row = 24;
    s.render();
    const int cx = 5 * 9, cy = 24 * 16;
    EXPECT_EQ(s.at(cx, cy + 12), 101u);  // background
    EXPECT_EQ(s.at(cx, cy + 13), 115u);  // the cursor's scan lines in the foreground colour
    EXPECT_EQ(s.at(cx + 8, cy + 14), 115u);
    EXPECT_EQ(s.at(cx, cy + 15), 101u);
    EXPECT_EQ(s.at(3 * 9, 2 * 16), 114u);  // blinking, in its shown phase

    s.view.cursor_visible = false;
    s.view.blink_visible = false;
    s.render();
    EXPECT_EQ(s.at(cx, cy + 13), 101u);
    EXPECT_EQ(s.at(3 * 9, 2 * 16), 100u);  // in its hidden phase: the background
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
    to_rgb(px.data(), px.size(), out);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 2, 3, 250, 128, 0}));
}

}  // namespace
