// The replay file: what a game was started with (seed, name, sprite libraries, high-score file),
// the keyboard controller's bytes with the retrace at which each arrived, a pair of hashes for
// every frame, and an end marker with the frame count and a checksum of the end state. The byte
// layout is described in docs/replays.md; every number is little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace replay {

inline constexpr char kMagic[8] = {'D', 'F', 'R', 'E', 'P', 'L', 'A', 'Y'};
inline constexpr std::uint16_t kFormatVersion = 1;
// Header flags.
inline constexpr std::uint16_t kFlagHighScores = 1;  // an initial HIGHSCOR.E follows the name
// The most bytes of a high-score file a recording takes (the game reads 420 of them); a replay
// that embeds more is refused before they are read.
inline constexpr std::size_t kMaxHighScoreBytes = std::size_t{1} << 20;

struct KeyEvent {
    std::uint32_t retrace;  // the retrace at which the controller received the byte
    std::uint8_t byte;      // a set-1 scan code byte
    friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

struct FrameHash {
    std::uint64_t state;    // the program's globals and the machine's state that matters
    std::uint64_t picture;  // the displayed page
    friend bool operator==(const FrameHash&, const FrameHash&) = default;
};

struct Replay {
    std::uint64_t seed = 0;
    std::string name;                  // 1 to 255 bytes, as the program read it
    std::uint64_t library_digest = 0;  // of the sprite libraries the game ran with
    std::optional<std::vector<std::uint8_t>> initial_highscores;  // none: no HIGHSCOR.E
    std::vector<KeyEvent> keys;                                   // in the order they arrived
    std::vector<FrameHash> frames;                                // frame 1 first
    std::uint32_t end_retrace = 0;  // retraces counted when the program ended
    std::int32_t exit_code = 0;     // the program's exit code
    // Ended by the host (a closed window, a signal) at end_retrace, not by the program itself.
    bool stopped = false;
    std::uint64_t end_checksum = 0;  // see end_checksum() in state.hpp
};

// The checksum that seals a file: over every byte before the last eight.
std::uint64_t file_checksum(std::span<const std::uint8_t> sealed_part);
// The file's bytes, sealed with the checksum over everything before it.
std::vector<std::uint8_t> encode(const Replay& r);
// Parses and validates; on failure returns nullopt with `error` telling what is wrong.
std::optional<Replay> decode(std::span<const std::uint8_t> bytes, std::string& error);

// Reads and decodes a file; `error` starts with the file's name.
std::optional<Replay> read_replay(const std::filesystem::path& file, std::string& error);
// Writes the whole file or nothing (a temporary beside it is renamed into place).
bool write_replay(const std::filesystem::path& file, const Replay& r, std::string& error);

}  // namespace replay
