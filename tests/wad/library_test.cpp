// SPDX-License-Identifier: MIT
#include "wad/library.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Joins the parts in order, so that a test file can be written as headers and cell data side by
// side.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes filled(std::size_t n, std::uint8_t v) {
    // The parentheses matter: in braces the two values would be taken as a list of elements.
    return Bytes(n, v);
}

TEST(WadCodec, EncodesHeadersLittleEndianAndCellsColumnByColumn) {
    wad::Library lib;
    // A 2 x 3 set of two cells (column by column: column 0 is 1,2,3) and a 300 x 1 set.
    lib.sets.push_back({2, 3, {{1, 2, 3, 4, 5, 6}, {0, 0, 0, 0, 0, 255}}});
    lib.sets.push_back({300, 1, {filled(300, 7)}});
    const Bytes bytes = wad::encode(lib);
    // Each set is a five-byte header followed by its cells without padding. The width 300 is
    // 0x012C and is stored as 0x2C, 0x01.
    const Bytes expected = cat({{2, 0, 3, 0, 2},
                                {1, 2, 3, 4, 5, 6},
                                {0, 0, 0, 0, 0, 255},
                                {0x2C, 0x01, 1, 0, 1},
                                filled(300, 7)});
    EXPECT_EQ(bytes, expected);

    wad::Library back;
    std::string error;
    ASSERT_TRUE(wad::decode(bytes, back, error)) << error;
    EXPECT_EQ(back, lib);
    // The offset is column * height + row = 1 * 3 + 0 = 3, which holds 4. Here sets and cells
    // count from 0, while the error texts count from 1.
    EXPECT_EQ(back.sets[0].pixel(0, 1, 0), 4);  // cell 1, column 1, row 0
}

TEST(WadCodec, AcceptsTheLimits) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::size_t sets;
    };
    // The header {255, 0, 1, 1, n} means 255 x 257, because the height bytes 1, 1 make 257. That
    // is 65535 bytes, the largest cell allowed. Two of them make 131070.
    const Case cases[] = {
        {"empty file", {}, 0},
        {"25 cells", cat({{1, 0, 1, 0, 25}, filled(25, 9)}), 1},
        {"a cell of 65535 bytes", cat({{255, 0, 1, 1, 1}, filled(65535, 1)}), 1},
        // Only a set that is followed by another must stay below 64 KiB in all.
        {"a last set of 131070 bytes",
         cat({{1, 0, 1, 0, 1}, {5}, {255, 0, 1, 1, 2}, filled(131070, 2)}), 2},
    };
    for (const Case& c : cases) {
        wad::Library lib;
        std::string error;
        EXPECT_TRUE(wad::decode(c.bytes, lib, error)) << c.name << ": " << error;
        EXPECT_EQ(lib.sets.size(), c.sets) << c.name;
        // Encoding again must give the same bytes, so decoding a file at the limits loses nothing.
        EXPECT_EQ(wad::encode(lib), c.bytes) << c.name;
    }
}

TEST(WadCodec, RefusesBadFilesSayingWhatAndWhere) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::string error;
    };
    // This valid set is six bytes long, so a set placed after it has its header at byte 6 and its
    // cell data from byte 11.
    const Bytes one_pixel_set = {1, 0, 1, 0, 1, 42};
    // Messages give the end that was needed and then the file size. In the short cell case the
    // cells take 4 bytes each after the header, so cell 2 would end at 5 + 8 = 13, but the file
    // has 11 bytes.
    const Case cases[] = {
        {"short header", {1, 0, 1, 0}, "set 1: header ends at byte 5 of 4"},
        {"short second header", cat({one_pixel_set, {1, 0}}), "set 2: header ends at byte 11 of 8"},
        {"short cell", {2, 0, 2, 0, 2, 1, 2, 3, 4, 5, 6}, "set 1: cell 2 ends at byte 13 of 11"},
        {"no cell data", cat({one_pixel_set, {3, 0, 1, 0, 1}}),
         "set 2: cell 1 ends at byte 14 of 11"},
        {"no cells", {1, 0, 1, 0, 0}, "set 1: header at byte 0 says no cells"},
        {"26 cells", cat({{1, 0, 1, 0, 26}, filled(26, 1)}),
         "set 1: header at byte 0 says 26 cells (at most 25)"},
        {"cell of 64 KiB", {0, 1, 0, 1, 1}, "256 x 256 = 65536 bytes (at most 65535)"},
        {"zero width", cat({one_pixel_set, {0, 0, 1, 0, 1}}),
         "set 2: header at byte 6 says cells of 0 x 1"},
        {"zero height", {4, 0, 0, 0, 1}, "cells of 4 x 0"},
        {"skipped set of 64 KiB", cat({{255, 0, 1, 1, 2}, filled(131070, 2), one_pixel_set}),
         "set 1: 131070 bytes of cells, but a set followed by another holds at most 65535"},
    };
    for (const Case& c : cases) {
        wad::Library lib;
        // The library starts with a set of its own, so a decode that cleared or partly filled it
        // before failing would show up in the comparison.
        lib.sets.push_back({1, 1, {{99}}});
        const wad::Library before = lib;
        std::string error;
        EXPECT_FALSE(wad::decode(c.bytes, lib, error)) << c.name;
        // The expected text is only searched for within the message, so some cases give just its
        // end.
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
        EXPECT_EQ(lib, before) << c.name << ": a refused file must leave the library as it was";
    }
}

TEST(WadCodec, EncodeRefusesLibrariesTheFormatCannotHold) {
    struct Case {
        const char* name;
        wad::Library lib;
        std::string error;
    };
    // These libraries are built directly in memory, because decode would never produce them. The
    // last one fails only because a second set follows its 131070 bytes.
    const Case cases[] = {
        {"cell of the wrong length",
         {{{2, 2, {{1, 2, 3, 4}, {1, 2, 3}}}}},
         "set 1: cell 2 holds 3 bytes"},
        {"no cells", {{{1, 1, {}}}}, "set 1: no cells"},
        {"26 cells", {{{1, 1, std::vector<Bytes>(26, Bytes{1})}}}, "26 cells"},
        {"cell of 64 KiB", {{{256, 256, {filled(65536, 1)}}}}, "65536 bytes"},
        {"zero size", {{{0, 3, {Bytes{}}}}}, "0 x 3"},
        {"skipped set of 64 KiB",
         {{{255, 257, {filled(65535, 1), filled(65535, 1)}}, {1, 1, {{1}}}}},
         "set 1: 131070 bytes of cells"},
    };
    for (const Case& c : cases) {
        // check reports the reason as text, and encode must throw for the same library instead of
        // writing bytes that could not be read back.
        EXPECT_NE(wad::check(c.lib).find(c.error), std::string::npos)
            << c.name << ": " << wad::check(c.lib);
        EXPECT_THROW(wad::encode(c.lib), std::invalid_argument) << c.name;
    }
}

}  // namespace
