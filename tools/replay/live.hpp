// Recording and playing back in the game's window (the SDL host).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "replay/format.hpp"

namespace replay {

// Plays a game in the window with a fresh seed (the name typed in the terminal as usual) and
// records it into `file`. Returns the tool's exit code.
int record_in_window(const std::filesystem::path& file,
                     const std::optional<std::vector<std::uint8_t>>& initial_highscores);
// Plays a recording back in the window at the game's speed; live keys are ignored, closing the
// window ends it. Returns the tool's exit code.
int play_in_window(const std::filesystem::path& file, const Replay& r);

}  // namespace replay
