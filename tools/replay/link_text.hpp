// A link's text: the payload (src/replay/link.hpp) deflated raw (RFC 1951, zlib), in base64url
// without padding (RFC 4648, section 5), after "#r=" in the page's address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace replay {

// "#r=" and the encoded payload.
std::string link_fragment(const std::vector<std::uint8_t>& payload);
// The payload of a link given as an address, its fragment ("#r=..."), or the encoded text alone;
// nullopt with `error` ("the link is damaged: ...") when it does not decode or inflate.
std::optional<std::vector<std::uint8_t>> link_to_payload(std::string_view link, std::string& error);

std::string base64url(const std::vector<std::uint8_t>& bytes);
std::optional<std::vector<std::uint8_t>> from_base64url(std::string_view text);

}  // namespace replay
