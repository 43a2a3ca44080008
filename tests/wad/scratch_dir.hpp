// SPDX-License-Identifier: MIT
// A fresh, empty directory for the files of one test, removed when the test ends.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace wadtest {

class ScratchDir {
public:
    // Works only inside a running test: current_test_info() is null outside one.
    ScratchDir() {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name() + "." +
                           std::to_string(::getpid());
        // The names of a parameterised test contain '/', which would make nested directories of
        // one name.
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        path_ = std::filesystem::temp_directory_path() / ("downfire-wad-" + name);
        // Process ids are reused, so an aborted run may have left files under this very name.
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        // Taking the error code keeps a failed removal from throwing out of the destructor, which
        // would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

}  // namespace wadtest
