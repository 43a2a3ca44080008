// SPDX-License-Identifier: MIT
// The replay reader: any bytes as a replay file. Decoding either refuses the bytes with a reason
// or gives a replay that encodes and decodes back to the same replay.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "replay/format.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string error;
    const auto r = replay::decode(std::span<const std::uint8_t>(data, size), error);
    if (!r) {
        if (error.empty()) {
            std::fputs("fuzz: a replay was refused without a reason\n", stderr);
            std::abort();
        }
        return 0;
    }
    const std::vector<std::uint8_t> again = replay::encode(*r);
    std::string error2;
    const auto r2 = replay::decode(again, error2);
    const bool same = r2 && r2->seed == r->seed && r2->name == r->name &&
                      r2->library_digest == r->library_digest &&
                      r2->initial_highscores == r->initial_highscores && r2->keys == r->keys &&
                      r2->frames == r->frames && r2->end_retrace == r->end_retrace &&
                      r2->exit_code == r->exit_code && r2->end_checksum == r->end_checksum;
    if (!same) {
        std::fprintf(stderr, "fuzz: a decoded replay does not survive encoding: %s\n",
                     error2.c_str());
        std::abort();
    }
    return 0;
}
