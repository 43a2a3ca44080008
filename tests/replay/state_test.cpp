// The state hash and the program's state walk under it: every field the walk calls part of the
// state moves the hash when it changes, and no field it keeps aside does (sprite placement,
// pointers, slot 0), so that a replay neither misses a change nor trips on an address.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "replay/state.hpp"
#include "support.hpp"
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
    replay::ReplayHost host(r);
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

}  // namespace
