// A golden replay played headless from start to end (loading, opening, play, death, the table),
// in frames per second: as plain playback and as a check that hashes every frame. The baseline
// is the page clears alone: a memset of the bytes the page clear writes, once per frame.
// ReplayFigures prints the two figures as lines, each beside its baseline measured in the same
// run: replay-play beside the frames a second of a loop that only clears the page (a memset of
// its bytes), replay-check beside replay-play (the same replay, the same run start, no hashing),
// and the check as the tool runs it, spread over copies of the process (replay-check-N-jobs),
// beside the check in one process. From outside: the tool's check of the three goldens with the
// jobs it chooses (replay-tool-check) beside the same with --jobs 1, taking turns.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "baseline.hpp"
#include "replay/session.hpp"

namespace {

const replay::Replay& golden() {
    static const replay::Replay r = [] {
        std::string error;
        auto loaded =
            replay::read_replay(std::string(DOWNFIRE_REPLAYS_DIR) + "/cut-esc.dfr", error);
        if (!loaded) throw std::runtime_error(error);
        return *loaded;
    }();
    return r;
}

using Clock = std::chrono::steady_clock;

// Frames per second, the time of a frame beside a page clear's memset, and the speed beside
// the display's 59.98 frames a second.
void report_fps(benchmark::State& state, std::uint64_t frames, Clock::duration spent) {
    const double secs = std::chrono::duration<double>(spent).count();
    const double fps = static_cast<double>(frames) / secs;
    state.counters["fps"] = fps;
    state.counters["frames"] = static_cast<double>(frames / state.iterations());
    state.counters["x_realtime"] = fps / 59.98;
    bench::report(state, "frame_us", 1e6 / fps, bench::memset_seconds() * 1e6, "memset_us");
}

void BM_ReplayPlay(benchmark::State& state) {
    const replay::Replay& r = golden();
    std::uint64_t frames = 0;
    const auto start = Clock::now();
    for (auto _ : state) frames += replay::play_headless(r, DOWNFIRE_GAME_DIR);
    report_fps(state, frames, Clock::now() - start);
}
BENCHMARK(BM_ReplayPlay)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReplayCheck(benchmark::State& state) {
    const replay::Replay& r = golden();
    std::uint64_t frames = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        const replay::CheckResult c = replay::check_replay(r, DOWNFIRE_GAME_DIR);
        if (!c.identical) {
            state.SkipWithError(c.message.c_str());
            return;
        }
        frames += r.frames.size();
    }
    report_fps(state, frames, Clock::now() - start);
}
BENCHMARK(BM_ReplayCheck)->Unit(benchmark::kMillisecond)->UseRealTime();

// Seconds of one call of fn, the best of `rounds`.
template <typename Fn>
double best_seconds(Fn&& fn, int rounds) {
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        fn();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

void BM_ReplayFigures(benchmark::State& state) {
    const replay::Replay& r = golden();
    const auto frames = static_cast<double>(r.frames.size());
    const replay::CheckOptions spread{replay::check_jobs()};
    double play = 1e9, check = 1e9, check_spread = 1e9;
    for (auto _ : state) {
        // Rounds of each in turn, so that both meet the same load of the machine.
        for (int round = 0; round < 10; ++round) {
            play = std::min(play,
                            best_seconds([&] { replay::play_headless(r, DOWNFIRE_GAME_DIR); }, 1));
            check =
                std::min(check, best_seconds(
                                    [&] {
                                        if (!replay::check_replay(r, DOWNFIRE_GAME_DIR).identical)
                                            state.SkipWithError("the golden replay differs");
                                    },
                                    1));
            check_spread =
                std::min(check_spread,
                         best_seconds(
                             [&] {
                                 if (!replay::check_replay(r, DOWNFIRE_GAME_DIR, spread).identical)
                                     state.SkipWithError("the golden replay differs");
                             },
                             1));
        }
    }
    // In thousands of frames a second.
    const double clear_fps = 1e-3 / bench::memset_seconds();
    play /= 1e-3;
    check /= 1e-3;
    check_spread /= 1e-3;
    state.counters["play_kfps"] = frames / play;
    state.counters["check_kfps"] = frames / check;
    state.counters["check_jobs_kfps"] = frames / check_spread;
    bench::print_line("replay-play", frames / play, "kframes/s", "page-clear-memset", clear_fps,
                      "kframes/s");
    bench::print_line("replay-check", frames / check, "kframes/s", "replay-play", frames / play,
                      "kframes/s");
    bench::print_line(("replay-check-" + std::to_string(spread.jobs) + "-jobs").c_str(),
                      frames / check_spread, "kframes/s", "replay-check", frames / check,
                      "kframes/s");
}
BENCHMARK(BM_ReplayFigures)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

extern "C" char** environ;

// Runs downfire-replay with `args`, its output to /dev/null; false when it fails.
bool run_tool(const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>(DOWNFIRE_REPLAY_TOOL)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int err = posix_spawn(&pid, DOWNFIRE_REPLAY_TOOL, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    return err == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

void BM_ToolCheckFigures(benchmark::State& state) {
    std::vector<std::string> goldens;
    for (const auto& e : std::filesystem::directory_iterator(DOWNFIRE_REPLAYS_DIR))
        if (e.path().extension() == ".dfr") goldens.push_back(e.path().string());
    std::sort(goldens.begin(), goldens.end());
    std::vector<std::string> chosen{"check"}, one{"check", "--jobs", "1"};
    chosen.insert(chosen.end(), goldens.begin(), goldens.end());
    one.insert(one.end(), goldens.begin(), goldens.end());
    double t_chosen = 1e9, t_one = 1e9;
    for (auto _ : state) {
        for (int round = 0; round < 10; ++round) {
            t_chosen = std::min(t_chosen, best_seconds(
                                              [&] {
                                                  if (!run_tool(chosen))
                                                      state.SkipWithError("check failed");
                                              },
                                              1));
            t_one = std::min(t_one, best_seconds(
                                        [&] {
                                            if (!run_tool(one)) state.SkipWithError("check failed");
                                        },
                                        1));
        }
    }
    state.counters["chosen_ms"] = t_chosen * 1e3;
    state.counters["one_job_ms"] = t_one * 1e3;
    bench::print_line("replay-tool-check", t_chosen * 1e3, "ms", "replay-tool-check-1-job",
                      t_one * 1e3, "ms");
}
BENCHMARK(BM_ToolCheckFigures)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
