// The game window as a player meets it, measured from outside on a real X display (a private
// Xvfb when there is no DISPLAY): the real downfire process is spawned in a scratch copy of the
// game's directory.
//
// - startup-window: exec to the first picture shown. With no terminal the window opens at once
//   on the text screen; the figure is the time until the title line's red is in the window's
//   pixels on the X server (read back every half millisecond), the median of several starts,
//   beside spawning /bin/true.
// - window-rss, window-threads: the resident memory and the threads after 5 s of play (the name
//   on a pipe, the game at 60 Hz, the ship left still), beside an idle `sleep`.
// - play-cpu: the processor time of 30 s of that play, in percent of one core, beside an idle
//   `sleep` measured the same way over the same 30 s; and the window thread's share beside the
//   game thread's. On the run's own Xvfb, also the X server's time over the same 30 s
//   (play-cpu-x-server): work that the window hands to the server shows there, not in play-cpu.
//
// DOWNFIRE_BENCH_GAME names another downfire to measure (its directory holds the sprite
// libraries), so that two builds can be measured in one run.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "baseline.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A private X display for the run when there is none; gone at the end of the program.
class PrivateDisplay {
public:
    PrivateDisplay() {
        const char* d = std::getenv("DISPLAY");
        if (d && *d) return;
        int fds[2];
        if (pipe(fds) != 0) return;
        const std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb",         "-displayfd", fd.c_str(), "-screen", "0",
                              "1280x1024x24", "-nolisten",  "tcp",      nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        const int r = posix_spawnp(&pid_, "Xvfb", &fa, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&fa);
        close(fds[1]);
        if (r != 0) {
            pid_ = 0;
            close(fds[0]);
            return;
        }
        std::string number;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty()) setenv("DISPLAY", (":" + number).c_str(), 1);
        ours_ = !number.empty();
    }
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;
    ~PrivateDisplay() {
        if (ours_) unsetenv("DISPLAY");
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }

    // The X server's process, when it is the run's own.
    pid_t server() const { return ours_ ? pid_ : 0; }

private:
    pid_t pid_ = 0;
    bool ours_ = false;
};

// The game and its sprite libraries in a scratch directory, so that nothing it writes lands in
// the build.
class Stage {
public:
    Stage() {
        const char* game = std::getenv("DOWNFIRE_BENCH_GAME");
        const fs::path from =
            game && *game ? fs::path(game) : fs::path(DOWNFIRE_GAME_DIR) / "downfire";
        char tmpl[] = "/tmp/downfire-bench-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        dir_ = tmpl;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(from.parent_path(), ec))
            if (e.path().extension() == ".WAD")
                fs::copy_file(e.path(), dir_ / e.path().filename(), ec);
        fs::copy_file(from, dir_ / "downfire", ec);
        if (!ec) game_ = dir_ / "downfire";
    }
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;
    ~Stage() {
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    const fs::path& game() const { return game_; }
    const fs::path& dir() const { return dir_; }

private:
    fs::path dir_, game_;
};

// Spawns argv in `cwd` with its output thrown away and standard input from /dev/null, or from a
// pipe whose write end is returned in `*input`.
pid_t spawn(const std::vector<std::string>& args, const fs::path& cwd, int* input) {
    int in[2] = {-1, -1};
    if (input && pipe(in) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (input) {
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_addclose(&fa, in[1]);
    } else {
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int r = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (input) {
        close(in[0]);
        if (r != 0) close(in[1]);
        *input = r == 0 ? in[1] : -1;
    }
    return r == 0 ? pid : -1;
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

int ignore_x_errors(Display*, XErrorEvent*) {
    return 0;
}

// True when the title line's red (attribute 4Fh's background, 170,0,0) is in the window's top
// row of pixels.
bool shows_title(Display* d, Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable || a.width < 64) return false;
    XImage* img = XGetImage(d, w, 0, 4, static_cast<unsigned>(a.width), 1, AllPlanes, ZPixmap);
    if (!img) return false;
    int red = 0;
    for (int x = 0; x < a.width; ++x)
        if ((XGetPixel(img, x, 0) & 0xFFFFFF) == 0xAA0000) ++red;
    XDestroyImage(img);
    return red > a.width / 2;
}

// Exec to the first picture in the window, in seconds (negative when none came within 10 s).
double window_startup_seconds(const Stage& stage) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return -1;
    XSetErrorHandler(ignore_x_errors);
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    XSync(d, False);
    const auto t0 = Clock::now();
    const pid_t pid = spawn({stage.game().string()}, stage.dir(), nullptr);
    std::vector<Window> mapped;
    double seconds = -1;
    while (pid > 0 && Clock::now() - t0 < std::chrono::seconds(10)) {
        while (XPending(d)) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (ev.type == MapNotify) mapped.push_back(ev.xmap.window);
            if (ev.type == UnmapNotify || ev.type == DestroyNotify) {
                const Window gone =
                    ev.type == UnmapNotify ? ev.xunmap.window : ev.xdestroywindow.window;
                mapped.erase(std::remove(mapped.begin(), mapped.end(), gone), mapped.end());
            }
        }
        const bool shown =
            std::any_of(mapped.begin(), mapped.end(), [d](Window w) { return shows_title(d, w); });
        if (shown) {
            seconds = std::chrono::duration<double>(Clock::now() - t0).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    stop(pid);
    XCloseDisplay(d);
    return seconds;
}

double spawn_true_seconds() {
    const auto t0 = Clock::now();
    const pid_t pid = spawn({"/bin/true"}, {}, nullptr);
    if (pid > 0) waitpid(pid, nullptr, 0);
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_WindowStartup(benchmark::State& state) {
    PrivateDisplay display;
    Stage stage;
    if (stage.game().empty()) {
        state.SkipWithError("no downfire to run");
        return;
    }
    std::vector<double> starts, trues;
    for (auto _ : state) {
        for (int i = 0; i < 11; ++i) {
            const double s = window_startup_seconds(stage);
            if (s < 0) {
                state.SkipWithError("no picture in the window within 10 s");
                return;
            }
            starts.push_back(s);
            trues.push_back(spawn_true_seconds());
        }
    }
    const double figure = median(starts) * 1e3, base = median(trues) * 1e3;
    bench::report(state, "startup_ms", figure, base, "true_ms");
    bench::print_line("startup-window", figure, "ms", "spawn-true", base, "ms");
}
BENCHMARK(BM_WindowStartup)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A process's (or one thread's) processor time in seconds, from its stat file.
double cpu_seconds(const fs::path& stat) {
    std::ifstream f(stat);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A field of /proc/PID/status (VmRSS in kB, Threads), or -1.
double status_field(pid_t pid, const std::string& name) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(name + ":", 0) == 0) return std::stod(line.substr(name.size() + 1));
    return -1;
}

// Each thread's processor time, the program's (main) thread first.
std::vector<std::pair<pid_t, double>> thread_cpu(pid_t pid) {
    std::vector<std::pair<pid_t, double>> out;
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(tasks, ec)) {
        const pid_t tid = std::stoi(e.path().filename().string());
        out.emplace_back(tid, cpu_seconds(e.path() / "stat"));
    }
    std::sort(out.begin(), out.end(), [pid](const auto& a, const auto& b) {
        return (a.first == pid) != (b.first == pid) ? a.first == pid : a.second > b.second;
    });
    return out;
}

void BM_WindowPlay(benchmark::State& state) {
    PrivateDisplay display;
    Stage stage;
    if (stage.game().empty()) {
        state.SkipWithError("no downfire to run");
        return;
    }
    for (auto _ : state) {
        int input = -1;
        const pid_t game = spawn({stage.game().string()}, stage.dir(), &input);
        const pid_t idle = spawn({"sleep", "60"}, {}, nullptr);
        if (game <= 0 || idle <= 0) {
            state.SkipWithError("cannot start the game");
            stop(game);
            stop(idle);
            return;
        }
        if (write(input, "BENCH\n", 6) != 6) {
            // The game ended before its name: the figures below say so.
        }
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const double rss = status_field(game, "VmRSS") / 1024,
                     threads = status_field(game, "Threads");
        const double idle_rss = status_field(idle, "VmRSS") / 1024;
        const double idle_threads = status_field(idle, "Threads");
        const fs::path game_stat = "/proc/" + std::to_string(game) + "/stat";
        const fs::path idle_stat = "/proc/" + std::to_string(idle) + "/stat";
        // The X server's time, when the display is the run's own (0 otherwise).
        const pid_t server = display.server();
        const auto server_cpu = [server] {
            return server ? cpu_seconds("/proc/" + std::to_string(server) + "/stat") : 0.0;
        };
        const auto t0 = Clock::now();
        const double g0 = cpu_seconds(game_stat), i0 = cpu_seconds(idle_stat);
        const double x0 = server_cpu();
        const auto threads0 = thread_cpu(game);
        std::this_thread::sleep_for(std::chrono::seconds(30));
        const double g1 = cpu_seconds(game_stat), i1 = cpu_seconds(idle_stat);
        const double x1 = server_cpu();
        const auto threads1 = thread_cpu(game);
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        const bool alive = waitpid(game, nullptr, WNOHANG) == 0;
        close(input);
        stop(game);
        stop(idle);
        if (!alive || rss <= 0) {
            state.SkipWithError("the game ended during the measurement");
            return;
        }
        // The program's thread, and the busiest of the others (the window thread).
        auto spent = [&](std::size_t i) {
            if (i >= threads1.size()) return 0.0;
            for (const auto& [tid, before] : threads0)
                if (tid == threads1[i].first) return threads1[i].second - before;
            return threads1[i].second;
        };
        double window_thread = 0;
        for (std::size_t i = 1; i < threads1.size(); ++i)
            window_thread = std::max(window_thread, spent(i));
        bench::print_line("window-rss", rss, "MB", "idle-sleep", idle_rss, "MB");
        bench::print_line("window-threads", threads, "threads", "idle-sleep", idle_threads,
                          "threads");
        bench::print_line("play-cpu", 100 * (g1 - g0) / wall, "% of a core", "idle-sleep",
                          100 * (i1 - i0) / wall, "% of a core");
        bench::print_line("play-cpu-window-thread", 100 * window_thread / wall, "% of a core",
                          "game-thread", 100 * spent(0) / wall, "% of a core");
        // What the display server spends on the game's pictures (only for the run's own Xvfb):
        // work the window hands to the server counts here.
        if (server)
            bench::print_line("play-cpu-x-server", 100 * (x1 - x0) / wall, "% of a core",
                              "play-cpu", 100 * (g1 - g0) / wall, "% of a core");
        state.counters["rss_mb"] = rss;
        state.counters["threads"] = threads;
        state.counters["cpu_pct"] = 100 * (g1 - g0) / wall;
    }
}
BENCHMARK(BM_WindowPlay)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
