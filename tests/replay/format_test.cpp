// SPDX-License-Identifier: MIT
// The replay file: every field survives a round trip, and every kind of wrong file is refused
// with a message that says what is wrong.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "replay/format.hpp"

namespace {

using replay::Replay;

// Other tests lean on these values: the three-letter name, four keys and three frames fix the byte
// offsets below. Two keys share retrace 3, so equal retraces must be accepted, and the last key at
// 4000 comes before the end at 4100.
Replay sample() {
    Replay r;
    r.seed = 0x0123456789ABCDEFull;
    r.name = "ANN";
    r.library_digest = 0xFEDCBA9876543210ull;
    r.keys = {{3, 0x20}, {3, 0xA0}, {90, 0x39}, {4000, 0x01}};
    r.frames = {{1, 2}, {3, 4}, {5, 6}};
    r.end_retrace = 4100;
    r.exit_code = 2;
    r.stopped = true;
    r.end_checksum = 0xC0FFEE;
    return r;
}

// Header bytes of the sample (no high-score file): magic, version, flags, seed, digest, name.
constexpr std::size_t kKeysAt = 8 + 2 + 2 + 8 + 8 + 1 + 3;
// The keys start at byte 32. An 8-byte section head and four keys of 5 bytes put the frames at 32
// + 8 + 20 = 60.
constexpr std::size_t kFramesAt = kKeysAt + 8 + 4 * 5;
// Three frames of 16 bytes after another 8-byte head: 60 + 8 + 48 = 116.
constexpr std::size_t kEndAt = kFramesAt + 8 + 3 * 16;

// Puts a fresh checksum on bytes changed after sealing.
void reseal(std::vector<std::uint8_t>& b) {
    // The old checksum must go first, because the new one covers only the bytes ahead of it. Needs
    // at least 8 bytes, or the unsigned size wraps around.
    b.resize(b.size() - 8);
    const std::uint64_t c = replay::file_checksum(b);
    // Lowest byte first, the order in which the decoder reads it back.
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(c >> (8 * i)));
}

TEST(ReplayFormat, KeepsEveryFieldThroughAFile) {
    // Both layouts are tried, since the optional high-score file shifts every section after the
    // name.
    for (bool with_table : {false, true}) {
        Replay r = sample();
        if (with_table) r.initial_highscores = std::vector<std::uint8_t>(455, 0x5A);
        const auto bytes = replay::encode(r);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "DFREPLAY");
        std::string error;
        const auto back = replay::decode(bytes, error);
        ASSERT_TRUE(back) << error;
        EXPECT_EQ(back->seed, r.seed);
        EXPECT_EQ(back->name, r.name);
        EXPECT_EQ(back->library_digest, r.library_digest);
        EXPECT_EQ(back->initial_highscores, r.initial_highscores);
        EXPECT_EQ(back->keys, r.keys);
        EXPECT_EQ(back->frames, r.frames);
        EXPECT_EQ(back->end_retrace, r.end_retrace);
        EXPECT_EQ(back->exit_code, r.exit_code);
        EXPECT_EQ(back->stopped, r.stopped);
        EXPECT_EQ(back->end_checksum, r.end_checksum);
    }
    // An empty high-score file is not the same as none.
    Replay r = sample();
    // Makes the optional hold a vector of no bytes, where sample() leaves it unset.
    r.initial_highscores.emplace();
    std::string error;
    const auto back = replay::decode(replay::encode(r), error);
    ASSERT_TRUE(back) << error;
    // The first operand keeps an unset optional from being dereferenced.
    EXPECT_TRUE(back->initial_highscores && back->initial_highscores->empty());
}

TEST(ReplayFormat, RefusesWrongFiles) {
    struct Case {
        const char* what;
        // Encoding follows this change, so the checksum matches the bad content and the refusal
        // comes from the check of the content itself.
        std::function<void(Replay&)> content;                   // changes before encoding
        std::function<void(std::vector<std::uint8_t>&)> bytes;  // changes after encoding
        const char* message;
    };
    const auto none = [](Replay&) {};
    const auto as_is = [](std::vector<std::uint8_t>&) {};
    const auto cut_to = [](std::size_t n) {
        // Captures n by value because the lambda outlives the call. n must be below the encoded
        // size, or resize would add zeros instead of cutting.
        return [n](std::vector<std::uint8_t>& b) { b.resize(n); };
    };
    // Offsets come from the constants above: the cut in the keys leaves 32 + 8 + 7 = 47 bytes, two
    // bytes into the second key. Cuts are not resealed, so truncation must be reported ahead of a
    // checksum mismatch; changes inside the end marker are resealed to get past the checksum.
    const Case cases[] = {
        {"empty file", none, cut_to(0), "bad magic"},
        {"bad magic", none, [](auto& b) { b[0] = 'X'; }, "bad magic"},
        {"unknown version", none, [](auto& b) { b[8] = 2; }, "unknown format version 2"},
        {"unknown flag", none, [](auto& b) { b[10] = 4; }, "unknown header flags 4"},
        {"cut in the header", none, cut_to(20), "truncated: the file ends inside the header"},
        {"cut in the name", none, cut_to(kKeysAt - 1), "inside the player's name"},
        {"cut in the table", [](Replay& r) { r.initial_highscores.emplace(420, 1); },
         cut_to(kKeysAt + 100), "inside the high-score file"},
        {"cut in the keys", none, cut_to(kKeysAt + 8 + 7), "inside the key section"},
        {"cut in the frames", none, cut_to(kFramesAt + 8 + 20), "inside the frame section"},
        {"cut in the end marker", none, cut_to(kEndAt + 10), "inside the end marker"},
        {"cut in the checksum", none, [](auto& b) { b.pop_back(); }, "inside the end marker"},
        {"empty name", [](Replay& r) { r.name.clear(); }, as_is, "name is empty"},
        {"retrace runs backward", [](Replay& r) { r.keys[2].retrace = 2; }, as_is,
         "key byte 3 arrives at retrace 2, before the one ahead of it (retrace 3)"},
        {"key after the end", [](Replay& r) { r.keys.back().retrace = 4101; }, as_is,
         "after the run ended (retrace 4100)"},
        {"frame count mismatch", none,
         [](auto& b) {
             b[kEndAt + 4] = 2;
             reseal(b);
         },
         "frame count mismatch: the end marker counts 2 frames, the frame section holds 3"},
        {"no key section", none, [](auto& b) { b[kKeysAt] = 'k'; }, "does not start with \"KEYS\""},
        {"no end marker", none,
         [](auto& b) {
             b[kEndAt + 3] = '!';
             reseal(b);
         },
         "end marker does not start"},
        {"unknown kind of end", none,
         [](auto& b) {
             b[kEndAt + 16] = 7;
             reseal(b);
         },
         "unknown kind of end 7"},
        {"damaged frame hash", none, [](auto& b) { b[kFramesAt + 9] ^= 1; }, "checksum mismatch"},
        {"stray bytes", none,
         [](auto& b) {
             b.insert(b.end(), {0, 0, 0});
         },
         "3 stray bytes after the end marker"},
    };
    for (const Case& c : cases) {
        // A fresh sample for each row, so no change carries over to the next.
        Replay r = sample();
        c.content(r);
        auto b = replay::encode(r);
        c.bytes(b);
        std::string error;
        EXPECT_FALSE(replay::decode(b, error)) << c.what;
        // Looks for a fragment, as the full message may also carry a position.
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
}

TEST(ReplayFormat, FileErrorsNameTheFile) {
    const auto dir = std::filesystem::temp_directory_path();
    const auto good = dir / "downfire-format-test.dfr";
    std::string error;
    ASSERT_TRUE(replay::write_replay(good, sample(), error)) << error;
    ASSERT_TRUE(replay::read_replay(good, error)) << error;
    EXPECT_FALSE(std::filesystem::exists(good.string() + ".part"));
    {
        // The inner scope closes the stream, so the eight bytes are on disk before the file is
        // read again.
        std::ofstream f(good, std::ios::binary | std::ios::trunc);
        f << "DFREPLAY";
    }
    EXPECT_FALSE(replay::read_replay(good, error));
    // The magic alone passes the first check, so reading stops at byte 8, where the version should
    // begin.
    EXPECT_EQ(error, good.string() + ": truncated: the file ends inside the header (at byte 8)");
    std::filesystem::remove(good);
    EXPECT_FALSE(replay::read_replay(good, error));
    // rfind from position 0 matches only at the start, so the message must open with the path.
    EXPECT_EQ(error.rfind(good.string() + ": cannot open", 0), 0u) << error;
    EXPECT_FALSE(replay::write_replay(dir / "no-such-dir" / "x.dfr", sample(), error));
    EXPECT_NE(error.find("no-such-dir/x.dfr: cannot write"), std::string::npos) << error;
}

}  // namespace
