// SPDX-License-Identifier: MIT
// The player's settings of a host (the window; the page keeps the same text in its own storage):
// a small text file of `key = value` lines. '#' starts a comment line; blank lines are skipped.
//
//   fullscreen = no            yes or no
//   scaling = sharp            sharp or integer
//   pause-on-focus-loss = yes  yes or no
//
// A bad line is reported and ignored, never fatal; a missing file is the defaults.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "frontend/common/layout.hpp"

namespace frontend {

struct Settings {
    bool fullscreen = false;
    ScaleMode scaling = ScaleMode::Sharp;
    bool pause_on_focus_loss = true;
    friend bool operator==(const Settings&, const Settings&) = default;
};

// Where the settings are kept: $XDG_CONFIG_HOME/downfire/settings, or, where that is unset or
// not an absolute path, $HOME/.config/downfire/settings. Empty when neither can be had.
std::string settings_path(const char* xdg_config_home, const char* home);

// The settings of `text`, from the defaults. Every bad line adds one warning to `warnings`,
// "NAME:LINE: why", and is ignored.
Settings parse_settings(std::string_view text, const std::string& name,
                        std::vector<std::string>& warnings);
// The file's text for `s`: every setting, one a line.
std::string format_settings(const Settings& s);

// Reads the file at `path`: the defaults, silently, where it does not exist; one warning where
// it cannot be read (a directory, a FIFO, too large, no permission).
Settings read_settings(const std::string& path, std::vector<std::string>& warnings);
// Writes the file whole (through safefile), making its directory (mode 0700) where it is
// missing. False with `error` set ("PATH: why").
bool write_settings(const std::string& path, const Settings& s, std::string& error);

}  // namespace frontend
