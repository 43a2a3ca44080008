// SPDX-License-Identifier: MIT
#include "frontend/sdl/screenshot.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A directory of its own for each test, removed with its contents when the test's scope ends, also
// after a failed assertion.
struct ScratchDir {
    fs::path path;
    ScratchDir() {
        // mkdtemp writes the final name over the X's, so it needs a string it can modify.
        std::string tmpl = (fs::temp_directory_path() / "downfire-shot-XXXXXX").string();
        path = mkdtemp(tmpl.data());
    }
    ~ScratchDir() { fs::remove_all(path); }
    std::vector<std::string> names() const {
        std::vector<std::string> n;
        for (const auto& e : fs::directory_iterator(path)) n.push_back(e.path().filename());
        // A directory is listed in no particular order, so the names are sorted before they are
        // compared.
        std::sort(n.begin(), n.end());
        return n;
    }
};

// Each save takes the lowest free number. With 0002 taken beforehand, the first save gets 0001 and
// the second has to step over 0002 to 0003.
TEST(Screenshot, NumberedNamesThatNeverReplaceAFile) {
    ScratchDir dir;
    { std::ofstream(dir.path / "downfire-0002.png") << "mine"; }
    const std::vector<std::uint8_t> rgb(4 * 3 * 3, 200);
    std::string error;
    EXPECT_EQ(frontend::sdl::save_screenshot(dir.path, 4, 3, rgb, error), "downfire-0001.png");
    EXPECT_EQ(frontend::sdl::save_screenshot(dir.path, 4, 3, rgb, error), "downfire-0003.png");
    EXPECT_EQ(error, "");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"downfire-0001.png", "downfire-0002.png",
                                                     "downfire-0003.png"}));
    std::ifstream kept(dir.path / "downfire-0002.png");
    std::string content;
    kept >> content;
    EXPECT_EQ(content, "mine");
    // A PNG signature alone is 8 bytes, so a larger file holds more than that.
    EXPECT_GT(fs::file_size(dir.path / "downfire-0001.png"), 8u);
}

// Failure is an empty name with the reason in error, and the missing folder is not created along
// the way.
TEST(Screenshot, AFolderThatCannotBeWrittenLeavesNothing) {
    ScratchDir dir;
    const std::vector<std::uint8_t> rgb(3, 0);
    std::string error;
    EXPECT_EQ(frontend::sdl::save_screenshot((dir.path / "missing").string(), 1, 1, rgb, error),
              "");
    EXPECT_NE(error, "");
    EXPECT_TRUE(dir.names().empty());
}

}  // namespace
