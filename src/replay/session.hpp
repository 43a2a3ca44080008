// Recording, playing back and checking games: the one way the window, the page, the command line
// and the bot run a game for a replay. A game runs in a scratch copy of the game directory (the
// sprite libraries, and a HIGHSCOR.E only when the replay starts from one), or in the game
// directory itself for the page, on a given host, with a call after every frame.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "pc/host.hpp"
#include "pc/machine.hpp"
#include "replay/format.hpp"
#include "replay/state.hpp"

namespace replay {

// The directory of the running executable, where the sprite libraries are staged.
std::filesystem::path executable_dir();
// A digest of the *.WAD files of a directory: their names and bytes, in name order.
std::uint64_t library_digest(const std::filesystem::path& dir);

struct GameSetup {
    std::filesystem::path library_dir;
    std::uint64_t seed = 0;
    std::optional<std::vector<std::uint8_t>> initial_highscores;
    // Run in library_dir itself, whose HIGHSCOR.E (if any) is initial_highscores, rather than in
    // a scratch copy: the table the game writes stays there.
    bool in_place = false;
};

struct GameEnd {
    int exit_code = 0;
    std::string message;  // the runtime error line, if any
    std::uint64_t frames = 0;
    std::uint64_t retraces = 0;
    std::optional<std::vector<std::uint8_t>> highscores;  // HIGHSCOR.E as the run left it
    std::uint64_t end_checksum = 0;
};

// Called after every flip with the frame's number (from 1).
using FrameCall = std::function<void(pc::Machine& m, std::uint64_t frame)>;

// Runs the whole program once on `host`. Throws std::runtime_error when the scratch directory
// cannot be made. The host's shutdown is called before the machine goes.
GameEnd run_game(const GameSetup& setup, pc::Host& host, const FrameCall& on_frame);
GameSetup setup_for(const Replay& r, const std::filesystem::path& library_dir);

// --- Recording --------------------------------------------------------------------------------

struct Recorded {
    GameEnd end;
    std::optional<Replay> replay;  // none: the game ended before a name was given
};
// Plays a game on `host` (the window, the page, the bot) and records it: every key byte the host
// hands over with its retrace, the name typed, both hashes of every frame, the end. A stop the
// host reports once the game is under way takes effect at the next retrace, so that the
// recording ends at a retrace it can name. `also` is called after every frame as well.
Recorded record(const GameSetup& setup, pc::Host& host, const FrameCall& also = {});
// The frame call that notes both hashes of every frame.
FrameCall record_frames(std::vector<FrameHash>& frames);

// --- Judging and playing back -----------------------------------------------------------------

// A recording's frames against a run's: the one place that says how a frame differs.
class FrameJudge {
public:
    // pictures: the sprite libraries are those of the recording, so pictures compare.
    FrameJudge(const Replay& r, bool pictures) : r_(r), pictures_(pictures) {}
    // What frame `frame` of the run says where it differs from the recording; empty where it
    // matches. A frame past the recorded ones differs.
    std::string differs(pc::Machine& m, std::uint64_t frame) const;
    bool pictures() const { return pictures_; }

private:
    const Replay& r_;
    bool pictures_;
};

struct Playback {
    GameEnd end;
    std::uint64_t first_bad = 0;  // the first frame that parted from the recording (0: none)
    std::string message;          // parted, stopped early, or played as recorded
};
// Plays a recording back on a live host (the window, the page) at the host's pace: the live
// keys are taken out and the recorded ones handed over, the name comes from the recording, a
// stop the host reports ends the playback at once; every frame is judged.
Playback play_back(const Replay& r, const std::filesystem::path& library_dir, pc::Host& live);

// --- Checking ---------------------------------------------------------------------------------

struct CheckResult {
    bool identical = false;
    std::string message;          // what differs, or how many frames were identical
    std::uint64_t first_bad = 0;  // the first frame that differs (0: none, or the end)
    bool pictures_compared = true;
    int copies = 0;     // copies of the process that checked a segment each
    int stop_code = 0;  // 128 + the stop signal that ended the check early (0: none)
};
struct CheckOptions {
    // Processes that check at once. Above 1 the run is played once without hashing, and copies
    // of the process (fork) check it `segment` frames each (0: about two segments a job);
    // where there is no fork, 1.
    int jobs = 1;
    std::uint64_t segment = 0;
    // A copy that sends nothing for this long (it signs its life every few hundred frames) is
    // ended, and the check fails.
    int silence_limit_s = 60;
};
// The jobs a check takes here: the processors this process may run on, at most 4.
int check_jobs();
// The jobs worth taking for a recording of `frames` frames, at most `cap`: a copy of the process
// costs a few milliseconds before it checks a frame, and pays for itself only with
// kFramesPerJob frames or more to check, so a short recording is checked in one process.
inline constexpr std::uint64_t kFramesPerJob = 6000;
int check_jobs_for(std::uint64_t frames, int cap);
// Plays a recording headless as fast as it can and compares it frame by frame. Pictures are
// compared only when the sprite libraries are those the recording was made with. The result is
// the same for every number of jobs. Only a process with no other thread may check with more
// than one job. A stop signal (frontend/signals.hpp) ends it early with every copy ended and every
// scratch directory removed.
CheckResult check_replay(const Replay& r, const std::filesystem::path& library_dir,
                         const CheckOptions& options = {});

// Plays a recording headless without comparing anything; returns the frames played.
std::uint64_t play_headless(const Replay& r, const std::filesystem::path& library_dir);

// Plays a recording headless and writes one line per frame, then a summary line.
Coverage dump_replay(const Replay& r, const std::filesystem::path& library_dir, std::ostream& out);

}  // namespace replay
