// Games as links: the payload of a recording's inputs, read back and re-run into the recording,
// and payloads that are damaged refused with the reason.
#include "replay/link.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "support.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The payload with its checksum made anew over the (changed) body.
Bytes reseal(Bytes b) {
    b.erase(b.end() - 4, b.end());
    const std::uint32_t c = replay::crc32(b);
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(c >> (8 * i)));
    return b;
}

TEST(Link, Crc32IsTheCommonOne) {
    const std::string_view check = "123456789";
    EXPECT_EQ(replay::crc32({reinterpret_cast<const std::uint8_t*>(check.data()), check.size()}),
              0xCBF43926u);
    EXPECT_EQ(replay::crc32({}), 0u);
}

// Every golden game, from its payload alone, is played into the same file byte for byte.
TEST(Link, GoldenGamesComeBackWholeFromTheirInputs) {
    for (const auto& file : replay_test::goldens()) {
        SCOPED_TRACE(file.filename().string());
        const replay::Replay golden = replay_test::load(file);
        const Bytes payload = replay::link_payload(golden);
        EXPECT_LT(payload.size(), golden.keys.size() * 3 + 600);
        std::string error;
        const auto inputs = replay::parse_link_payload(payload, error);
        ASSERT_TRUE(inputs) << error;
        EXPECT_EQ(inputs->keys, golden.keys);
        EXPECT_TRUE(inputs->frames.empty());
        const auto back = replay::replay_from_inputs(*inputs, replay_test::game_dir(), error);
        ASSERT_TRUE(back) << error;
        EXPECT_EQ(replay::encode(*back), replay::encode(golden));
    }
}

// A game the host ended (a closed page) ends at the same retrace when it comes back.
TEST(Link, AGameTheHostStoppedComesBackStopped) {
    replay::Replay r = replay_test::short_game();
    std::string error;
    const auto base = replay::replay_from_inputs(r, replay_test::game_dir(), error);
    ASSERT_TRUE(base) << error;
    r.stopped = true;
    r.end_retrace = base->end_retrace / 2;
    r.exit_code = 3;
    std::erase_if(r.keys, [&](const replay::KeyEvent& k) { return k.retrace > r.end_retrace; });
    const auto inputs = replay::parse_link_payload(replay::link_payload(r), error);
    ASSERT_TRUE(inputs) << error;
    EXPECT_TRUE(inputs->stopped);
    const auto back = replay::replay_from_inputs(*inputs, replay_test::game_dir(), error);
    ASSERT_TRUE(back) << error;
    EXPECT_TRUE(back->stopped);
    EXPECT_EQ(back->end_retrace, r.end_retrace);
    EXPECT_TRUE(replay::check_replay(*back, replay_test::game_dir()).identical);
    // Inputs that do not reach the end they name are no recording.
    r.end_retrace = base->end_retrace + 100;
    r.stopped = false;
    EXPECT_FALSE(replay::replay_from_inputs(r, replay_test::game_dir(), error));
    EXPECT_NE(error.find("did not play to the end"), std::string::npos) << error;
}

TEST(Link, DamagedPayloadsSayWhy) {
    const Bytes good = replay::link_payload(replay_test::short_game());
    const auto changed = [&](std::size_t at, std::uint8_t v) {
        Bytes b = good;
        b[at] = v;
        return b;
    };
    Bytes flipped = good;
    flipped[good.size() / 2] ^= 0x10;
    Bytes longer = good;
    longer.insert(longer.end() - 4, 0);
    replay::Replay r = replay_test::short_game();
    r.name.clear();
    const Bytes nameless = replay::link_payload(r);
    Bytes shorter = good;
    shorter.erase(shorter.end() - 5);
    const struct {
        const char* what;
        Bytes bytes;
        const char* says;
    } cases[] = {
        {"nothing", {}, "too short"},
        {"a bit flipped", flipped, "checksum"},
        {"cut short", Bytes(good.begin(), good.end() - 1), "checksum"},
        {"another version", reseal(changed(0, 2)), "version 2"},
        {"unknown flags", reseal(changed(1, 0x80)), "unknown flags"},
        {"a byte more", reseal(longer), "lengths"},
        {"a byte less", reseal(shorter), "lengths"},
        {"no name", nameless, "no name"},
        {"the end before the keys", reseal(changed(10, 0)), "after the end"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(replay::parse_link_payload(c.bytes, error)) << c.what;
        EXPECT_EQ(error.rfind("the link is damaged: ", 0), 0u) << c.what << ": " << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
    }
}

}  // namespace
