// SPDX-License-Identifier: MIT
// The window's own state: the settings file, the overlays drawn over the picture, and the
// mailbox holding the program's thread while the game is paused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "frontend/common/overlay.hpp"
#include "frontend/common/settings.hpp"
#include "frontend/sdl/mailbox.hpp"

namespace {

namespace fs = std::filesystem;
using frontend::ScaleMode;
using frontend::Settings;

// Lines are parsed in order, and a bad one leaves the value set so far: after "scaling = integer",
// the line "scaling = blurry" adds a warning and the mode stays integer. The "F" passed in is the
// name each warning starts with, followed by the line number counted from 1.
TEST(Settings, EachBadLineIsOneWarningAndTheRestCounts) {
    struct Case {
        std::string text;
        Settings want;
        std::vector<std::string> warnings;
    };
    const Settings defaults;
    const Case cases[] = {
        {"", defaults, {}},
        {"# a comment\n\n  fullscreen = yes  \r\nscaling=integer\npause-on-focus-loss = no",
         {true, ScaleMode::Integer, false},
         {}},
        {"fullscreen = maybe\nscaling = sharp\n",
         defaults,
         {"F:1: fullscreen is yes or no, not \"maybe\"; ignored"}},
        {"scaling = integer\nvolume = 11\njust words\nscaling = blurry\n",
         {false, ScaleMode::Integer, true},
         {"F:2: no setting is named \"volume\"; ignored",
          "F:3: not a \"key = value\" line; ignored",
          "F:4: scaling is sharp or integer, not \"blurry\"; ignored"}},
        {"fullscreen = on\nfullscreen = off\n", defaults, {}},  // the last word counts
    };
    for (const Case& c : cases) {
        std::vector<std::string> warnings;
        EXPECT_EQ(frontend::parse_settings(c.text, "F", warnings), c.want) << c.text;
        EXPECT_EQ(warnings, c.warnings) << c.text;
    }
    // Whatever format_settings writes must parse back to the same settings without a warning, or
    // the program would complain about its own file.
    for (const Settings& s : {defaults, Settings{true, ScaleMode::Integer, false},
                              Settings{false, ScaleMode::Sharp, false}}) {
        std::vector<std::string> warnings;
        EXPECT_EQ(frontend::parse_settings(frontend::format_settings(s), "F", warnings), s);
        EXPECT_TRUE(warnings.empty());
    }
}

TEST(Settings, PathFromTheXdgDirectoryOrHome) {
    struct Case {
        const char *xdg, *home;
        std::string path;
    };
    const Case cases[] = {
        {"/x/conf", "/home/p", "/x/conf/downfire/settings"},
        {nullptr, "/home/p", "/home/p/.config/downfire/settings"},
        {"", "/home/p", "/home/p/.config/downfire/settings"},
        {"relative", "/home/p", "/home/p/.config/downfire/settings"},
        {nullptr, nullptr, ""},
        {nullptr, "", ""},
    };
    // A null pointer must not be streamed as a C string, so unset variables are printed by name.
    for (const Case& c : cases)
        EXPECT_EQ(frontend::settings_path(c.xdg, c.home), c.path)
            << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
}

// Gives each test a fresh temporary directory in dir and removes it afterwards, so no test sees
// the user's own settings or another test's files.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "downfire-settings-XXXXXX").string();
        // A fatal failure here keeps the test body from running without its directory.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

// A missing file is the normal state before the first write, so it gives the defaults without a
// warning. Writing then has to create both missing levels, "a b" and "downfire".
TEST_F(SettingsFile, MissingIsTheDefaultsAndWritingMakesTheDirectories) {
    const std::string path = (dir / "a b" / "downfire" / "settings").string();
    std::vector<std::string> warnings;
    EXPECT_EQ(frontend::read_settings(path, warnings), Settings{});
    EXPECT_TRUE(warnings.empty());
    const Settings s{true, ScaleMode::Integer, false};
    std::string error;
    ASSERT_TRUE(frontend::write_settings(path, s, error)) << error;
    // The new directory is open to its owner only. The mask leaves out the special bits, such as
    // set-group-ID, which may be inherited from the parent.
    EXPECT_EQ(fs::status(dir / "a b" / "downfire").permissions() & fs::perms::all,
              fs::perms::owner_all);
    EXPECT_EQ(frontend::read_settings(path, warnings), s);
    EXPECT_TRUE(warnings.empty());
}

TEST_F(SettingsFile, WhatCannotBeReadIsOneWarning) {
    // An ordinary open of a FIFO for reading waits until someone opens it for writing. Nobody does
    // here, so a reader that opened it that way would hang the test.
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& p : {dir, fifo, dir / "file" / "settings"}) {
        // A regular file stands where a directory is needed, so the path below it can be neither
        // read nor created. It stays in place for the write after the loop.
        if (p == dir / "file" / "settings") std::ofstream(dir / "file") << "x";
        std::vector<std::string> warnings;
        EXPECT_EQ(frontend::read_settings(p.string(), warnings), Settings{}) << p;
        ASSERT_EQ(warnings.size(), 1u) << p;
        EXPECT_NE(warnings[0].find(p.string()), std::string::npos) << warnings[0];
    }
    std::string error;
    EXPECT_FALSE(frontend::write_settings((dir / "file" / "settings").string(), {}, error));
    EXPECT_NE(error.find("file"), std::string::npos) << error;
}

// The overlay's box lies inside every picture the window shows, centred, its lines whole.
TEST(Overlay, TheBoxFitsEveryPictureCentred) {
    for (const frontend::Overlay o : {frontend::Overlay::paused, frontend::Overlay::help}) {
        for (const auto& [w, h] : {std::pair{360, 240}, {320, 200}, {720, 400}}) {
            // Every pixel starts as opaque black, so any pixel of another value was drawn by the
            // overlay.
            std::vector<std::uint32_t> px(static_cast<std::size_t>(w * h), 0xFF000000u);
            frontend::draw_overlay(o, px.data(), w, h);
            // The bounds start inside out, so the first drawn pixel sets all four. If nothing is
            // drawn, x1 stays -1 and the assertion below stops the test.
            int x0 = w, x1 = -1, y0 = h, y1 = -1;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    if (px[static_cast<std::size_t>(y * w + x)] != 0xFF000000u) {
                        x0 = std::min(x0, x);
                        x1 = std::max(x1, x);
                        y0 = std::min(y0, y);
                        y1 = std::max(y1, y);
                    }
            ASSERT_GE(x1, 0) << w << "x" << h;
            EXPECT_GT(x0, 0) << w << "x" << h;
            EXPECT_GT(y0, 0) << w << "x" << h;
            // The left and right margins may differ by one pixel, since an odd remainder cannot be
            // halved.
            EXPECT_LE(std::abs(x0 - (w - 1 - x1)), 1) << w << "x" << h;
            EXPECT_LE(std::abs(y0 - (h - 1 - y1)), 1) << w << "x" << h;
            std::size_t longest = 0;
            for (std::string_view l : frontend::overlay_lines(o))
                longest = std::max(longest, l.size());
            // Each character needs 8 pixels, so a box narrower than its longest line would cut the
            // text.
            EXPECT_GE(x1 - x0 + 1, static_cast<int>(longest) * 8) << w << "x" << h;
        }
    }
}

// A paused game holds the program's thread until the window lets go, or a stop comes.
TEST(Mailbox, HoldsTheProgramWhilePausedUntilLetGoOrStopped) {
    for (const bool stop : {false, true}) {
        frontend::sdl::Mailbox mail;
        // Set before the thread starts; otherwise the program could find the game not yet paused
        // and pass straight through.
        mail.set_paused(true);
        std::atomic<bool> left{false};
        std::thread program([&] {
            mail.hold_while_paused();
            left = true;
        });
        EXPECT_FALSE(left.load());
        if (stop) {
            // The pause stays set here, so it is the stop alone that has to wake the thread and
            // let it go.
            mail.request_stop(2);
        } else {
            mail.set_paused(false);
        }
        // Returns only once the thread has been released; if neither call let it go, the test
        // would hang here.
        program.join();
        EXPECT_TRUE(left.load());
        mail.hold_while_paused();  // not paused, or stopped: returns at once
    }
}

}  // namespace
