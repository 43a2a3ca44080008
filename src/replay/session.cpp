/*
 * Runs games under a pc::Host and turns the runs into recordings, playbacks and dumps. They all go
 * through run_game, which chooses the directory and leaves the run and its summing up to run_in.
 * What sets them apart is the host, a LiveHost around a live one or a ScriptedHost for headless
 * runs, and the frame callback, which hashes, compares or prints.
 */
#include "replay/session.hpp"

#include <algorithm>
#include <ostream>
#include <stdexcept>

#include "game/game.hpp"
#include "replay/hash.hpp"
#include "replay/live_host.hpp"
#include "replay/scripted_host.hpp"
#include "run/run.hpp"
#include "run/scratch_dir.hpp"

#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>
#endif

namespace replay {

namespace {

// A file that cannot be read counts as an empty one.
std::vector<std::uint8_t> slurp(const std::filesystem::path& p) {
    return downfire::read_whole(p).value_or(std::vector<std::uint8_t>{});
}

// No value means that there is no regular file; one that exists but cannot be read gives an empty
// vector.
std::optional<std::vector<std::uint8_t>> read_regular(const std::filesystem::path& p) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(p, ec)) return std::nullopt;
    return slurp(p);
}

GameEnd run_in(const std::filesystem::path& dir, std::uint64_t seed, pc::Host& host,
               const FrameCall& on_frame) {
    GameEnd end;
    downfire::Run run(host, {dir, seed});
    pc::Machine& machine = run.machine();
    run.observe_frames(on_frame);
    end.exit_code = run.run();
    end.message = run.message();
    end.frames = run.frames();
    end.retraces = machine.retrace_count();
    // Read only after the run, so that the result and the end checksum hold the table as the game
    // left it.
    end.highscores = read_regular(dir / "HIGHSCOR.E");
    end.end_checksum = end_checksum(machine, end.exit_code, end.frames, end.highscores);
    return end;
}

}  // namespace

std::filesystem::path executable_dir() {
#ifdef __EMSCRIPTEN__
    // A script run by node (the web build): the directory of the script.
    const char* dir =
        emscripten_run_script_string("typeof scriptDirectory == 'string' ? scriptDirectory : ''");
    // parent_path() takes off a trailing slash: "/a/b/" gives "/a/b". An empty answer falls
    // through to the lookup below.
    if (dir && *dir) return std::filesystem::path(dir).parent_path();
#endif
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Where the link cannot be read, the current directory stands in.
    if (ec) return std::filesystem::current_path();
    return exe.parent_path();
}

std::uint64_t library_digest(const std::filesystem::path& dir) {
    Hasher h(5);
    for (const auto& lib : downfire::libraries(dir)) {
        // Only the file name goes in, so the same libraries in another directory give the same
        // digest. add_bytes puts a length before each range, which keeps the name and the contents
        // apart.
        const std::string name = lib.filename().string();
        h.add_bytes(reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
        h.add_bytes(slurp(lib));
    }
    return h.value();
}

GameEnd run_game(const GameSetup& setup, pc::Host& host, const FrameCall& on_frame) {
    // In place, the initial table in the setup is not written; the game starts with the files that
    // the directory holds.
    if (setup.in_place) return run_in(setup.library_dir, setup.seed, host, on_frame);
    const downfire::ScratchDir dir(setup.library_dir);
    if (setup.initial_highscores) dir.write("HIGHSCOR.E", *setup.initial_highscores);
    return run_in(dir.path(), setup.seed, host, on_frame);
}

GameSetup setup_for(const Replay& r, const std::filesystem::path& library_dir) {
    GameSetup s;
    s.library_dir = library_dir;
    s.seed = r.seed;
    s.initial_highscores = r.initial_highscores;
    return s;
}

// The callable keeps a reference, so `frames` must outlive it and stay where it is. Frame 1 lands
// at index 0, where FrameJudge looks for it.
FrameCall record_frames(std::vector<FrameHash>& frames) {
    return [&frames](pc::Machine& m, std::uint64_t) {
        frames.push_back({state_hash(m), picture_hash(m)});
    };
}

Recorded record(const GameSetup& setup, pc::Host& host, const FrameCall& also) {
    LiveHost recorder(host, nullptr);
    std::vector<FrameHash> frames;
    const FrameCall note = record_frames(frames);
    Recorded out;
    out.end = run_game(setup, recorder, [&](pc::Machine& m, std::uint64_t f) {
        // The hashes are taken first, so nothing that `also` does to the machine can get into the
        // recording.
        note(m, f);
        if (also) also(m, f);
    });
    // Without a name, as when the run ended before one was typed, there is only the end and no
    // replay.
    if (recorder.name().empty()) return out;
    Replay& r = out.replay.emplace();
    r.seed = setup.seed;
    r.name = recorder.name();
    r.library_digest = library_digest(setup.library_dir);
    r.initial_highscores = setup.initial_highscores;
    r.keys = recorder.keys();
    r.frames = std::move(frames);
    r.end_retrace = static_cast<std::uint32_t>(out.end.retraces);
    r.exit_code = out.end.exit_code;
    r.stopped = recorder.stopped();
    r.end_checksum = out.end.end_checksum;
    return out;
}

// Returns an empty string when the frame matches. Frames count from 1, so frame 3 is compared with
// index 2 and frame 0 must not be passed. The state is compared first, and the picture is hashed
// only when the state agrees.
std::string FrameJudge::differs(pc::Machine& m, std::uint64_t frame) const {
    if (frame > r_.frames.size())
        return "the run goes on past the recorded " + std::to_string(r_.frames.size()) + " frames";
    const FrameHash& want = r_.frames[static_cast<std::size_t>(frame - 1)];
    const char* what = nullptr;
    if (state_hash(m) != want.state) {
        what = "the game state";
    } else if (pictures_ && picture_hash(m) != want.picture) {
        what = "the displayed picture";
    }
    if (what == nullptr) return {};
    return "frame " + std::to_string(frame) + " (retrace " + std::to_string(m.retrace_count()) +
           ") differs from the recording: " + what;
}

Playback play_back(const Replay& r, const std::filesystem::path& library_dir, pc::Host& live) {
    LiveHost host(live, &r);
    // Pictures are compared only when the sprite libraries are those of the recording, since other
    // sprites draw other pictures.
    const FrameJudge judge(r, library_digest(library_dir) == r.library_digest);
    Playback out;
    out.end = run_game(setup_for(r, library_dir), host, [&](pc::Machine& m, std::uint64_t f) {
        // Zero can stand for "none yet" because frames count from 1. After the first difference
        // the run plays on, but no more frames are hashed.
        if (out.first_bad == 0 && !judge.differs(m, f).empty()) out.first_bad = f;
    });
    // A difference outranks an early end. A frame past the recorded ones counts as a difference
    // too, so the last branch is left with a run of the recorded length.
    if (out.first_bad != 0) {
        out.message =
            "the playback parted from the recording at frame " + std::to_string(out.first_bad);
    } else if (out.end.frames < r.frames.size()) {
        out.message = "stopped at frame " + std::to_string(out.end.frames) + " of " +
                      std::to_string(r.frames.size());
    } else {
        out.message = "played " + std::to_string(out.end.frames) + " frames as recorded";
    }
    return out;
}

// Compares nothing: a run that parts from the recording still returns its frame count.
std::uint64_t play_headless(const Replay& r, const std::filesystem::path& library_dir) {
    ScriptedHost host(r);
    return run_game(setup_for(r, library_dir), host, FrameCall{}).frames;
}

Coverage dump_replay(const Replay& r, const std::filesystem::path& library_dir, std::ostream& out) {
    ScriptedHost host(r);
    // One tracker sees the frames in order, and its coverage is read only once the run is over.
    Tracker tracker;
    const FrameCall call = [&](pc::Machine& m, std::uint64_t) {
        out << Tracker::line(tracker.next(m)) << '\n';
    };
    const GameEnd end = run_game(setup_for(r, library_dir), host, call);
    // "none" means no high-score file at the end; an empty file prints as "0 bytes".
    out << "end frames " << end.frames << " retrace " << end.retraces << " exit " << end.exit_code
        << " highscores "
        << (end.highscores ? std::to_string(end.highscores->size()) + " bytes"
                           : std::string("none"))
        << " | " << tracker.coverage().text() << '\n';
    return tracker.coverage();
}

}  // namespace replay
