// Screenshots: PNG files named downfire-0001.png, downfire-0002.png, ... that never replace a
// file, and that appear whole or not at all.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace frontend::sdl {

// The size of a screenshot: the displayed picture at its 4:3 shape.
inline constexpr int kShotWidth = 1440, kShotHeight = 1080;

// Writes the w x h RGB picture under the first free name in `dir`. Returns the file name (without
// `dir`), or an empty string with `error` set.
std::string save_screenshot(const std::string& dir, int w, int h, std::span<const std::uint8_t> rgb,
                            std::string& error);

}  // namespace frontend::sdl
