// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "pc/machine.hpp"

namespace {

// The program's palette table against the reference list of the colours that the VGA BIOS loads
// (lines "index red green blue", '#' comments).
TEST(DefaultPalette, MatchesTheReferenceList) {
    const std::string path = std::string(DOWNFIRE_REFERENCE_DIR) + "/vga-palette.txt";
    std::ifstream in(path);
    ASSERT_TRUE(in) << path << " is not there";
    const auto& palette = pc::default_palette();
    int entries = 0;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        int index = -1, r = -1, g = -1, b = -1;
        ASSERT_TRUE(fields >> index >> r >> g >> b) << line;
        ASSERT_EQ(index, entries) << "the list is in index order";
        const auto i = static_cast<std::size_t>(index);
        EXPECT_EQ(palette[3 * i], r) << "red of " << index;
        EXPECT_EQ(palette[3 * i + 1], g) << "green of " << index;
        EXPECT_EQ(palette[3 * i + 2], b) << "blue of " << index;
        ++entries;
    }
    EXPECT_EQ(entries, 256);
}

}  // namespace
