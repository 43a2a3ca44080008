// The golden replays together reach every object of the game: aliens of each kind shot down,
// capsules of each kind taken, hits by shots and by aliens, the opening cut short (by Esc and by
// D) and played out, a death by hits, and the high-score screen. The events are derived frame by
// frame from the state; each frame's score, energy, gun level and speed must follow from them
// and the frame before, which also proves the events told right.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "replay/state.hpp"
#include "support.hpp"

namespace {

using replay::FrameInfo;

constexpr Longint kAlienPoints[4] = {0, 100, 250, 500};

// What the frame's events make of the frame before's score, energy, gun level and speed.
void expect_follows(const FrameInfo& before, const FrameInfo& f, const std::string& where) {
    const replay::Events& e = f.events;
    Longint score = before.score;
    for (int k = 1; k <= 3; ++k) score += e.downed[k] * kAlienPoints[k];
    int energy = before.energy, gun = before.gun, speed = before.speed;
    if (e.esc_death) {
        energy = 0;
    } else if (before.energy >= 1) {
        for (int i = 0; i < e.capsules[0]; ++i) {
            if (gun < 4) {
                ++gun;
            } else {
                score += 5000;
            }
        }
        for (int i = 0; i < e.capsules[1]; ++i) energy = std::min(energy + 1, 10);
        for (int i = 0; i < e.capsules[2]; ++i) speed = std::min(speed + 1, 4);
        for (int i = 0; i < e.shot_hits + e.alien_hits; ++i) {
            gun = std::max(gun - 1, 0);
            speed = std::max(speed - 1, 2);
        }
        energy -= e.shot_hits;
        // Each alien takes two cells; one that leaves none destroys the ship, which empties it.
        for (int i = 0; i < e.alien_hits; ++i) {
            energy -= 2;
            if (energy < 1) energy = 0;
        }
    }
    EXPECT_EQ(f.score, score) << where;
    EXPECT_EQ(f.energy, energy) << where;
    EXPECT_EQ(f.gun, gun) << where;
    EXPECT_EQ(f.speed, speed) << where;
}

// Plays `r` headless and holds every frame of play to expect_follows; calls `each` with every
// frame's facts. The events' coverage.
replay::Coverage play_and_follow(const replay::Replay& r, const std::string& name,
                                 const std::function<void(const FrameInfo&)>& each = {}) {
    replay::ScriptedHost host(r);
    replay::Tracker tracker;
    std::optional<FrameInfo> before;
    const replay::FrameCall call = [&](pc::Machine& m, std::uint64_t frame) {
        const FrameInfo f = tracker.next(m);
        const bool playing =
            frame > tracker.coverage().opening_frames && tracker.coverage().opening_frames > 0;
        if (before && playing && f.dead_count < 102 &&
            frame > tracker.coverage().opening_frames + 1)
            expect_follows(*before, f, name + " frame " + std::to_string(frame));
        if (each) each(f);
        before = f;
    };
    const replay::GameEnd end =
        replay::run_game(replay::setup_for(r, replay_test::game_dir()), host, call);
    EXPECT_EQ(end.frames, r.frames.size()) << name;
    return tracker.coverage();
}

TEST(GoldenReplays, TogetherCoverEveryObject) {
    const auto files = replay_test::goldens();
    ASSERT_GE(files.size(), 3u);
    replay::Coverage all;
    bool cut_by_esc = false, cut_by_d = false, played_out = false;
    for (const auto& file : files) {
        const replay::Replay r = replay_test::load(file);
        const replay::Coverage c = play_and_follow(r, file.filename().string());
        std::printf("%s: %s\n", file.filename().c_str(), c.text().c_str());
        for (int k = 1; k <= 3; ++k) all.downed[k] += c.downed[k];
        for (int i = 0; i < 3; ++i) all.capsules[i] += c.capsules[i];
        all.shot_hits += c.shot_hits;
        all.alien_hits += c.alien_hits;
        all.died = all.died || c.died;
        all.highscore_screen = all.highscore_screen || c.highscore_screen;
        if (c.opening_cut) {
            // Which key cut it: the one pressed at the retrace of the last opening frame.
            for (const auto& k : r.keys) {
                if (k.retrace != c.opening_frames) continue;
                cut_by_esc = cut_by_esc || k.byte == 0x01;
                cut_by_d = cut_by_d || k.byte == 0x20;
            }
        } else {
            played_out = played_out || c.opening_frames == 167;
        }
    }
    for (int k = 1; k <= 3; ++k)
        EXPECT_GT(all.downed[k], 0) << "no alien of kind " << k << " downed";
    EXPECT_GT(all.capsules[0], 0) << "no gun capsule taken";
    EXPECT_GT(all.capsules[1], 0) << "no energy capsule taken";
    EXPECT_GT(all.capsules[2], 0) << "no speed capsule taken";
    EXPECT_GT(all.shot_hits, 0);
    EXPECT_GT(all.alien_hits, 0);
    EXPECT_TRUE(all.died) << "no death by hits";
    EXPECT_TRUE(all.highscore_screen);
    EXPECT_TRUE(cut_by_esc) << "no opening cut by Esc";
    EXPECT_TRUE(cut_by_d) << "no opening cut by D";
    EXPECT_TRUE(played_out) << "no opening played out";
}

// Longer bot games than the goldens, where more happens in one frame: a capsule taken in the
// frame its slot gets a new one (seed 2: the gun goes from 3 to 4 at frame 7218) is told as
// well, so every change of the status still follows from the events.
TEST(BotGames, EveryChangeOfTheStatusHasItsEvents) {
    struct Game {
        std::uint64_t seed, frames;
        int dodge;
    };
    for (const Game& g : {Game{2, 8000, 0}, Game{5, 6000, 30}, Game{11, 6000, 100}}) {
        replay::BotOptions o;
        o.seed = g.seed;
        o.frames = g.frames;
        o.dodge_percent = g.dodge;
        const std::string name = "bot seed " + std::to_string(g.seed);
        std::vector<FrameInfo> at;  // frames 7217 and 7218
        play_and_follow(replay::record_bot(o, replay_test::game_dir()).replay, name,
                        [&](const FrameInfo& f) {
                            if (f.frame == 7217 || f.frame == 7218) at.push_back(f);
                        });
        if (g.seed != 2) continue;
        ASSERT_EQ(at.size(), 2u) << name;
        EXPECT_EQ(at[0].gun, 3);
        EXPECT_EQ(at[1].gun, 4);
        EXPECT_EQ(at[1].events.text(), "cap-guns");
    }
}

}  // namespace
