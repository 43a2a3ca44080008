/*
 * Runs the whole game once in a scratch directory and gathers how it ended; playing, dumping and
 * recording are all built on that one run. A host drives it: ReplayHost notes the retrace, decides
 * whether to stop there, and lets KeyFeed hand over the keys recorded for it. A frame call, if
 * given, sees the machine after each frame.
 */
#include "runner.hpp"

#include <algorithm>
#include <ostream>
#include <stdexcept>

#include "game/game.hpp"
#include "hash.hpp"
#include "run/run.hpp"
#include "run/scratch_dir.hpp"

#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>
#endif

namespace replay {

namespace {

// A file that cannot be read counts as empty, so in the digest only its name takes part.
std::vector<std::uint8_t> slurp(const std::filesystem::path& p) {
    return downfire::read_whole(p).value_or(std::vector<std::uint8_t>{});
}

}  // namespace

std::filesystem::path executable_dir() {
#ifdef __EMSCRIPTEN__
    // A script run by node (the web build): the directory of the script.
    const char* dir =
        emscripten_run_script_string("typeof scriptDirectory == 'string' ? scriptDirectory : ''");
    if (dir && *dir) return std::filesystem::path(dir).parent_path();
#endif
    // With an error code the call does not throw; where /proc is not available the current
    // directory is used.
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path();
    return exe.parent_path();
}

std::uint64_t library_digest(const std::filesystem::path& dir) {
    Hasher h(5);
    for (const auto& lib : downfire::libraries(dir)) {
        // Only the file name is hashed, not its directory: the same libraries elsewhere give the
        // same digest, a renamed one does not.
        const std::string name = lib.filename().string();
        h.add_bytes(reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
        h.add_bytes(slurp(lib));
    }
    return h.value();
}

GameEnd run_game(const GameSetup& setup, pc::Host& host, const FrameCall& on_frame) {
    // Declared before the run so that it is destroyed after it; the high scores are written before
    // the program starts and read back before the directory goes.
    const downfire::ScratchDir dir(setup.library_dir);
    if (setup.initial_highscores) dir.write("HIGHSCOR.E", *setup.initial_highscores);
    GameEnd end;
    std::vector<pc::Probes::KeyEvent> log;
    downfire::Run run(host, {dir.path(), setup.seed});
    pc::Machine& machine = run.machine();
    run.observe_frames(on_frame);
    if (setup.log_keys) machine.probes.key_log = &log;
    end.exit_code = run.run();
    end.message = run.message();
    // The log is a local of this function, so the machine lets go of it once the run is over.
    machine.probes.key_log = nullptr;
    end.frames = run.frames();
    end.retraces = machine.retrace_count();
    end.highscores = dir.read("HIGHSCOR.E");
    end.end_checksum = end_checksum(machine, end.exit_code, end.frames, end.highscores);
    for (const auto& k : log) end.keys.push_back({static_cast<std::uint32_t>(k.retrace), k.byte});
    return end;
}

void KeyFeed::feed(std::uint64_t now, pc::KeyBytes& keys) {
    // Relies on keys in order of retrace. With keys at 3, 5 and 5, a first call for 5 drops the 3,
    // pushes both others and leaves next_ at 3; a second call for 5 pushes nothing.
    while (next_ < keys_.size() && keys_[next_].retrace <= now) {
        if (keys_[next_].retrace == now) keys.push(keys_[next_].byte);
        ++next_;
    }
}

void ReplayHost::retrace(std::uint64_t now) {
    retrace_ = now;
    if (r_.stopped && now == r_.end_retrace) stop_code_ = r_.exit_code;
    // With end_retrace 900, a stopped recording ends at 900 with its own code; any other still
    // running at 901 gets 255.
    if (now > r_.end_retrace && stop_code_ == 0) {
        overran_ = true;
        stop_code_ = 255;
    }
}

std::optional<std::string> ReplayHost::read_line(pc::LineInput& line) {
    (void)line;
    // The name is given once; a further read sees the end of the input.
    if (name_given_) return std::nullopt;
    name_given_ = true;
    return r_.name;
}

Replay make_replay(const GameSetup& setup, const std::string& name, std::vector<FrameHash> frames,
                   const GameEnd& end, bool stopped) {
    Replay r;
    r.seed = setup.seed;
    r.name = name.substr(0, 255);
    r.library_digest = library_digest(setup.library_dir);
    r.initial_highscores = setup.initial_highscores;
    r.keys = end.keys;
    r.frames = std::move(frames);
    r.end_retrace = static_cast<std::uint32_t>(end.retraces);
    r.exit_code = end.exit_code;
    r.stopped = stopped;
    r.end_checksum = end.end_checksum;
    return r;
}

FrameCall record_frames(std::vector<FrameHash>& frames) {
    // Holds a reference, so the vector must outlive the returned call.
    return [&frames](pc::Machine& m, std::uint64_t) {
        frames.push_back({state_hash(m), picture_hash(m)});
    };
}

GameSetup setup_for(const Replay& r, const std::filesystem::path& library_dir) {
    GameSetup s;
    s.library_dir = library_dir;
    s.seed = r.seed;
    s.initial_highscores = r.initial_highscores;
    return s;
}

std::uint64_t play_headless(const Replay& r, const std::filesystem::path& library_dir) {
    ReplayHost host(r);
    return run_game(setup_for(r, library_dir), host, FrameCall{}).frames;
}

Coverage dump_replay(const Replay& r, const std::filesystem::path& library_dir, std::ostream& out) {
    ReplayHost host(r);
    Tracker tracker;
    const FrameCall call = [&](pc::Machine& m, std::uint64_t) {
        out << Tracker::line(tracker.next(m)) << '\n';
    };
    const GameEnd end = run_game(setup_for(r, library_dir), host, call);
    out << "end frames " << end.frames << " retrace " << end.retraces << " exit " << end.exit_code
        << " highscores "
        << (end.highscores ? std::to_string(end.highscores->size()) + " bytes"
                           : std::string("none"))
        << " | " << tracker.coverage().text() << '\n';
    return tracker.coverage();
}

}  // namespace replay
