// SPDX-License-Identifier: MIT
// The screen layer, sprites, fades and the text-screen stack.
#include <gtest/gtest.h>

#include "game/game.hpp"
#include "support/harness.hpp"
#include "video/fade.hpp"
#include "video/pushpopw.hpp"
#include "video/sprite.hpp"
#include "video/vgamodex.hpp"

namespace {

using test::Harness;

// True when each of the four planes holds v in all MaxSize bytes of the page. MaxSize counts bytes
// per plane, so at 360 x 240 the 21600 offsets over four planes cover all 86400 pixels. ModeX must
// have run first, since it sets MaxSize and PageOfs.
bool page_all(Harness& h, int page, std::uint8_t v) {
    for (int p = 0; p < 4; ++p)
        for (int i = 0; i < MaxSize; ++i)
            if (h.m().vga().plane(p)[PageOfs[page] + i] != v) return false;
    return true;
}

TEST(ModeX, GeometryOfTheGameMode) {
    Harness h(false);
    // Map Mask 0x0F opens all four planes.
    Word_Out(0x3C4, 2, 0x0F);
    pc::M().vga().plane_mut(2)[5] = 9;  // something for the clear to remove
    ModeX(360, 240);
    EXPECT_EQ(Screen_Width, 360);
    EXPECT_EQ(Screen_Width2, 90);
    EXPECT_EQ(Screen_Height, 240);
    // One byte holds one pixel in each plane, so a row takes 360 / 4 = 90 bytes and a page 90 *
    // 240 = 21600.
    EXPECT_EQ(MaxSize, 21600);
    EXPECT_EQ(PageOfs[0], 0);
    EXPECT_EQ(PageOfs[1], 21600);
    EXPECT_EQ(PageOfs[2], 43200);
    // Three pages take 64800 of the 65536 bytes in a plane. A fourth would end at 86400, so entry
    // 3 points back to page 0.
    EXPECT_EQ(PageOfs[3], 0);
    EXPECT_EQ(YOfs[0], 0);
    EXPECT_EQ(YOfs[1], 90);
    EXPECT_EQ(YOfs[239], 21510);
    // YOfs has one entry past the last row: 240 * 90 is the size of a page.
    EXPECT_EQ(YOfs[240], 21600);
    EXPECT_TRUE(page_all(h, 0, 0));
    auto& m = h.m();
    EXPECT_EQ(m.vga().misc_output(), 0xE7);
    EXPECT_EQ(m.vga().seq(4), 0x06);
    EXPECT_EQ(m.vga().seq_index(), 2);  // the last Fill leaves the Map Mask selected
    const std::uint8_t expect[][2] = {
        {0x00, 0x6B}, {0x01, 0x59}, {0x02, 0x5A}, {0x03, 0x8E}, {0x04, 0x5E}, {0x05, 0x8A},
        {0x06, 0x0D}, {0x07, 0x3E}, {0x09, 0x41}, {0x10, 0xEA}, {0x11, 0xAC}, {0x12, 0xDF},
        {0x13, 0x2D}, {0x14, 0x00}, {0x15, 0xE7}, {0x16, 0x06}, {0x17, 0xE3}};
    // The index is cast to int because a uint8_t would be printed as a character.
    for (const auto& e : expect) EXPECT_EQ(m.vga().crtc(e[0]), e[1]) << std::hex << int(e[0]);
}

TEST(ModeX, OtherSizesFallBackTo320x200) {
    Harness h(false);
    ModeX(320, 200);
    EXPECT_EQ(Screen_Width, 320);
    EXPECT_EQ(Screen_Height, 200);
    // 320 / 4 * 200 = 16000 bytes per plane.
    EXPECT_EQ(MaxSize, 16000);
    EXPECT_EQ(PageOfs[1], 16000);
    EXPECT_EQ(PageOfs[2], 32000);
    EXPECT_EQ(h.m().vga().misc_output(), 0xE3);
    EXPECT_EQ(h.m().vga().crtc(0x00), 0x5F);  // the horizontal registers of mode 13h stay
    EXPECT_EQ(h.m().vga().crtc(0x06), 0xBF);
}

TEST(ModeX, FillBeforeModeXStoresNothingAndPagesWrap) {
    Harness h(false);
    const auto before = h.m().now();
    // No ModeX call precedes this Fill, so it must leave memory alone and take next to no machine
    // time.
    Fill(7);
    EXPECT_EQ(h.m().vga().plane(0)[0], 0);
    EXPECT_LT(h.m().now() - before, 2000);  // only the Map Mask write
    ModeX(360, 240);
    SetDrawPage(3);
    // Page number 3 wraps to 0 for drawing, and below for display too.
    EXPECT_EQ(Page, 0);
    SetVisualPage(3);
    EXPECT_EQ(h.m().vga().crtc_start(), 0);
    SetDrawPage(1);
    Fill(5);
    EXPECT_TRUE(page_all(h, 1, 5));
    // The neighbours of page 1 are checked as well, since a Fill with a wrong start or length
    // would spill into them.
    EXPECT_TRUE(page_all(h, 0, 0));
    EXPECT_TRUE(page_all(h, 2, 0));
}

TEST(ModeX, PointSelectsThePlaneAndOffset) {
    Harness h(false);
    ModeX(360, 240);
    SetDrawPage(1);
    std::vector<pc::Probes::PortWrite> log;
    h.m().probes.port_log = &log;
    // Column 5 lies in plane 5 % 4 = 1, so the mask is 1 << 1 = 2. The offset is 21600 for page 1,
    // plus 2 * 90 for the row, plus 5 / 4 = 1, which makes 21781.
    Point(5, 2, 7);
    // The probe points at a local vector, so it is detached before the checks and before the
    // vector goes out of scope.
    h.m().probes.port_log = nullptr;
    // Point writes the data port alone. It relies on the sequencer index still selecting the Map
    // Mask, as ModeX leaves it.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].port, 0x3C5);
    EXPECT_EQ(log[0].value, 0x02);
    EXPECT_EQ(h.m().vga().plane(1)[21781], 7);
    EXPECT_EQ(h.page_pixel(1, 5, 2), 7);
}

TEST(ModeX, VideoTopWritesLowThenHigh) {
    Harness h(false);
    std::vector<pc::Probes::PortWrite> log;
    h.m().probes.port_log = &log;
    VideoTop(0x5460);
    h.m().probes.port_log = nullptr;
    // Two index and data pairs: CRTC register 0x0D takes the low byte 0x60, then 0x0C the high
    // byte 0x54.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].value, 0x0D);
    EXPECT_EQ(log[1].value, 0x60);
    EXPECT_EQ(log[2].value, 0x0C);
    EXPECT_EQ(log[3].value, 0x54);
}

TEST(ModeX, BlitStringStartsEightPixelsRightAndHonoursTransparency) {
    Harness h(false);
    ModeX(360, 240);
    Fill(3);
    Blit_String(10, 20, "", 15, false);
    EXPECT_TRUE(page_all(h, 0, 3));
    Blit_String(10, 20, "A", 15, true);
    int lit = 0, kept = 0;
    // The glyph cell starts at column 10 + 8 = 18 and covers columns 18 to 25.
    for (int y = 20; y < 28; ++y)
        for (int x = 18; x < 26; ++x) {
            // Bit 7 of a font row is the leftmost pixel, so column 18 tests 0x80 and column 25
            // tests 0x01.
            const bool bit = (pc::Machine::font_row('A', y - 20) & (0x80 >> (x - 18))) != 0;
            const auto p = h.page_pixel(0, x, y);
            if (bit) lit += p == 15;
            if (!bit) kept += p == 3;
        }
    int bits = 0;
    for (int r = 0; r < 8; ++r) bits += __builtin_popcount(pc::Machine::font_row('A', r));
    // A blank glyph would let the two counts below pass without proving that anything was drawn.
    EXPECT_GT(bits, 0);
    EXPECT_EQ(lit, bits);
    // With transparency on, the clear bits of the 8 x 8 cell must keep the fill colour 3.
    EXPECT_EQ(kept, 64 - bits);
    EXPECT_EQ(h.page_pixel(0, 17, 20), 3);  // nothing left of the first cell
    // Without transparency the clear bits are painted too, so no pixel of the cell may still be 3.
    Blit_String(10, 20, "A", 15, false);
    for (int y = 20; y < 28; ++y)
        for (int x = 18; x < 26; ++x) EXPECT_NE(h.page_pixel(0, x, y), 3);
    // Codes beyond the ROM font draw nothing.
    Fill(3);
    Blit_String(10, 20, String255("\xC4\xFF"), 15, false);
    EXPECT_TRUE(page_all(h, 0, 3));
}

// A library of one set: w x h cells whose pixel (c, r) is base + cell * 16 + c + r, never 0.
std::vector<std::uint8_t> make_library(int w, int h, int cells, bool zero = false) {
    // The set header is five bytes: width and height with the low byte first, then the number of
    // cells in one byte.
    std::vector<std::uint8_t> b = {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8),
                                   static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(h >> 8),
                                   static_cast<std::uint8_t>(cells)};
    // Pixels go out column by column, with y innermost. The remainder plus 1 stays within 1 to
    // 250, because a 0 would be transparent and could not be told from an unwritten pixel.
    for (int c = 1; c <= cells; ++c)
        for (int x = 0; x < w; ++x)
            for (int y = 0; y < h; ++y)
                b.push_back(zero ? std::uint8_t{0}
                                 : static_cast<std::uint8_t>(1 + (c * 16 + x + y) % 250));
    return b;
}

// One placement of a 28 x 20 cell. Show and the written rectangle are given separately because a
// sprite can count as shown and still write nothing.
struct ClipCase {
    int x, y;
    bool show;
    int x1, x2, y1, y2;  // pixels written: columns x1..x2, rows y1..y2 (none if x1 > x2)
};

class SpriteClip : public ::testing::TestWithParam<ClipCase> {};

TEST_P(SpriteClip, WritesExactlyTheVisiblePart) {
    const ClipCase c = GetParam();
    Harness h(false);
    ModeX(360, 240);
    h.write_file("T.WAD", make_library(28, 20, 1));
    // The sprite is loaded before it is placed because GotoXY clips by the size of the loaded
    // cells. Current is 1 because cells are numbered from 1.
    TSprite s{};
    s.Load("T.WAD", 1);
    s.Current = 1;
    s.GotoXY(c.x, c.y);
    EXPECT_EQ(s.Show, c.show);
    s.Draw();
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 360; ++x) {
            const bool inside = x >= c.x1 && x <= c.x2 && y >= c.y1 && y <= c.y2;
            const auto p = h.page_pixel(0, x, y);
            if (inside) {
                // The expected value follows the position inside the cell, so a clipped sprite
                // must also start at the right source pixel. At x = -24 screen column 0 shows cell
                // column 24, and its top pixel is 1 + 16 + 24 = 41.
                ASSERT_EQ(p, 1 + (16 + (x - c.x) + (y - c.y)) % 250) << x << "," << y;
            } else {
                ASSERT_EQ(p, 0) << x << "," << y;
            }
        }
}

// At the left and top edges four columns or rows must remain: x = -24 leaves 28 - 24 = 4 and is
// shown, x = -25 leaves 3 and is not. At the right and bottom, 360 and 240 still count as shown
// although they are already outside the screen.
INSTANTIATE_TEST_SUITE_P(
    Edges, SpriteClip,
    ::testing::Values(ClipCase{100, 50, true, 100, 127, 50, 69},
                      ClipCase{-24, 50, true, 0, 3, 50, 69},  // last column reaches column 3
                      ClipCase{-25, 50, false, 1, 0, 1, 0},   // not shown at all
                      ClipCase{350, 50, true, 350, 359, 50, 69},
                      ClipCase{100, 230, true, 100, 127, 230, 238},  // row 239 is never written
                      ClipCase{100, -5, true, 100, 127, 0, 14},
                      ClipCase{100, -17, false, 1, 0, 1, 0},
                      ClipCase{100, -16, true, 100, 127, 0, 3},
                      ClipCase{100, 239, true, 1, 0, 1, 0},  // shown, writes nothing
                      ClipCase{100, 240, true, 1, 0, 1, 0}, ClipCase{360, 50, true, 1, 0, 1, 0},
                      ClipCase{361, 50, false, 1, 0, 1, 0}));

TEST(Sprite, ClipFieldsAndAnOffScreenPlacementKeepsTheOldPosition) {
    Harness h(false);
    ModeX(360, 240);
    h.write_file("T.WAD", make_library(28, 20, 1));
    TSprite s{};
    s.Load("T.WAD", 1);
    s.GotoXY(350, 230);
    // XSch is the number of columns cut at the right: the cell would end at 350 + 27 = 377, which
    // is 18 past column 359. YSch is the same for rows: 230 + 19 = 249 is 11 past row 238.
    EXPECT_EQ(s.XSch, 18);
    EXPECT_EQ(s.YSch, 11);
    EXPECT_EQ(s.X2, 359);
    EXPECT_EQ(s.Y2, 238);
    s.GotoXY(-5, -5);
    // XSch2 and YSch2 count what is cut at the left and top.
    EXPECT_EQ(s.XSch2, 5);
    EXPECT_EQ(s.YSch2, 5);
    s.GotoXY(-100, 10);
    EXPECT_FALSE(s.Show);
    EXPECT_EQ(s.XPos, -5);
    // A refused placement changes neither coordinate, although y = 10 alone would have been
    // visible.
    EXPECT_EQ(s.YPos, -5);
}

TEST(Sprite, ColumnsWriteTheMapMaskOncePerColumnAndZeroIsTransparent) {
    Harness h(false);
    ModeX(360, 240);
    // A background of 200 makes a wrongly stored 0 visible.
    Fill(200);
    h.write_file("Z.WAD", make_library(8, 8, 1, true));
    TSprite s{};
    s.Load("Z.WAD", 1);
    s.Current = 1;
    s.GotoXY(10, 10);
    std::vector<pc::Probes::PortWrite> log;
    h.m().probes.port_log = &log;
    s.Draw();
    h.m().probes.port_log = nullptr;
    EXPECT_EQ(log.size(), 8u);
    // Column 10 lies in plane 2, so the masks run 4, 8, 1, 2 and then repeat. The mask is written
    // even for a column that is wholly transparent.
    for (std::size_t i = 0; i < log.size(); ++i) EXPECT_EQ(log[i].value, 1 << ((10 + i) % 4));
    EXPECT_TRUE(page_all(h, 0, 200));
}

TEST(Sprite, LoadFindsTheSetAndHandlesBadFiles) {
    Harness h(false);
    ModeX(360, 240);
    // The first set takes 5 + 2 * 16 = 37 bytes. Load has to skip all of them to find the header
    // of set 2.
    auto two = make_library(4, 4, 2);
    const auto second = make_library(3, 5, 1);
    two.insert(two.end(), second.begin(), second.end());
    h.write_file("TWO.WAD", two);

    TSprite s{};
    s.Load("TWO.WAD", 2);
    EXPECT_EQ(s.Head.X_Size, 3);
    EXPECT_EQ(s.Head.Cells, 1);
    TSprite z{};
    z.Load("TWO.WAD", 0);  // set 0 acts as set 1
    EXPECT_EQ(z.Head.X_Size, 4);
    EXPECT_EQ(z.Head.Cells, 2);
    TSprite none{};
    none.Load("TWO.WAD", 3);  // no such set: empty
    EXPECT_EQ(none.Head.Cells, 0);
    EXPECT_EQ(none.Cell[1], nullptr);
    TSprite missing{};
    // A value other than zero shows that a failed open leaves the sprite's fields alone.
    missing.Current = 4;
    missing.Load("NOPE.WAD", 1);  // silently nothing
    EXPECT_EQ(missing.Head.Cells, 0);
    EXPECT_EQ(missing.Current, 4);
    missing.GotoXY(10, 10);
    missing.Draw();
    // A cell the set does not hold draws nothing.
    z.Current = 3;
    z.GotoXY(10, 10);
    z.Draw();
    EXPECT_TRUE(page_all(h, 0, 0));

    // The file content, the exit code that Load must end with, and a piece of its message.
    struct Bad {
        std::vector<std::uint8_t> bytes;
        int code;
        const char* words;
    };
    auto truncated = make_library(4, 4, 2);
    // The file shrinks from 37 to 34 bytes, while cell 2 needs bytes 21 to 36.
    truncated.resize(truncated.size() - 3);
    const Bad bad[] = {
        {truncated, 100, "ends inside cell 2"},
        {make_library(1, 1, 26), 201, "26 cells"},
        {{0x00, 0x01, 0x00, 0x01, 0x01}, 203, "256x256"},
    };
    for (const Bad& b : bad) {
        h.write_file("BAD.WAD", b.bytes);
        TSprite t{};
        try {
            t.Load("BAD.WAD", 1);
            // Reached only when Load returns normally, which counts as a failure for these files.
            ADD_FAILURE() << b.words;
        } catch (const pc::ProgramEnd& e) {
            EXPECT_EQ(e.code, b.code);
            EXPECT_NE(e.message.find("BAD.WAD"), std::string::npos) << e.message;
            EXPECT_NE(e.message.find(b.words), std::string::npos) << e.message;
        }
    }
}

TEST(Sprite, ReadOnlyLibraryLoads) {
    Harness h(false);
    h.write_file("RO.WAD", make_library(2, 2, 1));
    // The file is left without write permission, so loading must not depend on write access.
    std::filesystem::permissions(h.dir() / "RO.WAD", std::filesystem::perms::owner_read);
    TSprite s{};
    s.Load("RO.WAD", 1);
    EXPECT_EQ(s.Head.Cells, 1);
}

TEST(Fade, IntensityScalesTheSavedPalette) {
    Harness h(false);
    h.m().bios_set_mode(0x13);
    SetInten(0);  // before any copy: black
    for (auto v : h.m().vga().dac()) ASSERT_EQ(v, 0);
    // Setting the mode again reloads the default palette that SetInten(0) has just blackened.
    h.m().bios_set_mode(0x13);
    const auto original = h.m().vga().dac();
    FadeGetOld();
    SetInten(63);
    EXPECT_EQ(h.m().vga().dac(), original);
    SetCol(1, 63, 1, 0);
    // SetInten scales the saved copy and not the live colours, so the changed colour 1 has to be
    // saved again before it can count.
    FadeGetOld();
    SetInten(32);
    EXPECT_EQ(h.m().vga().dac()[3], 32);
    EXPECT_EQ(h.m().vga().dac()[4], 0);
    SetInten(62);
    // Scaling cuts the fraction off: 1 * 62 / 63 gives 0, where rounding would give 1. Full
    // intensity 63 returns each value exactly.
    EXPECT_EQ(h.m().vga().dac()[4], 0);
}

TEST(Fade, FadeInLoadsSixtyFourSteps) {
    Harness h(false);
    h.m().bios_set_mode(0x13);
    FadeGetOld();
    std::vector<pc::Probes::PortWrite> log;
    h.m().probes.port_log = &log;
    const auto t0 = h.m().now();
    FadeIn(16);
    h.m().probes.port_log = nullptr;
    int index_writes = 0;
    for (const auto& w : log) index_writes += w.port == 0x3C8;
    // Each of the 64 steps selects all 256 colours one by one, with an index write for each.
    EXPECT_EQ(index_writes, 64 * 256);
    // The delay of 16 is kept in every step, which is 16'000'000 units of the machine clock.
    EXPECT_GE(h.m().now() - t0, 64 * 16'000'000LL);
    // Red of colour 15 is back at 63, so the last step reaches full intensity.
    EXPECT_EQ(h.m().vga().dac()[15 * 3], 63);
}

TEST(PushPopW, RestoresScreensInReverseOrder) {
    Harness h(false);
    auto& m = h.m();
    PopWindow();  // nothing saved: nothing happens
    m.text_store(0, 'A');
    m.goto_xy(5, 6);
    PushWindow();
    m.text_store(0, 'B');
    m.goto_xy(7, 8);
    PushWindow();
    // The mode set blanks the screen, so the text found after each pop can come only from the
    // saved copies.
    m.bios_set_mode(3);
    EXPECT_EQ(m.text().byte(0), ' ');
    PopWindow();
    EXPECT_EQ(m.text().byte(0), 'B');
    EXPECT_EQ(m.where_x(), 7);
    EXPECT_EQ(m.where_y(), 8);
    PopWindow();
    EXPECT_EQ(m.text().byte(0), 'A');
    EXPECT_EQ(m.where_x(), 5);
    EXPECT_EQ(m.where_y(), 6);
    // The stack pointer is null again once the last saved screen has been popped.
    EXPECT_EQ(pom, nullptr);
}

}  // namespace
