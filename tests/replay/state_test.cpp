// The state hash and the program's state walk under it: every field the walk calls part of the
// state moves the hash when it changes, and no field it keeps aside does (sprite placement,
// pointers, slot 0), so that a replay neither misses a change nor trips on an address.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "replay/state.hpp"
#include "support.hpp"
#include "support/null_host.hpp"
// After the replay's headers: the program's globals (`keys`) would shadow their names.
#include "game/state_walk.hpp"

namespace {

// Changes field number `target` of the walk (counting the state's fields, or the integer fields
// aside, from 0), and back again on the second pass.
struct Nudge : StateVisitor {
    enum class Which { State, Aside };
    Which which;
    int target;
    bool undo = false;
    int seen = 0;
    // The field's value before the nudge.
    std::vector<std::uint8_t> saved;

    template <typename T>
    void touch(T& x) {
        if (seen++ != target) return;
        if (undo) {
            std::memcpy(&x, saved.data(), sizeof x);
            return;
        }
        saved.assign(reinterpret_cast<const std::uint8_t*>(&x),
                     reinterpret_cast<const std::uint8_t*>(&x) + sizeof x);
        if constexpr (std::is_same_v<T, bool>) {
            x = !x;
        } else if constexpr (std::is_floating_point_v<T>) {
            x = x + 1.0;
        } else if constexpr (std::is_integral_v<T>) {
            x = static_cast<T>(x ^ 1);
        } else {
            // A string: one character fewer, or one where there was none.
            x.len = static_cast<Byte>(x.len > 0 ? x.len - 1 : 1);
        }
    }
    template <typename T>
    void field(T& x) {
        if (which == Which::State) touch(x);
    }
    template <typename T>
    void aside(T& x) {
        if constexpr (std::is_integral_v<T>) {
            if (which == Which::Aside) touch(x);
        }
    }
};

int count(Nudge::Which which) {
    Nudge n;
    n.which = which;
    n.target = -1;
    WalkState(n);
    return n.seen;
}

// The fields whose nudge leaves the hash as it was (State) or changes it (Aside).
std::vector<int> wrong_fields(const pc::Machine& m, Nudge::Which which) {
    const std::uint64_t before = replay::state_hash(m);
    std::vector<int> wrong;
    const int fields = count(which);
    for (int i = 0; i < fields; ++i) {
        Nudge n;
        n.which = which;
        n.target = i;
        WalkState(n);
        const bool moved = replay::state_hash(m) != before;
        n.undo = true;
        n.seen = 0;
        WalkState(n);
        if (moved != (which == Nudge::Which::State)) wrong.push_back(i);
    }
    EXPECT_EQ(replay::state_hash(m), before) << "a nudge was not undone";
    return wrong;
}

TEST(StateHash, EveryFieldOfTheStateMovesItAndNoFieldAside) {
    const replay::Replay& r = replay_test::short_game();
    replay::ScriptedHost host(r);
    bool looked = false;
    const replay::FrameCall call = [&](pc::Machine& m, std::uint64_t frame) {
        // A frame of play, with aliens, shots and explosions about.
        if (frame != 250) return;
        looked = true;
        EXPECT_GT(count(Nudge::Which::State), 3000);
        EXPECT_GT(count(Nudge::Which::Aside), 20);
        EXPECT_EQ(wrong_fields(m, Nudge::Which::State), std::vector<int>{})
            << "fields of the state (walk order) that do not move the hash";
        EXPECT_EQ(wrong_fields(m, Nudge::Which::Aside), std::vector<int>{})
            << "integer fields aside (walk order) that move the hash";
    };
    const replay::GameEnd end =
        replay::run_game(replay::setup_for(r, replay_test::game_dir()), host, call);
    ASSERT_TRUE(looked) << "the game ended after " << end.frames << " frames";
}

// The picture hash read straight from the planes is the hash of the screen built from them, and
// it is taken only where the page lies in the planes in the hashed order: a table of layouts on
// planes of random bytes.
TEST(PictureHash, StraightFromThePlanesWhereThePageLiesInThemAsHashed) {
    struct Case {
        const char* what;
        std::uint8_t mode;    // 0x58: 13h unchained to the 360x240 mode, 0x13 chained, or 3
        int offset;           // CRTC register 13h in the unchained mode
        std::uint16_t start;  // the latched start address
        bool from_planes;
    } cases[] = {
        {"page 0", 0x58, 0x2D, 0, true},
        {"page 1", 0x58, 0x2D, 21600, true},
        {"the page ends at the end of the planes", 0x58, 0x2D, 65536 - 21600, true},
        {"the page wraps at 64 KiB", 0x58, 0x2D, 65536 - 21599, false},
        {"rows farther apart than the width", 0x58, 0x30, 0, false},
        {"the chained mode", 0x13, 0, 0, false},
        {"the text mode", 0x03, 0, 0, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        test::NullHost host;
        pc::Machine m(host);
        m.bios_set_mode(k.mode == 0x58 ? std::uint8_t{0x13} : k.mode);
        if (k.mode == 0x58) {
            m.out16(0x3C4, 0x0604);  // unchained
            for (auto [r, v] : {std::pair{0x14, 0x00},
                                {0x17, 0xE3},
                                {0x11, 0x2C},
                                {0x00, 0x6B},
                                {0x01, 0x59},
                                {0x06, 0x0D},
                                {0x07, 0x3E},
                                {0x10, 0xEA},
                                {0x11, 0xAC},
                                {0x12, 0xDF},
                                {0x13, k.offset}})
                m.out16(0x3D4, static_cast<std::uint16_t>(v << 8 | r));
            m.out8(0x3C2, 0xE7);
        }
        m.out16(0x3D4, static_cast<std::uint16_t>((k.start & 0xFF) << 8 | 0x0D));
        m.out16(0x3D4, static_cast<std::uint16_t>((k.start >> 8) << 8 | 0x0C));
        m.vga().latch();
        std::uint32_t seed = 11;
        for (int p = 0; p < 4; ++p)
            for (int i = 0; i < 65536; ++i)
                m.vga().plane_mut(p)[i] =
                    static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
        EXPECT_EQ(m.vga().plane_runs(k.start).has_value(), k.from_planes);
        const std::uint64_t direct = replay::picture_hash(m);
        EXPECT_EQ(direct, replay::picture_hash(m.screen()));
        // A pixel of the page moves it; one just past the page does not.
        const pc::DisplayTiming& t = m.timing();
        if (!k.from_planes || t.width != 360) continue;
        m.vga().plane_mut(3)[(k.start + 239 * 90 + 89) & 0xFFFF] ^= 1;  // pixel (359, 239)
        EXPECT_NE(replay::picture_hash(m), direct);
        m.vga().plane_mut(3)[(k.start + 239 * 90 + 89) & 0xFFFF] ^= 1;
        m.vga().plane_mut(0)[(k.start + 240 * 90) & 0xFFFF] ^= 1;
        EXPECT_EQ(replay::picture_hash(m), direct);
    }
}

}  // namespace
