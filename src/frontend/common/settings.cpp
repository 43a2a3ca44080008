// SPDX-License-Identifier: MIT
#include "frontend/common/settings.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "safefile/safe_file.hpp"

namespace frontend {

namespace {

// Larger than any settings file a person writes; a file beyond it is not one.
constexpr std::size_t kMaxBytes = 64 * 1024;

// Returns a view into the caller's text, without a copy. Dropping '\r' at the end lets files with
// CRLF line ends parse.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Matches lower case only. No value means the word is neither, which apply must tell apart from a
// plain "no".
std::optional<bool> yes_no(std::string_view v) {
    if (v == "yes" || v == "true" || v == "on") return true;
    if (v == "no" || v == "false" || v == "off") return false;
    return std::nullopt;
}

// Applies one `key = value`; the reason it cannot, or empty.
std::string apply(std::string_view key, std::string_view value, Settings& s) {
    if (key == "fullscreen" || key == "pause-on-focus-loss") {
        const std::optional<bool> b = yes_no(value);
        // Returns before the assignment, so a bad value leaves the setting as it was: "fullscreen
        // = yes" followed by "fullscreen = maybe" stays on, with one warning. Of several good
        // lines for one key the last wins.
        if (!b) return std::string(key) + " is yes or no, not \"" + std::string(value) + "\"";
        (key == "fullscreen" ? s.fullscreen : s.pause_on_focus_loss) = *b;
        return {};
    }
    if (key == "scaling") {
        if (value == "sharp") {
            s.scaling = ScaleMode::Sharp;
        } else if (value == "integer") {
            s.scaling = ScaleMode::Integer;
        } else {
            return "scaling is sharp or integer, not \"" + std::string(value) + "\"";
        }
        return {};
    }
    return "no setting is named \"" + std::string(key) + "\"";
}

// Makes `dir` and the directories above it that are missing.
bool make_dirs(const std::string& dir, std::string& error) {
    // Each '/' ends one prefix, and i == size ends the last: "/home/a/.config" tries "/home",
    // "/home/a", then the whole. Starting at 1 passes over the leading slash, which would give an
    // empty name.
    for (std::size_t i = 1; i <= dir.size(); ++i) {
        if (i < dir.size() && dir[i] != '/') continue;
        const std::string part = dir.substr(0, i);
        // Directories that exist already are the usual case for the upper prefixes, so EEXIST
        // counts as success.
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            error = part + ": cannot make the directory: " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

}  // namespace

// Null counts as unset, so results of getenv can be passed as they are. An empty string fails the
// '/' test and is passed over too.
std::string settings_path(const char* xdg_config_home, const char* home) {
    if (xdg_config_home && xdg_config_home[0] == '/')
        return std::string(xdg_config_home) + "/downfire/settings";
    if (home && home[0] == '/') return std::string(home) + "/.config/downfire/settings";
    return {};
}

Settings parse_settings(std::string_view text, const std::string& name,
                        std::vector<std::string>& warnings) {
    Settings s;
    int number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = trim(text.substr(0, end));
        // The last line may lack its newline: find then gives npos, substr takes all that is left,
        // and the emptied text ends the loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // Counted before blank and comment lines are skipped, so warnings give the line number an
        // editor shows.
        ++number;
        // '#' marks a comment only as the first character after trimming. In "scaling = sharp #
        // note" it belongs to the value, which apply rejects.
        if (line.empty() || line.front() == '#') continue;
        // The first '=' splits the line; later ones stay in the value.
        const std::size_t eq = line.find('=');
        const std::string why = eq == std::string_view::npos
                                    ? "not a \"key = value\" line"
                                    : apply(trim(line.substr(0, eq)), trim(line.substr(eq + 1)), s);
        if (!why.empty())
            warnings.push_back(name + ":" + std::to_string(number) + ": " + why + "; ignored");
    }
    return s;
}

// The keys and words must be ones that apply accepts, so that parse_settings gives back an equal
// Settings.
std::string format_settings(const Settings& s) {
    return std::string("# Downfire's settings: key = value\n") +
           "fullscreen = " + (s.fullscreen ? "yes" : "no") + "\n" +
           "scaling = " + (s.scaling == ScaleMode::Sharp ? "sharp" : "integer") + "\n" +
           "pause-on-focus-loss = " + (s.pause_on_focus_loss ? "yes" : "no") + "\n";
}

Settings read_settings(const std::string& path, std::vector<std::string>& warnings) {
    struct stat st {};
    // Only an absent file is silent. When stat fails for another reason the read below is still
    // tried, and its error becomes the warning.
    if (path.empty() || (stat(path.c_str(), &st) != 0 && errno == ENOENT)) return {};
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!safefile::read_bounded(path, kMaxBytes, bytes, error)) {
        warnings.push_back(error + "; the settings are the defaults");
        return {};
    }
    // The view borrows from `bytes`, which lives until parsing is done; the Settings returned
    // keeps no reference to it.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return parse_settings(text, path, warnings);
}

bool write_settings(const std::string& path, const Settings& s, std::string& error) {
    const std::size_t slash = path.rfind('/');
    // A bare file name, or one directly under "/", has no directory to make.
    if (slash != std::string::npos && slash > 0 && !make_dirs(path.substr(0, slash), error))
        return false;
    const std::string text = format_settings(s);
    return safefile::write_file(path, text.data(), text.size(), error,
                                {safefile::Specials::refuse, 0644});
}

}  // namespace frontend
