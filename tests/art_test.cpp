// SPDX-License-Identifier: MIT
// The game's own art: the staged libraries are what the sources say, every cell draws as its
// source shows it, and each library has the cells and sizes the game relies on.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/harness.hpp"
#include "video/sprite.hpp"
#include "video/vgamodex.hpp"
#include "wad/library.hpp"
#include "wad/source.hpp"

namespace {

struct ArtCase {
    const char* name;
    int cells;
    int min_w, max_w, min_h, max_h;
};

// What the objects draw from each library: the cell count and the size the game's placement
// steps and hit boxes are made for.
constexpr ArtCase kArt[] = {
    {"SPSHIP", 9, 28, 28, 20, 20},   {"ALIENS", 5, 28, 28, 28, 28},
    {"SPBULL", 17, 3, 10, 3, 10},    {"SPEXPL", 14, 16, 24, 16, 24},
    {"SPBONUS", 14, 12, 20, 12, 20}, {"SPSCENAR", 6, 16, 64, 16, 32},
    {"SCORE", 12, 4, 7, 5, 12},      {"BACK", 1, 32, 32, 32, 32},
    {"SPPOWER", 3, 3, 5, 4, 12},
};

wad::Library read_source(const std::string& name) {
    std::ifstream f(std::filesystem::path(DOWNFIRE_ASSETS_DIR) / (name + ".txt"));
    std::stringstream text;
    text << f.rdbuf();
    wad::Library lib;
    std::string error;
    EXPECT_TRUE(wad::parse_source(text.str(), lib, error)) << name << ": " << error;
    return lib;
}

class Art : public ::testing::TestWithParam<ArtCase> {};

TEST_P(Art, TheStagedLibraryDrawsEveryCellAsItsSourceShows) {
    const ArtCase c = GetParam();
    const wad::Library lib = read_source(c.name);
    ASSERT_EQ(lib.sets.size(), 1u);
    const wad::Set& set = lib.sets[0];
    ASSERT_EQ(static_cast<int>(set.cells.size()), c.cells);
    EXPECT_GE(set.width, c.min_w);
    EXPECT_LE(set.width, c.max_w);
    EXPECT_GE(set.height, c.min_h);
    EXPECT_LE(set.height, c.max_h);

    test::Harness h;
    EXPECT_EQ(h.read_file(std::string(c.name) + ".WAD"), wad::encode(lib));
    auto& m = h.m();
    ModeX(360, 240);
    TSprite s{};
    s.Load((std::string(c.name) + ".WAD").c_str(), 1);
    ASSERT_EQ(s.Head.Cells, c.cells);
    constexpr int kX = 100, kY = 60;
    std::vector<std::uint8_t> shown;
    for (int cell = 1; cell <= c.cells; ++cell) {
        SCOPED_TRACE(cell);
        Fill(0);
        s.Current = static_cast<Word>(cell);
        s.GotoXY(kX, kY);
        s.Draw();
        m.idle();  // the next retrace shows page 0
        shown = m.screen().pixels;
        const auto& px = set.cells[cell - 1];
        int drawn = 0;
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 360; ++x) {
                const int cx = x - kX, cy = y - kY;
                const bool inside = cx >= 0 && cx < set.width && cy >= 0 && cy < set.height;
                const std::uint8_t want = inside ? px[cx * set.height + cy] : 0;
                ASSERT_EQ(shown[y * 360 + x], want) << x << "," << y;
                drawn += want != 0;
            }
        // Only cells the game never draws may be empty.
        const bool may_be_empty =
            (std::string(c.name) == "SPBULL" && (cell == 7 || (cell >= 12 && cell <= 16))) ||
            (std::string(c.name) == "SPSCENAR" && (cell == 2 || cell == 3));
        if (!may_be_empty) {
            EXPECT_GT(drawn, 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Libraries, Art, ::testing::ValuesIn(kArt),
                         [](const ::testing::TestParamInfo<ArtCase>& p) {
                             return std::string(p.param.name);
                         });

}  // namespace
