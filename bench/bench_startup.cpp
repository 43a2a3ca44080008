// SPDX-License-Identifier: MIT
// The start-up, from the process start to the first frame shown: `downfire-replay first-frame`
// is spawned in the game's directory with the name on a pipe, runs the game headless and ends
// at the retrace that shows the first drawn frame. Spawning the real process counts what a
// player waits for (loading the executable and its libraries, static set-up, the name prompt,
// the mode switch, loading the nine sprite libraries, the first frames of the opening), which
// an in-process timing would miss. The baseline is the same spawn of /bin/true; both figures
// are the median of 21 spawns. (The window's start-up is in bench_window.cpp.)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "baseline.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Spawns the program with `input` on its standard input and its output thrown away; returns
// its exit code (-1 when it could not be run).
int spawn(const char* path, const char* arg, const std::string& input) {
    int in[2];
    if (pipe(in) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(path), const_cast<char*>(arg), nullptr};
    if (!arg) argv[1] = nullptr;
    pid_t pid = 0;
    const int r = posix_spawn(&pid, path, &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    if (r != 0) {
        close(in[1]);
        return -1;
    }
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
        // The child may have ended before reading: its exit code tells.
    }
    close(in[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double spawn_seconds(const char* path, const char* arg, const std::string& input) {
    std::vector<double> times;
    for (int i = 0; i < 21; ++i) {
        const auto t0 = Clock::now();
        spawn(path, arg, input);
        times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void BM_StartupToFirstFrame(benchmark::State& state) {
    for (auto _ : state) {
        if (spawn(DOWNFIRE_REPLAY_TOOL, "first-frame", "BENCH\n") != 0) {
            state.SkipWithError("downfire-replay first-frame failed");
            return;
        }
    }
    const double figure = spawn_seconds(DOWNFIRE_REPLAY_TOOL, "first-frame", "BENCH\n");
    const double base = spawn_seconds("/bin/true", nullptr, "");
    bench::report(state, "startup_ms", figure * 1e3, base * 1e3, "true_ms");
    bench::print_line("startup-headless", figure * 1e3, "ms", "spawn-true", base * 1e3, "ms");
}
BENCHMARK(BM_StartupToFirstFrame)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
