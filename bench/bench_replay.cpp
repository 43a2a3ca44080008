// A golden replay played headless from start to end (loading, opening, play, death, the table),
// in frames per second: as plain playback and as a check that hashes every frame. The baseline
// is the page clears alone: a memset of the bytes the page clear writes, once per frame.
#include <chrono>
#include <string>

#include "baseline.hpp"
#include "replay/runner.hpp"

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

}  // namespace
