#include "runner.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <stdexcept>

#include "game/game.hpp"
#include "hash.hpp"

namespace replay {

namespace {

std::vector<std::uint8_t> slurp(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::vector<std::filesystem::path> libraries(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        if (e.is_regular_file() && e.path().extension() == ".WAD") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// A scratch copy of the game directory, entered for the run and removed after it.
class ScratchDir {
public:
    ScratchDir(const std::filesystem::path& library_dir,
               const std::optional<std::vector<std::uint8_t>>& highscores) {
        // $TMPDIR, or /tmp without it; one that is missing or takes no directory is named.
        const char* tmpdir = std::getenv("TMPDIR");
        const std::string base = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
        std::string tmpl = base + "/downfire-replay-XXXXXX";
        if (!mkdtemp(tmpl.data()))
            throw std::runtime_error("cannot make a scratch directory under " + base + ": " +
                                     std::strerror(errno) + " (see TMPDIR)");
        dir_ = tmpl;
        // A library that cannot be copied ends the run, and the scratch directory goes with it.
        try {
            for (const auto& lib : libraries(library_dir))
                std::filesystem::copy_file(lib, dir_ / lib.filename());
            if (highscores) {
                std::ofstream f(dir_ / "HIGHSCOR.E", std::ios::binary);
                f.write(reinterpret_cast<const char*>(highscores->data()),
                        static_cast<std::streamsize>(highscores->size()));
                if (!f) throw std::runtime_error("cannot write HIGHSCOR.E in " + dir_.string());
            }
            old_ = std::filesystem::current_path();
            std::filesystem::current_path(dir_);
        } catch (...) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
            throw;
        }
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::current_path(old_, ec);
        std::filesystem::remove_all(dir_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::optional<std::vector<std::uint8_t>> highscores() const {
        const auto p = dir_ / "HIGHSCOR.E";
        if (!std::filesystem::is_regular_file(p)) return std::nullopt;
        return slurp(p);
    }

private:
    std::filesystem::path dir_, old_;
};

// The frame call of the run under way (the program's hook takes no context).
struct Current {
    const FrameCall* call = nullptr;
    pc::Machine* machine = nullptr;
    std::uint64_t frames = 0;
};
Current g_current;

void frame_hook() {
    ++g_current.frames;
    if (g_current.call && *g_current.call) (*g_current.call)(*g_current.machine, g_current.frames);
}

}  // namespace

std::filesystem::path executable_dir() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path();
    return exe.parent_path();
}

std::uint64_t library_digest(const std::filesystem::path& dir) {
    Hasher h(5);
    for (const auto& lib : libraries(dir)) {
        const std::string name = lib.filename().string();
        h.add_bytes(reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
        h.add_bytes(slurp(lib));
    }
    return h.value();
}

GameEnd run_game(const GameSetup& setup, pc::Host& host, const FrameCall& on_frame) {
    ScratchDir dir(setup.library_dir, setup.initial_highscores);
    GameEnd end;
    std::vector<pc::Machine::KeyEvent> log;
    pc::Machine machine(host, setup.seed);
    pc::set_machine(&machine);
    ResetProgramState();
    g_current = Current{&on_frame, &machine, 0};
    AfterFrame = frame_hook;
    if (setup.log_keys) machine.key_log = &log;
    end.exit_code = RunProgram(&end.message);
    AfterFrame = nullptr;
    machine.key_log = nullptr;
    end.frames = g_current.frames;
    g_current = Current{};
    end.retraces = machine.retrace_count();
    end.highscores = dir.highscores();
    end.end_checksum = end_checksum(machine, end.exit_code, end.frames, end.highscores);
    for (const auto& k : log) end.keys.push_back({static_cast<std::uint32_t>(k.retrace), k.byte});
    host.shutdown(machine);
    ResetProgramState();
    pc::set_machine(nullptr);
    return end;
}

void KeyFeed::feed(pc::Machine& m) {
    const std::uint64_t now = m.retrace_count();
    batch_.clear();
    while (next_ < keys_.size() && keys_[next_].retrace <= now) {
        if (keys_[next_].retrace == now) batch_.push_back(keys_[next_].byte);
        ++next_;
    }
    if (!batch_.empty()) m.key_bytes(batch_);
}

void ReplayHost::retrace(pc::Machine& m) {
    const std::uint64_t now = m.retrace_count();
    if (r_.stopped && now == r_.end_retrace) stop_code_ = r_.exit_code;
    if (now > r_.end_retrace && stop_code_ == 0) {
        overran_ = true;
        stop_code_ = 255;
    }
}

std::optional<std::string> ReplayHost::read_line(pc::Machine& m) {
    (void)m;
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

CheckResult check_replay(const Replay& r, const std::filesystem::path& library_dir) {
    CheckResult res;
    res.pictures_compared = library_digest(library_dir) == r.library_digest;
    ReplayHost host(r);
    std::string first;
    const FrameCall call = [&](pc::Machine& m, std::uint64_t frame) {
        if (res.first_bad != 0) return;
        if (frame > r.frames.size()) {
            res.first_bad = frame;
            first =
                "the run goes on past the recorded " + std::to_string(r.frames.size()) + " frames";
        } else if (state_hash(m) != r.frames[frame - 1].state) {
            res.first_bad = frame;
            first = "frame " + std::to_string(frame) + " (retrace " +
                    std::to_string(m.retrace_count()) +
                    ") differs from the recording: the game state";
        } else if (res.pictures_compared && picture_hash(m) != r.frames[frame - 1].picture) {
            res.first_bad = frame;
            first = "frame " + std::to_string(frame) + " (retrace " +
                    std::to_string(m.retrace_count()) +
                    ") differs from the recording: the displayed picture";
        }
        if (res.first_bad != 0) host.stop(254);
    };
    const GameEnd end = run_game(setup_for(r, library_dir), host, call);
    if (res.first_bad != 0) {
        res.message = first;
        return res;
    }
    const std::string exit_text = "exit code " + std::to_string(end.exit_code) +
                                  (end.message.empty() ? "" : " (" + end.message + ")");
    if (host.overran()) {
        res.first_bad = end.frames + 1;
        res.message = "the run goes on past the recorded end (retrace " +
                      std::to_string(r.end_retrace) + ", after frame " +
                      std::to_string(r.frames.size()) + ")";
        return res;
    }
    if (end.frames != r.frames.size()) {
        res.first_bad = end.frames + 1;
        res.message = "the run ended after " + std::to_string(end.frames) + " frames (" +
                      exit_text + "); the recording has " + std::to_string(r.frames.size());
        return res;
    }
    if (end.exit_code != r.exit_code || end.retraces != r.end_retrace ||
        end.end_checksum != r.end_checksum) {
        res.first_bad = end.frames + 1;
        res.message = "the end state differs from the recording after frame " +
                      std::to_string(end.frames) + ": " + exit_text + " (recorded " +
                      std::to_string(r.exit_code) + "), ended at retrace " +
                      std::to_string(end.retraces) + " (recorded " + std::to_string(r.end_retrace) +
                      ")" +
                      (end.exit_code == r.exit_code && end.retraces == r.end_retrace
                           ? ", the final state or HIGHSCOR.E differs"
                           : "");
        return res;
    }
    res.identical = true;
    res.message = std::to_string(end.frames) + " frames identical" +
                  (res.pictures_compared ? "" : " (game state only)");
    return res;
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
