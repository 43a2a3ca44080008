// SPDX-License-Identifier: MIT
// The 8x16 text font: every code has a sensible glyph. Letters share their rows, accents sit above
// the letters they mark, the blocks fill what their names say, and the box-drawing glyphs reach
// the cell edges exactly where their Unicode names say they do, on the rows and columns that make
// neighbouring cells join up.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "pc/font8x16.hpp"
#include "support/harness.hpp"

namespace {

bool lit(int code, int x, int y) {
    return (pc::kFont8x16[code][y] >> (7 - x)) & 1;
}

int count(int code) {
    int n = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x) n += lit(code, x, y);
    return n;
}

bool row_blank(int code, int y) {
    return pc::kFont8x16[code][y] == 0;
}

int top_row(int code) {
    for (int y = 0; y < 16; ++y)
        if (!row_blank(code, y)) return y;
    return -1;
}

int bottom_row(int code) {
    for (int y = 15; y >= 0; --y)
        if (!row_blank(code, y)) return y;
    return -1;
}

TEST(Font8x16, OnlyTheBlankCodesAreEmpty) {
    for (int c = 0; c < 256; ++c) {
        const bool blank = c == 0x00 || c == 0x20 || c == 0xFF;
        EXPECT_EQ(count(c) == 0, blank) << std::hex << c;
    }
}

TEST(Font8x16, TextGlyphsLeaveTheirNeighboursAGap) {
    // Printable ASCII stays off the top two rows, the last row and column 7 (so that with the blank
    // ninth column two letters stand apart); only the underscore runs the full width.
    for (int c = 0x21; c < 0x7F; ++c) {
        SCOPED_TRACE(static_cast<char>(c));
        EXPECT_TRUE(row_blank(c, 0) && row_blank(c, 1) && row_blank(c, 15));
        if (c == '_') continue;
        for (int y = 0; y < 16; ++y) EXPECT_FALSE(lit(c, 7, y)) << y;
    }
}

TEST(Font8x16, LettersShareCapitalHeightXHeightBaselineAndDescenders) {
    struct Case {
        const char* letters;
        int top, bottom;
    };
    const Case cases[] = {
        {"ABCDEFGHIJKLMNOPRSTUVWXYZ", 2, 11},  // capitals (Q has its tail below)
        {"0123456789", 2, 11},
        {"bdfhklt", 2, 11},        // ascenders
        {"acemnorsuvwxz", 5, 11},  // x-height
        {"gpqy", 5, 14},           // descenders
    };
    for (const Case& k : cases)
        for (const char* p = k.letters; *p; ++p) {
            const int c = static_cast<unsigned char>(*p);
            EXPECT_EQ(top_row(c), k.top) << *p;
            EXPECT_EQ(bottom_row(c), k.bottom) << *p;
        }
    EXPECT_EQ(top_row('Q'), 2);
    EXPECT_GT(bottom_row('Q'), 11);
}

TEST(Font8x16, AccentedSmallLettersAreTheirLetterWithAMarkAbove) {
    // code, base letter: the rows from the x-height down are the base letter's (dotless for i),
    // and the accent stands in the rows above, clear of the letter.
    const std::pair<int, int> cases[] = {
        {0x81, 'u'}, {0x82, 'e'}, {0x83, 'a'}, {0x84, 'a'}, {0x85, 'a'}, {0x86, 'a'},
        {0x88, 'e'}, {0x89, 'e'}, {0x8A, 'e'}, {0x8B, 'i'}, {0x8C, 'i'}, {0x8D, 'i'},
        {0x93, 'o'}, {0x94, 'o'}, {0x95, 'o'}, {0x96, 'u'}, {0x97, 'u'}, {0x98, 'y'},
        {0xA0, 'a'}, {0xA1, 'i'}, {0xA2, 'o'}, {0xA3, 'u'}, {0xA4, 'n'},
    };
    for (const auto& [code, base] : cases) {
        SCOPED_TRACE(std::string(1, static_cast<char>(base)) + " at " + std::to_string(code));
        for (int y = 5; y < 16; ++y) EXPECT_EQ(pc::kFont8x16[code][y], pc::kFont8x16[base][y]) << y;
        EXPECT_FALSE(row_blank(code, 2) && row_blank(code, 3)) << "no accent";
        EXPECT_TRUE(row_blank(code, 4)) << "the accent touches the letter";
        if (base != 'i') {
            EXPECT_LT(top_row(code), top_row(base));
        }
    }
    // The cedillas hang below an unchanged c and C.
    for (const auto& [code, base] : {std::pair{0x87, int{'c'}}, std::pair{0x80, int{'C'}}}) {
        for (int y = 0; y < 12; ++y) EXPECT_EQ(pc::kFont8x16[code][y], pc::kFont8x16[base][y]);
        EXPECT_GT(bottom_row(code), 11);
    }
}

TEST(Font8x16, AccentedCapitalsCarryTheirMarkInTheTopRows) {
    for (int code : {0x8E, 0x8F, 0x90, 0x99, 0x9A, 0xA5}) {
        EXPECT_EQ(top_row(code), 0) << code;
        EXPECT_EQ(bottom_row(code), 11) << code;
    }
}

TEST(Font8x16, BlocksAndShadesFillWhatTheyName) {
    struct Block {
        int code, x0, x1, y0, y1;  // the lit rectangle; everything else is unlit
    };
    const Block blocks[] = {
        {0xDB, 0, 7, 0, 15}, {0xDC, 0, 7, 8, 15}, {0xDD, 0, 3, 0, 15},
        {0xDE, 4, 7, 0, 15}, {0xDF, 0, 7, 0, 7},
    };
    for (const Block& b : blocks)
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 8; ++x)
                EXPECT_EQ(lit(b.code, x, y), x >= b.x0 && x <= b.x1 && y >= b.y0 && y <= b.y1)
                    << std::hex << b.code << std::dec << " " << x << "," << y;
    // Light, medium and dark shades: a quarter, half and three quarters of the cell, lit in every
    // row so that a shaded area has no stripes.
    const int shades[] = {0xB0, 0xB1, 0xB2};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(count(shades[i]), 32 * (i + 1)) << shades[i];
        for (int y = 0; y < 16; ++y) EXPECT_FALSE(row_blank(shades[i], y));
    }
}

// The arms of a box-drawing character from its Unicode name: 0 none, 1 single, 2 double, in the
// order up, down, left, right. "BOX DRAWINGS VERTICAL SINGLE AND LEFT DOUBLE" gives {1, 1, 2, 0}.
std::array<int, 4> arms_from_name(const std::string& name) {
    std::istringstream words(name.substr(std::string("BOX DRAWINGS ").size()));
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    int all = 0;
    std::size_t i = 0;
    if (w[0] == "LIGHT") all = 1, i = 1;
    if (w[0] == "DOUBLE") all = 2, i = 1;
    std::array<int, 4> arms{};
    std::vector<int> pending;
    auto flush = [&](int weight) {
        for (int a : pending) arms[a] = weight;
        pending.clear();
    };
    for (; i < w.size(); ++i) {
        const std::string& s = w[i];
        if (s == "UP") pending.push_back(0);
        if (s == "DOWN") pending.push_back(1);
        if (s == "LEFT") pending.push_back(2);
        if (s == "RIGHT") pending.push_back(3);
        if (s == "VERTICAL") pending.insert(pending.end(), {0, 1});
        if (s == "HORIZONTAL") pending.insert(pending.end(), {2, 3});
        if (s == "SINGLE") flush(1);
        if (s == "DOUBLE") flush(2);
        if (s == "AND" && all) flush(all);
    }
    flush(all);
    return arms;
}

TEST(Font8x16, BoxDrawingReachesTheEdgesWhereItsNameSays) {
    std::ifstream f(test::reference_dir() / "box-drawing.txt");
    ASSERT_TRUE(f) << "the box-drawing table";
    std::map<int, std::string> names;
    for (std::string line; std::getline(f, line);) {
        if (line.empty() || line[0] == '#') continue;
        const auto at = line.find("BOX DRAWINGS ");
        if (at != std::string::npos)
            names[std::stoi(line.substr(0, 2), nullptr, 16)] = line.substr(at);
    }
    ASSERT_EQ(names.size(), 40u);  // 0xB3-0xDA
    // Where a line meets an edge: a single line on column/row 3 or 7, a double one on two.
    const std::vector<int> on_edge[3][2] = {{{}, {}}, {{3}, {7}}, {{2, 4}, {6, 8}}};
    for (const auto& [code, name] : names) {
        SCOPED_TRACE(name);
        const std::array<int, 4> a = arms_from_name(name);
        std::vector<int> up, down, left, right;
        for (int x = 0; x < 8; ++x) {
            if (lit(code, x, 0)) up.push_back(x);
            if (lit(code, x, 15)) down.push_back(x);
        }
        for (int y = 0; y < 16; ++y) {
            if (lit(code, 0, y)) left.push_back(y);
            if (lit(code, 7, y)) right.push_back(y);
        }
        EXPECT_EQ(up, on_edge[a[0]][0]);
        EXPECT_EQ(down, on_edge[a[1]][0]);
        EXPECT_EQ(left, on_edge[a[2]][1]);
        EXPECT_EQ(right, on_edge[a[3]][1]);
    }
}

TEST(Font8x16, TheIntegralHalvesJoinAcrossRows) {
    // 0xF4 runs into the bottom edge exactly where 0xF5 leaves the top edge.
    EXPECT_NE(pc::kFont8x16[0xF4][15], 0);
    EXPECT_EQ(pc::kFont8x16[0xF4][15], pc::kFont8x16[0xF5][0]);
}

}  // namespace
