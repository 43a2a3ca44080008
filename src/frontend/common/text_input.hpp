// SPDX-License-Identifier: MIT
// Typed text for the console line read in the window: characters arrive as UTF-8 (so the
// keyboard layout's own characters come through) and become code page 437 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace frontend {

// Appends the code page 437 byte of every character of `utf8` that has one (from 20h up, without
// 7Fh); other characters, and broken UTF-8, are dropped.
void utf8_to_cp437(std::string_view utf8, std::string& out);

// The line being typed: printable bytes go in up to `max_len`, Backspace takes the last one out.
class LineEditor {
public:
    explicit LineEditor(std::size_t max_len = 255) : max_len_(max_len) {}
    void type(std::string_view cp437) {
        for (char c : cp437)
            if (line_.size() < max_len_) line_.push_back(c);
    }
    void backspace() {
        if (!line_.empty()) line_.pop_back();
    }
    const std::string& line() const { return line_; }

private:
    std::size_t max_len_;
    std::string line_;
};

}  // namespace frontend
