// A player for making golden replays without hands: it reads the game's state at every retrace
// and holds keys the way a player would (steers toward capsules and above aliens, taps fire,
// dodges now and then), cuts the opening short or lets it play out, ends the game with Esc after
// a number of frames unless it dies first, and leaves the high-score screen with Esc. What it
// pressed is recorded as an ordinary replay.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pc/machine.hpp"
#include "replay/format.hpp"
#include "replay/state.hpp"

namespace replay {

struct BotOptions {
    std::uint64_t seed = 1;
    std::string name = "BOT";
    std::uint64_t frames = 3000;  // frames of play before it presses Esc (if still alive)
    enum class Cut { None, Esc, D } cut = Cut::None;
    std::uint64_t cut_after = 20;  // hold frames of the opening before the cut
    int dodge_percent = 60;        // how often it sees a threat coming
    std::optional<std::vector<std::uint8_t>> initial_highscores;
};

class Bot {
public:
    explicit Bot(const BotOptions& o);
    // Called after every flip.
    void frame_done();
    // Called at every retrace: the key bytes to hand to the controller now.
    void keys(pc::Machine& m, std::vector<std::uint8_t>& out);

private:
    void want(std::uint8_t scan) { want_[scan] = true; }
    void play(pc::Machine& m);
    std::uint32_t next_random();

    BotOptions o_;
    std::uint64_t frames_ = 0, play_frames_ = 0;
    bool playing_ = false;
    std::uint64_t end_retraces_ = 0;
    bool fire_phase_ = false;
    std::uint64_t rng_;
    int dodge_dir_ = 0, dodge_left_ = 0;
    bool held_[128] = {};
    bool want_[128] = {};
};

struct BotResult {
    Replay replay;
    Coverage coverage;
    Longint score = 0;
};
// Plays a whole game headless with the bot and records it.
BotResult record_bot(const BotOptions& o, const std::filesystem::path& library_dir);

}  // namespace replay
