// SPDX-License-Identifier: MIT
// The text source of a sprite library, a picture a person can read and edit:
//
//   # a comment; blank lines are ignored
//   size W H        starts a set whose cells are W x H pixels
//   legend C N      the character C stands for palette index N (0-255) from here on
//   cell K          starts cell K of the set (1, 2, 3, ... in order); H rows of W characters
//   follow,
//                   top row first
//   cell K empty    a cell whose pixels are all 0; no rows follow
//
// '.' always stands for 0 (transparent). A legend character is any printable ASCII character
// other than space, '#' and '.'. A '#' after the words of a line starts a comment.
#pragma once

#include <string>
#include <string_view>

#include "wad/library.hpp"

namespace wad {

// Reads a source. On failure returns false, leaves `lib` unchanged and says in `error` the line
// and what is wrong ("line 12: ...").
bool parse_source(std::string_view text, Library& lib, std::string& error);

// A source that parse_source reads back as `lib`, with legend characters chosen automatically.
// Throws std::invalid_argument if check(lib) fails, or if a row of a cell holds more different
// colours than there are legend characters (92 besides '.').
std::string format_source(const Library& lib);

}  // namespace wad
