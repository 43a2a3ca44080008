// What a replay compares: the program's globals walked field by field (never whole structs,
// whose padding and sprite pointers differ from run to run), the displayed page, the DAC, and
// the end state. Also the per-frame facts that `dump` prints and the events it derives from two
// frames in a row (aliens downed, capsules taken, hits), which prove what a replay covers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "game/game.hpp"
#include "pc/machine.hpp"

namespace replay {

// The game's state after a frame: every global of the program (slots, counters, keys, the
// fade's palette copy, the name, the high-score table, sprite cell numbers, but no sprite
// placement, which follows from the libraries' cell sizes), the generator's state, the retrace
// count, the CRTC start address and the DAC.
std::uint64_t state_hash(const pc::Machine& m);
// The displayed page: the pixels at the latched start address, width x height of the mode.
std::uint64_t picture_hash(const pc::Screen& s);
// The same for the machine's displayed page, read straight from the planes where the picture
// lies there in the order hashed (the 360x240 pages do), without building the screen.
std::uint64_t picture_hash(pc::Machine& m);
std::uint64_t dac_hash(const pc::Machine& m);
// The run's end: the last state, the exit code, the counts, and the bytes of HIGHSCOR.E (or
// its absence).
std::uint64_t end_checksum(const pc::Machine& m, int exit_code, std::uint64_t frames,
                           const std::optional<std::vector<std::uint8_t>>& highscores);

// Events of one frame, derived from the state after it and after the frame before.
struct Events {
    std::array<int, 4> downed{};    // aliens shot down, by kind 1-3
    std::array<int, 3> capsules{};  // capsules taken: guns, energy, speed
    int shot_hits = 0;              // shots that hit the ship
    int alien_hits = 0;             // aliens that flew into the ship
    int aliens_left = 0;            // aliens that reached the end of their path
    int launched = 0;               // aliens launched
    bool esc_death = false;         // Esc destroyed the ship after the frame before
    int total() const;
    std::string text() const;  // "-" when nothing happened
};

// The state of one frame as dump shows it.
struct FrameInfo {
    std::uint64_t frame = 0;
    std::uint64_t retrace = 0;
    Longint score = 0;
    Integer energy = 0;
    Word speed = 0;
    Byte gun = 0;
    Longint dead_count = 0;
    std::string pools;  // the active slots of every pool
    std::uint64_t page = 0, dac = 0;
    Events events;
};

// What a run covered, summed over its frames.
struct Coverage {
    std::uint64_t frames = 0;
    std::uint64_t opening_frames = 0;  // frames before the first frame of play
    bool opening_cut = false;          // ended before its last hold frame
    std::array<int, 4> downed{};
    std::array<int, 3> capsules{};
    int shot_hits = 0, alien_hits = 0;
    bool esc_death = false;
    bool died = false;              // energy gone by hits
    bool highscore_screen = false;  // the table was shown
    std::string text() const;
};

// The slots of the pools whose changes from one frame to the next tell the events.
struct PoolSlots {
    std::array<TAlienRec, 51> aliens;
    std::array<TBullRec, 26> shots;
    std::array<TBonusRec, 6> capsules;
};

// Follows a run frame by frame: keeps what it needs of the frame before to tell the events.
class Tracker {
public:
    // Call once per frame, after the flip.
    FrameInfo next(pc::Machine& m);
    const Coverage& coverage() const { return cov_; }
    // Formats one dump line.
    static std::string line(const FrameInfo& f);

private:
    struct Prev {
        PoolSlots slots;
        Integer ship_x, ship_y;
        Integer energy;
        bool esc;
        Longint dead_count;
    };
    std::optional<Prev> prev_;
    bool playing_ = false;
    Coverage cov_;
};

}  // namespace replay
