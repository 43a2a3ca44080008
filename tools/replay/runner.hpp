// Runs whole games for replays: in a scratch copy of the game directory (the sprite libraries,
// and a HIGHSCOR.E only when the replay starts from one), on a given host, with a call after
// every frame. Also the headless hosts that feed a recording back, and the checks built on them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "format.hpp"
#include "pc/host.hpp"
#include "pc/machine.hpp"
#include "state.hpp"

namespace replay {

// The directory of the running executable, where the sprite libraries are staged.
std::filesystem::path executable_dir();
// A digest of the *.WAD files of a directory: their names and bytes, in name order.
std::uint64_t library_digest(const std::filesystem::path& dir);

struct GameSetup {
    std::filesystem::path library_dir;
    std::uint64_t seed = 0;
    std::optional<std::vector<std::uint8_t>> initial_highscores;
    bool log_keys = false;  // note every key byte with its retrace (GameEnd::keys)
};

struct GameEnd {
    int exit_code = 0;
    std::string message;  // the runtime error line, if any
    std::uint64_t frames = 0;
    std::uint64_t retraces = 0;
    std::optional<std::vector<std::uint8_t>> highscores;  // HIGHSCOR.E as the run left it
    std::uint64_t end_checksum = 0;
    std::vector<KeyEvent> keys;
};

// Called after every flip with the frame's number (from 1).
using FrameCall = std::function<void(pc::Machine& m, std::uint64_t frame)>;

// Runs the whole program once on `host` in a scratch copy of the library directory. Throws
// std::runtime_error when the scratch directory cannot be made. The host's shutdown is called
// before the machine goes.
GameEnd run_game(const GameSetup& setup, pc::Host& host, const FrameCall& on_frame);

// Hands recorded key bytes to the keyboard controller at the retrace each arrived at.
class KeyFeed {
public:
    explicit KeyFeed(const std::vector<KeyEvent>& keys) : keys_(keys) {}
    // The bytes recorded at retrace `now`.
    void feed(std::uint64_t now, pc::KeyBytes& keys);

private:
    const std::vector<KeyEvent>& keys_;
    std::size_t next_ = 0;
};

// The headless host of a recording: virtual clock, the recorded keys, the recorded name. A
// recording that was stopped (a closed window, a signal) is stopped at the same retrace with the
// same code; a run that goes on past the recorded end is stopped one retrace later.
class ReplayHost : public pc::Host {
public:
    explicit ReplayHost(const Replay& r) : r_(r), feed_(r.keys) {}
    void retrace(std::uint64_t n) override;
    bool wants_screens() const override { return false; }
    void poll_input(pc::KeyBytes& keys) override { feed_.feed(retrace_, keys); }
    std::optional<std::string> read_line(pc::LineInput& line) override;
    int stop_requested() override { return stop_code_; }
    void stop(int code) { stop_code_ = code; }
    bool overran() const { return overran_; }

private:
    const Replay& r_;
    KeyFeed feed_;
    std::uint64_t retrace_ = 0;
    bool name_given_ = false;
    bool overran_ = false;
    int stop_code_ = 0;
};

// The recording of a run: what it was started with, the frames' hashes and its end. `stopped`:
// the host ended the run at its last retrace, not the program.
Replay make_replay(const GameSetup& setup, const std::string& name, std::vector<FrameHash> frames,
                   const GameEnd& end, bool stopped);
// The frame call that notes both hashes of every frame.
FrameCall record_frames(std::vector<FrameHash>& frames);

GameSetup setup_for(const Replay& r, const std::filesystem::path& library_dir);

struct CheckResult {
    bool identical = false;
    std::string message;          // what differs, or how many frames were identical
    std::uint64_t first_bad = 0;  // the first frame that differs (0: none, or the end)
    bool pictures_compared = true;
    int copies = 0;  // copies of the process that checked a segment each
};
struct CheckOptions {
    // Processes that check at once. Above 1 the run is played once without hashing, and copies
    // of the process (fork) check it `segment` frames each (0: about two segments a job);
    // where there is no fork, 1.
    int jobs = 1;
    std::uint64_t segment = 0;
};
// The jobs a check takes here: the processors this process may run on, at most 4.
int check_jobs();
// Plays a recording headless as fast as it can and compares it frame by frame. Pictures are
// compared only when the sprite libraries are those the recording was made with. The result is
// the same for every number of jobs. Only a process with no other thread may check with more
// than one job.
CheckResult check_replay(const Replay& r, const std::filesystem::path& library_dir,
                         const CheckOptions& options = {});

// Plays a recording headless without comparing anything; returns the frames played.
std::uint64_t play_headless(const Replay& r, const std::filesystem::path& library_dir);

// Plays a recording headless and writes one line per frame, then a summary line.
Coverage dump_replay(const Replay& r, const std::filesystem::path& library_dir, std::ostream& out);

}  // namespace replay
