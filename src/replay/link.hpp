// A game as a link: the inputs of a recording (seed, name, the starting high-score table, the
// key bytes by retrace, how it ended) in a small payload sealed with a CRC-32, without the
// frames' hashes. The page and downfire-replay deflate it (raw deflate) and write it in base64url
// after "#r=" in the page's address; docs/replays.md gives the layout. Turning a payload back into
// a recording re-runs the game headless, which makes the hashes again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "replay/format.hpp"

namespace replay {

inline constexpr std::uint8_t kLinkVersion = 1;
// The longest address a link may make (the page refuses longer ones and offers the file).
inline constexpr std::size_t kMaxLinkLength = 64 * 1024;

// CRC-32 as zlib and PNG compute it (the polynomial EDB88320h, reflected, inverted).
std::uint32_t crc32(std::span<const std::uint8_t> bytes);

// The payload of a recording's inputs.
std::vector<std::uint8_t> link_payload(const Replay& r);
// A payload's inputs as a recording without frames; nullopt with `error` ("the link is
// damaged: ...") when it is not a whole, sealed payload of a known version.
std::optional<Replay> parse_link_payload(std::span<const std::uint8_t> bytes, std::string& error);
// The recording the inputs make when the game is run headless with the sprite libraries of
// `library_dir`; nullopt with `error` when the run does not end as the inputs say it ended.
std::optional<Replay> replay_from_inputs(const Replay& inputs,
                                         const std::filesystem::path& library_dir,
                                         std::string& error);

}  // namespace replay
