// SPDX-License-Identifier: MIT
#include "wad/source.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Uses EXPECT_TRUE because ASSERT_TRUE works only in a function returning void. After a failed
// parse the caller still gets a library, so a test that indexes into it should check the sizes
// first.
wad::Library parse_ok(const std::string& text) {
    wad::Library lib;
    std::string error;
    EXPECT_TRUE(wad::parse_source(text, lib, error)) << error;
    return lib;
}

TEST(WadSource, ReadsRowsTopFirstAndStoresThemColumnByColumn) {
    const wad::Library lib = parse_ok(
        "# a comment\n"
        "\n"
        "size 3 2   # two rows of three\n"
        "legend a 40\n"
        "  legend b 255 # indented, with a comment\n"
        "cell 1\n"
        "ab.\n"
        "..a  # the second row\n"
        "cell 2 empty\n"
        "legend a 7\r\n"
        "cell 3\r\n"
        "a..\r\n"
        "# comments may stand between rows\n"
        "\t...\n"
        "size 1 1\n"
        "cell 1\n"
        "b\n");
    // The lines below index into sets and cells, so a wrong count has to stop the test here.
    ASSERT_EQ(lib.sets.size(), 2u);
    const wad::Set& set = lib.sets[0];
    EXPECT_EQ(set.width, 3);
    EXPECT_EQ(set.height, 2);
    ASSERT_EQ(set.cells.size(), 3u);
    // With a = 40 and b = 255 the rows "ab." and "..a" give the columns (40, 0), (255, 0) and (0,
    // 40), stored one after the other.
    EXPECT_EQ(set.cells[0], (Bytes{40, 0, 255, 0, 0, 40}));
    // An empty cell is stored at full size, 3 x 2 zero bytes, not as an empty vector.
    EXPECT_EQ(set.cells[1], Bytes(6, 0));
    EXPECT_EQ(set.cells[2], (Bytes{7, 0, 0, 0, 0, 0}));  // 'a' redefined before cell 3
    // The legend outlives a 'size' line: b was set to 255 under the first set and still holds in
    // the second.
    EXPECT_EQ(lib.sets[1], (wad::Set{1, 1, {{255}}}));
}

TEST(WadSource, LegendLinesMayStandBetweenRows) {
    const wad::Library lib = parse_ok("size 1 2\nlegend a 1\ncell 1\na\nlegend a 2\na\n");
    // A legend line counts from where it stands: the first row keeps a = 1 although a is 2 by the
    // time the cell is complete.
    EXPECT_EQ(lib.sets[0].cells[0], (Bytes{1, 2}));
}

TEST(WadSource, RefusesMistakesNamingTheLine) {
    struct Case {
        const char* text;
        std::string error;
    };
    std::string cells26 = "size 1 1\n";
    for (int k = 1; k <= 26; ++k) cells26 += "cell " + std::to_string(k) + " empty\n";
    // Each error is a part of the expected message, so a case may leave out the tail. The size
    // limits are tried just past the edge: 256 x 256 is 65536 bytes, one too many for a cell,
    // while 255 x 257 is 65535 and allowed, so that the two cells, 131070 bytes, fail only because
    // another set follows them.
    const Case cases[] = {
        {"size 2 1\ncell 1\nax\n",
         "line 3: row 1 of cell 1 of set 1: 'a' at column 1 is not in the legend"},
        {"size 2 1\nlegend a 1\ncell 1\naxa\n",
         "line 4: row 1 of cell 1 of set 1 has 3 characters, not 2"},
        {"size 2 1\ncell 1\n.\n", "line 3: row 1 of cell 1 of set 1 has 1 characters, not 2"},
        {"size 1 2\ncell 1\n.\ncell 2 empty\n", "line 4: cell 1 of set 1 has only 1 of its 2 rows"},
        {"size 1 2\ncell 1\n.\nsize 1 1\n", "line 4: cell 1 of set 1 has only 1 of its 2 rows"},
        {"size 1 3\ncell 1\n.\n", "the source ends inside cell 1 of set 1 (1 of its 3 rows)"},
        {"size 1 1\ncell 1\n.\n.\n", "line 4: a row after the last row of cell 1 of set 1"},
        {"size 1 1\ncell 2 empty\n", "line 2: cell 2 where cell 1 of set 1 comes next"},
        {"size 1 1\ncell 1 empty\ncell 1 empty\n",
         "line 3: cell 1 where cell 2 of set 1 comes next"},
        {cells26.c_str(), "line 27: cell 26: a set holds at most 25 cells"},
        {"size 1 1\ncell one\n", "line 2: cell number 'one' is not a number"},
        {"size 1 1\ncell\n", "line 2: 'cell' needs its number"},
        {"size 1 1\ncell 1 full\n", "line 2: unexpected 'full' after 'cell K'"},
        {"cell 1 empty\n", "line 1: 'cell' before the first 'size W H'"},
        {"size 0 4\n", "line 1: size 0 x 4: width and height must be at least 1"},
        {"size 256 256\n", "line 1: size 256 x 256: a cell of 65536 bytes, at most 65535"},
        {"size x 4\n", "line 1: width 'x' is not a number from 1 to 65535"},
        {"size 4 70000\n", "line 1: height '70000' is not a number from 1 to 65535"},
        {"size 4\n", "line 1: 'size' needs a width and a height"},
        {"size 1 1 1\n", "line 1: unexpected '1' after 'size W H'"},
        {"legend . 3\n", "line 1: '.' always stands for 0 and cannot be redefined"},
        {"legend # 3\n", "line 1: legend character '#' is not allowed"},
        {"legend ab 3\n", "line 1: legend character 'ab' is not one character"},
        {"legend a 256\n", "line 1: palette index '256' is not a number from 0 to 255"},
        {"legend a -1\n", "line 1: palette index '-1' is not a number"},
        {"legend a\n", "line 1: 'legend' needs a character and a palette index"},
        {"\n# only comments\n", "the source holds no sprite set"},
        {"size 1 1\n\nsize 2 2\ncell 1 empty\n", "line 1: set 1 has no cells"},
        {"size 1 1\ncell 1 empty\nsize 2 2\n", "line 3: set 2 has no cells"},
        {"sise 1 1\n", "line 1: unknown word 'sise' (expected size, legend or cell)"},
        {"size 1 1\ncell 1 empty\nsise 1 1\n", "line 3: unknown word 'sise'"},
        // The loader skips a set with a 16-bit length: only the last set may reach 64 KiB.
        {"size 255 257\ncell 1 empty\ncell 2 empty\nsize 1 1\ncell 1 empty\n",
         "line 1: set 1 holds 131070 bytes of cells"},
    };
    for (const Case& c : cases) {
        wad::Library lib;
        // The library starts with contents of its own, so a parser that clears it or adds to it
        // before it finds the mistake is caught by the comparison with the copy.
        lib.sets.push_back({1, 1, {{99}}});
        const wad::Library before = lib;
        std::string error;
        EXPECT_FALSE(wad::parse_source(c.text, lib, error)) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << "\ngave: " << error;
        EXPECT_EQ(lib, before) << c.text;
    }
}

TEST(WadSource, FormatsAReadableSource) {
    wad::Library lib;
    // The bytes are columns, (40, 0), (0, 112), (40, 0), and come out as the rows "a.a" and ".b.".
    // The cell of six zeros has to be written in the short form 'cell 2 empty'.
    lib.sets.push_back({3, 2, {{40, 0, 0, 112, 40, 0}, Bytes(6, 0)}});
    EXPECT_EQ(wad::format_source(lib),
              "# Sprite library: 1 set.\n"
              "\n"
              "# Set 1\n"
              "size 3 2\n"
              "legend a 40\n"
              "legend b 112\n"
              "cell 1\n"
              "a.a\n"
              ".b.\n"
              "cell 2 empty\n");
}

// A cell whose pixel at column x, row y is f(x, y).
template <class F>
Bytes cell_of(int w, int h, F f) {
    Bytes cell;
    // The column loop is the outer one because cells are stored column by column; swapping the
    // loops would transpose every picture made here.
    for (int x = 0; x < w; ++x) {
        for (int y = 0; y < h; ++y) cell.push_back(static_cast<std::uint8_t>(f(x, y)));
    }
    return cell;
}

TEST(WadSource, FormattedSourcesReadBackTheSameLibrary) {
    std::uint32_t seed = 12345;
    // The seed is held by reference, so the copies of this lambda passed to cell_of go on with one
    // sequence and the two random cells differ. It starts from a fixed value, so each run tests
    // the same cells. The unsigned product wraps by definition, and the byte is taken from bits 16
    // to 23 because the low bits of such a generator repeat after a short period.
    auto random_byte = [&seed](int, int) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0xFF;
    };
    struct Case {
        const char* name;
        wad::Library lib;
    };
    // In the second case (x * 10 + y) % 90 takes 90 values, so the cells use colours 1 to 90 and
    // 100 to 189: each fits a legend of its own, both together do not. In the third, row y holds
    // the 16 colours from y * 16 up.
    const Case cases[] = {
        {"small sets and empty cells",
         {{{3, 2, {{40, 0, 0, 112, 40, 0}, Bytes(6, 0)}}, {1, 1, {{255}, {0}, {1}}}}}},
        // 200 colours in the set, fewer than 92 in each cell: a legend for each cell.
        {"many colours in a set",
         {{{10,
            10,
            {cell_of(10, 10, [](int x, int y) { return 1 + (x * 10 + y) % 90; }),
             cell_of(10, 10, [](int x, int y) { return 100 + (x * 10 + y) % 90; })}}}}},
        // Every colour in one cell, at most 16 in a row: a legend for each row.
        {"every colour in one cell",
         {{{16, 16, {cell_of(16, 16, [](int x, int y) { return y * 16 + x; })}}}}},
        {"random cells",
         {{{24, 17, {cell_of(24, 17, random_byte), cell_of(24, 17, random_byte)}}}}},
    };
    for (const Case& c : cases) {
        const std::string text = wad::format_source(c.lib);
        wad::Library back;
        std::string error;
        ASSERT_TRUE(wad::parse_source(text, back, error)) << c.name << ": " << error;
        // The libraries are compared, not the texts: the formatter is free to choose its letters
        // as long as the pixels come back.
        EXPECT_EQ(back, c.lib) << c.name;
    }
}

TEST(WadSource, FormatRefusesWhatASourceCannotHold) {
    wad::Library too_many;  // 93 different colours in one row
    // The colours run from 1 to 93, leaving out 0, which needs no legend character. Printable
    // ASCII without the space, '.' and '#' leaves 92 characters, and a legend can change only
    // between rows, so a row with one colour more cannot be written.
    too_many.sets.push_back({93, 1, {cell_of(93, 1, [](int x, int) { return x + 1; })}});
    EXPECT_THROW(wad::format_source(too_many), std::invalid_argument);
    wad::Library bad_cell;
    // A 2 x 2 cell needs four bytes and this one has three.
    bad_cell.sets.push_back({2, 2, {{1, 2, 3}}});
    EXPECT_THROW(wad::format_source(bad_cell), std::invalid_argument);
}

}  // namespace
