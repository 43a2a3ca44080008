// The finished screen and its one conversion to pixels: the DAC's colours, the page and geometry
// the registers give as the display shows it at each retrace, and the text screen in 9x16 cells.
#include "screen/pixels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "pc/font8x16.hpp"
#include "pc/machine.hpp"
#include "sdl/reference.hpp"
#include "support/null_host.hpp"

namespace {

using screen::argb;

std::uint32_t rgb(int r, int g, int b) {
    return argb(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                static_cast<std::uint8_t>(b));
}

// ---------------------------------------------------------------- DAC

TEST(Dac, SixBitsToEightRoundExactly) {
    test::NullHost host;
    pc::Machine m(host);
    m.bios_set_mode(0x13);
    m.out8(0x3C8, 0);
    for (int i = 0; i < 64; ++i) {
        m.out8(0x3C9, static_cast<std::uint8_t>(i));
        m.out8(0x3C9, static_cast<std::uint8_t>(63 - i));
        m.out8(0x3C9, 0);
    }
    screen::Palette32 pal;
    screen::palette(m.screen(), pal);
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
TEST(Pixels, RgbAndRgbaBytesKeepTheChannelsInOrder) {
    const std::uint32_t px[] = {0xFF123456u, 0xFF000000u, 0xFFFFFFFFu, 0x00ABCDEFu};
    std::vector<std::uint8_t> rgb;
    screen::argb_to_rgb(px, 4, rgb);
    EXPECT_EQ(rgb, (std::vector<std::uint8_t>{0x12, 0x34, 0x56, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xAB,
                                              0xCD, 0xEF}));
    std::vector<std::uint32_t> rgba;
    screen::argb_to_rgba(px, 2, 2, rgba);
    std::vector<std::uint8_t> bytes(rgba.size() * 4);
    std::memcpy(bytes.data(), rgba.data(), bytes.size());
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x12, 0x34, 0x56, 0xFF, 0, 0, 0, 0xFF, 0xFF, 0xFF,
                                                0xFF, 0xFF, 0xAB, 0xCD, 0xEF, 0xFF}));
}

// The rows handed to the page are the ones whose bytes changed since the picture before.
TEST(Pixels, RgbaNamesTheRowsThatChanged) {
    std::vector<std::uint32_t> px(4 * 3, 0xFF000000u), rgba;
    auto span = screen::argb_to_rgba(px.data(), 4, 3, rgba);
    EXPECT_EQ(span.top, 0);
    EXPECT_EQ(span.bottom, 3);  // the first picture: every row
    span = screen::argb_to_rgba(px.data(), 4, 3, rgba);
    EXPECT_EQ(span.top, span.bottom);  // the same picture: none
    px[4 * 1 + 2] = 0xFF00FF00u;
    span = screen::argb_to_rgba(px.data(), 4, 3, rgba);
    EXPECT_EQ(span.top, 1);
    EXPECT_EQ(span.bottom, 2);
    px[4 * 2 + 3] = 0xFFFF0000u;
    px[2] = 0xFF0000FFu;
    span = screen::argb_to_rgba(px.data(), 4, 3, rgba);
    EXPECT_EQ(span.top, 0);
    EXPECT_EQ(span.bottom, 3);
}

TEST(Dac, StarGreysOfTheDefaultPalette) {
    test::NullHost host;
    pc::Machine m(host);
    m.bios_set_mode(0x13);
    screen::Palette32 pal;
    screen::palette(m.screen(), pal);
    EXPECT_EQ(pal[20], rgb(57, 57, 57));
    EXPECT_EQ(pal[24], rgb(113, 113, 113));
    EXPECT_EQ(pal[28], rgb(182, 182, 182));
}

TEST(Dac, TextColoursMatchTheReference) {
    LOAD_REFERENCE(lines, "text-colours.txt");
    test::NullHost host;
    pc::Machine m(host);
    m.bios_set_mode(0x13);
    m.bios_set_mode(0x03);  // the text mode's DAC again after a graphics mode
    const pc::Screen& s = m.screen();
    ASSERT_EQ(s.kind, pc::Screen::Kind::Text);
    int seen = 0;
    for (const std::string& line : lines) {
        std::istringstream in(line);
        int index = -1;
        std::string hex;  // RRGGBB
        ASSERT_TRUE(in >> index >> hex) << line;
        ASSERT_EQ(hex.size(), 6u) << line;
        const auto want = 0xFF000000u | std::stoul(hex, nullptr, 16);
        ASSERT_GE(index, 0);
        ASSERT_LT(index, 16);
        const auto i = static_cast<std::size_t>(index) * 3;
        EXPECT_EQ(argb(s.text_colours[i], s.text_colours[i + 1], s.text_colours[i + 2]), want)
            << line;
        ++seen;
    }
    EXPECT_EQ(seen, 16);
}

// ---------------------------------------------------------------- the displayed page

// Records what a window is handed at every retrace.
struct RecordingHost : pc::Host {
    const pc::Machine* machine = nullptr;  // the clock, to see when each retrace came
    std::vector<std::uint64_t> retraces;
    std::vector<pc::Nanos> at;
    std::vector<pc::Screen> screens;
    std::vector<std::vector<std::uint32_t>> pictures;
    void retrace(std::uint64_t n) override {
        retraces.push_back(n);
        if (machine) at.push_back(machine->now());
    }
    void present(const pc::Screen& s) override {
        screens.push_back(s);
        std::vector<std::uint32_t> px;
        screen::to_argb(s, px);
        pictures.push_back(std::move(px));
    }
    std::optional<std::string> read_line(pc::LineInput&) override { return std::nullopt; }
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

// The four planes filled with bytes from a small generator.
void random_planes(pc::Machine& m, std::uint32_t seed) {
    for (int p = 0; p < 4; ++p)
        for (int i = 0; i < 65536; ++i)
            m.vga().plane_mut(p)[i] =
                static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
}

// Geometry and refresh come from the registers; the picture is the page at the start address
// latched at the retrace, looked up in the DAC as it stands then.
TEST(DisplayedPage, ModeXFromTheRegisters) {
    RecordingHost host;
    pc::Machine m(host);
    host.machine = &m;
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
    ASSERT_GE(host.screens.size(), 3u);
    for (std::size_t i = 1; i < host.at.size(); ++i) {
        EXPECT_EQ(host.at[i] - host.at[i - 1], t.frame_ns);
        EXPECT_EQ(host.retraces[i], host.retraces[i - 1] + 1);
    }
    EXPECT_NEAR(static_cast<double>(t.frame_ns), 16.672e6, 2e3);

    const pc::Screen& s = host.screens.back();
    EXPECT_EQ(s.kind, pc::Screen::Kind::Graphics);
    EXPECT_EQ(s.width, 360);
    EXPECT_EQ(s.height, 240);
    EXPECT_NEAR(s.refresh_hz, 59.98, 0.005);
    EXPECT_EQ(s.retrace, host.retraces.back());
    const auto& px = host.pictures.back();
    EXPECT_EQ(px[2 * 360 + 5], rgb(182, 182, 182));
    EXPECT_EQ(px[239 * 360 + 359], rgb(113, 113, 113));
    EXPECT_EQ(px[0], rgb(0, 0, 0));
    EXPECT_EQ(s.pixel(5, 2), 28);
    // Every pixel is the one the CRTC scans out from the latched start address.
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 360; ++x) ASSERT_EQ(s.pixel(x, y), m.vga().pixel_at(21600, x, y));

    // A fade step shows at the next retrace; so does a new start address, and not before.
    m.out8(0x3C8, 28);
    for (int c = 0; c < 3; ++c) m.out8(0x3C9, 21);
    set_start(m, 0);
    EXPECT_EQ(host.pictures.back()[2 * 360 + 5], rgb(182, 182, 182));
    host.pictures.clear();
    m.advance_to(m.now() + t.frame_ns);
    ASSERT_FALSE(host.pictures.empty());
    EXPECT_EQ(host.pictures.back()[2 * 360 + 5], rgb(57, 57, 57));  // page 0's pixel
}

// A host that takes the pixels (as the window does) swaps a buffer of its own into the screen,
// stale and of any size: every screen it is handed is whole all the same.
TEST(DisplayedPage, AHostThatTakesThePixelsIsHandedWholePictures) {
    struct TakingHost : pc::Host {
        std::vector<std::vector<std::uint8_t>> taken;
        std::vector<std::uint8_t> spare = std::vector<std::uint8_t>(7, 0xEE);
        void take_screen(pc::Screen& s) override {
            s.pixels.swap(spare);
            taken.push_back(spare);
            spare.assign(taken.size() % 2 ? 100000 : 3, 0xEE);
        }
        std::optional<std::string> read_line(pc::LineInput&) override { return std::nullopt; }
    } host;
    pc::Machine m(host);
    mode_x(m);
    random_planes(m, 3);
    set_start(m, 21600);
    m.advance_to(m.now() + 4 * m.timing().frame_ns);
    ASSERT_GE(host.taken.size(), 3u);
    for (const auto& px : host.taken) {
        ASSERT_EQ(px.size(), 360u * 240u);
        std::size_t differ = 0;
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 360; ++x)
                differ +=
                    px[static_cast<std::size_t>(y * 360 + x)] != m.vga().pixel_at(21600, x, y);
        EXPECT_EQ(differ, 0u);
    }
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
    const pc::Screen& s = host.screens.back();
    ASSERT_EQ(s.pixels.size(), 64000u);
    // Chained: pixel i of the picture is byte i of the window.
    for (int i = 0; i < 64000; ++i)
        ASSERT_EQ(s.pixels[static_cast<std::size_t>(i)], i % 7 == 0 ? (i & 0xFF) : 0) << i;
    screen::Palette32 pal;
    screen::palette(s, pal);
    EXPECT_EQ(host.pictures.back()[7], pal[7]);
}

// A page near the end of the planes goes on at their start, as the CRTC's address counter wraps.
TEST(DisplayedPage, RowsWrapAt64K) {
    test::NullHost host;
    pc::Machine m(host);
    mode_x(m);
    for (int p = 0; p < 4; ++p) {
        std::uint8_t* plane = m.vga().plane_mut(p);
        plane[65535] = static_cast<std::uint8_t>(10 + p);
        plane[0] = static_cast<std::uint8_t>(20 + p);
        plane[89] = static_cast<std::uint8_t>(30 + p);
    }
    pc::Screen s;
    m.vga().build_graphics(s, 65535);
    ASSERT_EQ(s.width, 360);
    EXPECT_EQ((std::vector<std::uint8_t>(s.pixels.begin(), s.pixels.begin() + 8)),
              (std::vector<std::uint8_t>{10, 11, 12, 13, 20, 21, 22, 23}));
    EXPECT_EQ(s.pixel(0, 1), 30);  // row 1 starts at 65535 + 90, that is 89
    EXPECT_EQ(s.pixel(3, 1), 33);
    for (int x = 0; x < 360; ++x) EXPECT_EQ(s.pixel(x, 1), m.vga().pixel_at(65535, x, 1)) << x;
}

// The screen a host is handed holds the pixels the CRTC scans out (pixel_at), and turns into the
// same pixels whole or in parts: rows in one piece, rows across the end of the planes, and the
// chained mode, on planes of random bytes.
TEST(DisplayedPage, TheScreenIsThePixelsTheCrtcScansOut) {
    struct Case {
        const char* what;
        bool chained;
        std::uint16_t start;
    } cases[] = {
        {"mode X page", false, 21600},
        {"mode X rows across 64K", false, 65500},
        {"chained", true, 0},
        {"chained across 64K", true, 16380},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        test::NullHost host;
        pc::Machine m(host);
        if (k.chained) {
            m.bios_set_mode(0x13);
        } else {
            mode_x(m);
        }
        random_planes(m, 7);
        pc::Screen s;
        m.vga().build_graphics(s, k.start);
        ASSERT_EQ(s.pixels.size(), static_cast<std::size_t>(m.timing().width * m.timing().height));
        std::size_t differ = 0;
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x)
                differ += s.pixel(x, y) != m.vga().pixel_at(k.start, x, y);
        EXPECT_EQ(differ, 0u);
        // In pixels: the whole picture, and a part of a row on its own (as a window takes what
        // changed), agree with the colours.
        std::vector<std::uint32_t> px;
        screen::to_argb(s, px);
        screen::Palette32 pal;
        screen::palette(s, pal);
        differ = 0;
        for (std::size_t i = 0; i < px.size(); ++i) differ += px[i] != pal[s.pixels[i]];
        EXPECT_EQ(differ, 0u);
        std::vector<std::uint32_t> part(37);
        screen::indices_to_argb(s.pixels.data() + 5 * s.width + 3, part.size(), pal, part.data());
        for (std::size_t i = 0; i < part.size(); ++i)
            EXPECT_EQ(part[i], px[5 * static_cast<std::size_t>(s.width) + 3 + i]) << i;
    }
}

// ---------------------------------------------------------------- the text screen

struct TextScreen {
    pc::Screen s;
    std::uint8_t font[256][8] = {};
    std::vector<std::uint32_t> px;
    TextScreen() {
        s.kind = pc::Screen::Kind::Text;
        for (std::size_t i = 0; i < 16; ++i)
            s.text_colours[i * 3] = static_cast<std::uint8_t>(100 + i);
        for (std::size_t i = 0; i < s.cells.size(); i += 2) s.cells[i + 1] = 0x07;
        // A glyph with its corner pixels set, and one with its rightmost column set.
        font[static_cast<unsigned char>('A')][0] = 0x81;
        font[static_cast<unsigned char>('A')][7] = 0x81;
        font[0xC4][3] = 0xFF;
        font[0xB4][3] = 0xFF;
        s.glyphs = &font[0][0];
        s.glyph_rows = 8;
    }
    void put(int col, int row, std::uint8_t ch, std::uint8_t attr) {
        s.cells[static_cast<std::size_t>(row * 80 + col) * 2] = ch;
        s.cells[static_cast<std::size_t>(row * 80 + col) * 2 + 1] = attr;
    }
    // The red component, which holds the colour's number here.
    std::uint32_t at(int x, int y) const {
        return (px[static_cast<std::size_t>(y) * 720 + x] >> 16) & 0xFF;
    }
    void render() { screen::to_argb(s, px); }
};

TEST(TextScreen, NineBySixteenCellsWithDoubledRows) {
    TextScreen s;
    s.put(0, 0, 'A', 0x4F);   // white on red
    s.put(1, 0, 0xC4, 0x07);  // a line-drawing code: the ninth column repeats the eighth
    s.put(2, 0, 0xB4, 0x07);  // not one of them: the ninth column stays blank
    s.s.cursor_enabled = false;
    s.render();
    ASSERT_EQ(s.px.size(), 720u * 400u);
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
    s.s.cursor_col = 5;
    s.s.cursor_row = 24;
    s.render();
    const int cx = 5 * 9, cy = 24 * 16;
    EXPECT_EQ(s.at(cx, cy + 12), 101u);  // background
    EXPECT_EQ(s.at(cx, cy + 13), 115u);  // the cursor's scan lines in the foreground colour
    EXPECT_EQ(s.at(cx + 8, cy + 14), 115u);
    EXPECT_EQ(s.at(cx, cy + 15), 101u);
    EXPECT_EQ(s.at(3 * 9, 2 * 16), 114u);  // blinking, in its shown phase

    s.s.cursor_phase = false;
    s.s.blink_phase = false;
    s.render();
    EXPECT_EQ(s.at(cx, cy + 13), 101u);
    EXPECT_EQ(s.at(3 * 9, 2 * 16), 100u);  // in its hidden phase: the background
    // A cursor the CRTC turns off (Cursor Start bit 5) is never shown.
    s.s.cursor_phase = true;
    s.s.cursor_enabled = false;
    s.render();
    EXPECT_EQ(s.at(cx, cy + 13), 101u);
}

// The machine's text screen in pixels, as a VGA shows mode 3: the 8x16 font one glyph row a scan
// line, the ninth column carrying the line-drawing codes' lines on into the next cell and blank
// for every other code, the cursor an underline on the scan lines the CRTC gives, blinking cells
// in the screen's blink phase.
struct VgaText {
    test::NullHost host;
    pc::Machine m{host};
    std::vector<std::uint32_t> px;
    std::uint32_t colours[16] = {};

    void put(int col, int row, std::uint8_t ch, std::uint8_t attr) {
        m.text().store(static_cast<std::size_t>(row * 80 + col) * 2, ch);
        m.text().store(static_cast<std::size_t>(row * 80 + col) * 2 + 1, attr);
    }
    void render(bool cursor_phase = true, bool blink_phase = true) {
        const pc::Screen& s = m.text_screen({}, cursor_phase, blink_phase);
        for (std::size_t i = 0; i < 16; ++i)
            colours[i] =
                argb(s.text_colours[i * 3], s.text_colours[i * 3 + 1], s.text_colours[i * 3 + 2]);
        screen::to_argb(s, px);
    }
    std::uint32_t at(int x, int y) const { return px[static_cast<std::size_t>(y) * 720 + x]; }
    // The 9x16 dots of a cell as '#' (the colour `fg`), '.' (the colour `bg`) or '?'.
    std::vector<std::string> cell(int col, int row, int fg, int bg) const {
        std::vector<std::string> out;
        for (int y = 0; y < 16; ++y) {
            std::string line;
            for (int x = 0; x < 9; ++x) {
                const std::uint32_t p = at(col * 9 + x, row * 16 + y);
                line += p == colours[fg] ? '#' : p == colours[bg] ? '.' : '?';
            }
            out.push_back(line);
        }
        return out;
    }
};

// A glyph of the 8x16 font as 9x16 dots, its ninth column blank or a copy of the eighth.
std::vector<std::string> glyph_dots(int code, bool ninth_repeats) {
    std::vector<std::string> out;
    for (int y = 0; y < 16; ++y) {
        std::string line;
        for (int x = 0; x < 8; ++x) line += (pc::kFont8x16[code][y] >> (7 - x)) & 1 ? '#' : '.';
        line += ninth_repeats && (pc::kFont8x16[code][y] & 1) ? '#' : '.';
        out.push_back(line);
    }
    return out;
}

TEST(VgaTextScreen, EightBySixteenGlyphsInNineDotCells) {
    struct Case {
        std::uint8_t code;
        bool ninth_repeats;
        const char* what;
    };
    const Case cases[] = {
        {'A', false, "a letter"},
        {0x82, false, "e acute"},
        {0x81, false, "u diaeresis"},
        {'_', false, "the underscore: its eighth column is lit, the ninth stays blank"},
        {0xB1, false, "a shade below C0h: a gap between cells"},
        {0xC4, true, "a horizontal line runs through the ninth column"},
        {0xC5, true, "a cross runs through the ninth column"},
        {0xDB, true, "the full block fills all nine"},
        {0xDF, true, "the last line-drawing code"},
        {0xE0, false, "alpha, the first code past them"},
    };
    VgaText t;
    t.m.goto_xy(1, 25);  // the cursor away from the cells looked at
    int col = 0;
    for (const Case& k : cases) t.put(col++, 3, k.code, 0x1E);  // yellow on blue
    t.render();
    col = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(t.cell(col++, 3, 14, 1), glyph_dots(k.code, k.ninth_repeats));
    }
    // The fixture can tell the two ninth columns apart: each of these glyphs lights its eighth.
    for (int code : {int{'_'}, 0xB1, 0xC4, 0xC5, 0xDB, 0xDF}) {
        int eighth = 0;
        for (int y = 0; y < 16; ++y) eighth += pc::kFont8x16[code][y] & 1;
        EXPECT_GT(eighth, 0) << code;
    }
    // A row of C4h is one unbroken line across its cells.
    for (int c = 10; c < 13; ++c) t.put(c, 5, 0xC4, 0x07);
    t.render();
    int run = 0;
    for (int x = 90; x < 117; ++x) run += t.at(x, 5 * 16 + 7) == t.colours[7];
    EXPECT_EQ(run, 27);
}

TEST(VgaTextScreen, TheCursorUnderlinesItsCellAndBlinkingCellsFollowThePhase) {
    VgaText t;
    t.put(10, 4, 'A', 0x1E);  // yellow on blue, under the cursor
    t.put(20, 4, 'B', 0xCF);  // blinking white on red
    t.m.goto_xy(11, 5);       // the console's cursor (from 1) on the first cell
    std::vector<std::string> underlined = glyph_dots('A', false);
    underlined[13] = underlined[14] = "#########";  // mode 3's cursor: scan lines 13 and 14
    t.render(true, true);
    EXPECT_EQ(t.cell(10, 4, 14, 1), underlined);
    EXPECT_EQ(t.cell(20, 4, 15, 4), glyph_dots('B', false));
    // In the hidden halves: the letter without its underline, the blinking cell all background.
    t.render(false, false);
    EXPECT_EQ(t.cell(10, 4, 14, 1), glyph_dots('A', false));
    EXPECT_EQ(t.cell(20, 4, 15, 4), std::vector<std::string>(16, "........."));
    // The cursor's shape is the CRTC's Cursor Start and End: here a block on scan lines 4-9.
    t.m.out8(0x3D4, 0x0A);
    t.m.out8(0x3D5, 4);
    t.m.out8(0x3D4, 0x0B);
    t.m.out8(0x3D5, 9);
    t.render(true, true);
    std::vector<std::string> block = glyph_dots('A', false);
    for (int y = 4; y <= 9; ++y) block[static_cast<std::size_t>(y)] = "#########";
    EXPECT_EQ(t.cell(10, 4, 14, 1), block);
}

// The machine's text screen: its cells, the cursor shape from the CRTC, the console's cursor, and
// a line being typed echoed where the console will store it.
TEST(TextScreen, TheMachineEchoesATypedLineAsTheConsoleStoresIt) {
    test::NullHost host;
    pc::Machine m(host);
    m.goto_xy(79, 3);
    m.text_color(14);
    const pc::Screen& s = m.text_screen("ABC");
    EXPECT_EQ(s.cursor_top, 13);
    EXPECT_EQ(s.cursor_bottom, 14);
    EXPECT_TRUE(s.cursor_enabled);
    EXPECT_EQ(s.cursor_row, 3);  // run on into the next row after the 80th column
    EXPECT_EQ(s.cursor_col, 1);
    const std::array<std::uint8_t, 4000> echoed = s.cells;
    EXPECT_EQ(echoed[(2 * 80 + 78) * 2], 'A');
    EXPECT_EQ(echoed[(2 * 80 + 78) * 2 + 1], 0x0E);
    EXPECT_EQ(echoed[(3 * 80 + 0) * 2], 'C');
    // Text memory is untouched until the line is read; then it holds what the echo showed.
    EXPECT_EQ(m.text().byte((2 * 80 + 78) * 2), ' ');
    m.console().write_line("ABC", m.text());
    for (std::size_t i = 0; i < 4000; ++i) ASSERT_EQ(m.text().byte(i), echoed[i]) << i;
}

}  // namespace
