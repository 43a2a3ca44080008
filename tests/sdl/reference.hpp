// SPDX-License-Identifier: MIT
// The reference tables in tests/reference/, for the tests that hold the window's tables against
// them.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace sdl_test {

// The lines of a reference file that are not comments, or none if the file is not there.
inline std::vector<std::string> reference_lines(const std::string& name) {
    std::ifstream in(std::string(DOWNFIRE_REFERENCE_DIR) + "/" + name);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    return lines;
}

}  // namespace sdl_test

// Fails the test when the reference file is missing or empty.
#define LOAD_REFERENCE(var, name)                                         \
    const std::vector<std::string> var = sdl_test::reference_lines(name); \
    ASSERT_FALSE(var.empty()) << "no " << name << " in " << DOWNFIRE_REFERENCE_DIR
