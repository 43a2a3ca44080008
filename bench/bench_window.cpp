// The game window as a player meets it, measured from outside on a real X display, each figure
// beside the least an SDL2 program does for the same work (the floors, floor_*.cpp) measured in
// the same run: the real downfire process is spawned in a scratch copy of the game's directory.
//
// - startup-window: exec to the first picture shown. With no terminal the window opens at once
//   on the text screen; the figure is the time until the title line's red is in the window's
//   pixels on the X server (read back every half millisecond), the median of several starts
//   taken in turn with the start-up floor's (a window and one frame of the same red); the floor
//   itself beside spawning /bin/true (startup-floor).
// - play-cpu: the processor time of 30 s of play (the name on a pipe, the game at 60 Hz, the ship
//   left still), the program and its X server together, in percent of one core, beside the
//   damage floor and its X server over the same 30 s: each runs on an Xvfb of its own, both
//   started at once. Then the programs alone (play-cpu-program), the X servers alone
//   (play-cpu-x-server), and the window thread's share beside the game thread's. Without Xvfb
//   both run on DISPLAY and only the programs are measured.
// - window-rss, window-pss, window-threads: the resident and proportional memory and the threads
//   after 5 s of that play, beside the damage floor's.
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
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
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
    // `own`: a server of its own even when there is a DISPLAY, named by name() and not put into
    // the environment.
    explicit PrivateDisplay(bool own = false) : own_(own) {
        const char* d = std::getenv("DISPLAY");
        if (d && *d && !own) return;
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
        if (!number.empty()) name_ = ":" + number;
        if (!number.empty() && !own_) setenv("DISPLAY", name_.c_str(), 1);
        ours_ = !number.empty();
    }
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;
    ~PrivateDisplay() {
        if (ours_ && !own_) unsetenv("DISPLAY");
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }

    // The X server's process, when it is the run's own.
    pid_t server() const { return ours_ ? pid_ : 0; }
    // The display's name, when it is the run's own.
    const std::string& name() const { return name_; }

private:
    bool own_;
    pid_t pid_ = 0;
    bool ours_ = false;
    std::string name_;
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
// pipe whose write end is returned in `*input`; on `display` when one is named.
pid_t spawn(const std::vector<std::string>& args, const fs::path& cwd, int* input,
            const std::string& display = {}) {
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
    const std::string display_var = "DISPLAY=" + display;
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        if (display.empty() || std::strncmp(*e, "DISPLAY=", 8) != 0) env.push_back(*e);
    if (!display.empty()) env.push_back(const_cast<char*>(display_var.c_str()));
    env.push_back(nullptr);
    pid_t pid = -1;
    const int r = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), env.data());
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

// Exec of `program` (in `cwd`) to the first picture in its window, in seconds (negative when none
// came within 10 s).
double window_startup_seconds(const fs::path& program, const fs::path& cwd) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return -1;
    XSetErrorHandler(ignore_x_errors);
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    XSync(d, False);
    const auto t0 = Clock::now();
    const pid_t pid = spawn({program.string()}, cwd, nullptr);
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
    std::vector<double> starts, floors, trues;
    for (auto _ : state) {
        for (int i = 0; i < 11; ++i) {
            const double s = window_startup_seconds(stage.game(), stage.dir());
            const double f = window_startup_seconds(DOWNFIRE_FLOOR_STARTUP, stage.dir());
            if (s < 0 || f < 0) {
                state.SkipWithError(s < 0
                                        ? "no picture in the game's window within 10 s"
                                        : "no picture in the start-up floor's window within 10 s");
                return;
            }
            starts.push_back(s);
            floors.push_back(f);
            trues.push_back(spawn_true_seconds());
        }
    }
    const double figure = median(starts) * 1e3, floor = median(floors) * 1e3,
                 base = median(trues) * 1e3;
    bench::report(state, "startup_ms", figure, floor, "floor_ms");
    bench::print_line("startup-window", figure, "ms", "startup-floor", floor, "ms");
    bench::print_line("startup-floor", floor, "ms", "spawn-true", base, "ms");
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

// A field of /proc/PID/smaps_rollup in MB (Pss), or -1.
double rollup_mb(pid_t pid, const std::string& name) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(name + ":", 0) == 0) return std::stod(line.substr(name.size() + 1)) / 1024;
    return -1;
}

// One program in play and its X server (0: not the run's own): memory after the first seconds,
// processor time from the start of the measurement.
struct Player {
    pid_t pid = -1, server = 0;
    int input = -1;  // the name's pipe (the game)
    double rss = 0, pss = 0, threads = 0, cpu0 = 0, server0 = 0;

    fs::path stat() const { return "/proc/" + std::to_string(pid) + "/stat"; }
    double server_cpu() const {
        return server ? cpu_seconds("/proc/" + std::to_string(server) + "/stat") : 0.0;
    }
    void settled() {
        rss = status_field(pid, "VmRSS") / 1024;
        pss = rollup_mb(pid, "Pss");
        threads = status_field(pid, "Threads");
        cpu0 = cpu_seconds(stat());
        server0 = server_cpu();
    }
    double cpu() const { return cpu_seconds(stat()) - cpu0; }
    double server_spent() const { return server_cpu() - server0; }
};

void print_play(const Player& game, const Player& floor, double window_thread, double game_thread,
                double wall) {
    const auto pct = [wall](double seconds) { return 100 * seconds / wall; };
    bench::print_line("window-rss", game.rss, "MB", "damage-floor", floor.rss, "MB");
    bench::print_line("window-pss", game.pss, "MB", "damage-floor", floor.pss, "MB");
    bench::print_line("window-threads", game.threads, "threads", "damage-floor", floor.threads,
                      "threads");
    const double g = game.cpu(), f = floor.cpu();
    if (game.server && floor.server) {
        const double gx = game.server_spent(), fx = floor.server_spent();
        bench::print_line("play-cpu", pct(g + gx), "% of a core", "damage-floor", pct(f + fx),
                          "% of a core");
        bench::print_line("play-cpu-x-server", pct(gx), "% of a core", "damage-floor-x-server",
                          pct(fx), "% of a core");
    }
    bench::print_line("play-cpu-program", pct(g), "% of a core", "damage-floor-program", pct(f),
                      "% of a core");
    bench::print_line("play-cpu-window-thread", pct(window_thread), "% of a core", "game-thread",
                      pct(game_thread), "% of a core");
}

void BM_WindowPlay(benchmark::State& state) {
    // Each program on an X server of its own, whose time is measured with it; without Xvfb both
    // share DISPLAY.
    PrivateDisplay game_x(true), floor_x(true);
    const bool own = !game_x.name().empty() && !floor_x.name().empty();
    std::optional<PrivateDisplay> shared;
    if (!own) shared.emplace();
    Stage stage;
    if (stage.game().empty()) {
        state.SkipWithError("no downfire to run");
        return;
    }
    for (auto _ : state) {
        Player game, floor;
        game.pid = spawn({stage.game().string()}, stage.dir(), &game.input,
                         own ? game_x.name() : std::string());
        floor.pid = spawn({DOWNFIRE_FLOOR_DAMAGE}, stage.dir(), nullptr,
                          own ? floor_x.name() : std::string());
        if (own) game.server = game_x.server(), floor.server = floor_x.server();
        if (game.pid <= 0 || floor.pid <= 0) {
            state.SkipWithError("cannot start the game or the floor");
            stop(game.pid);
            stop(floor.pid);
            return;
        }
        if (write(game.input, "BENCH\n", 6) != 6) {
            // The game ended before its name: the figures below say so.
        }
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const auto t0 = Clock::now();
        game.settled();
        floor.settled();
        const auto threads0 = thread_cpu(game.pid);
        std::this_thread::sleep_for(std::chrono::seconds(30));
        const auto threads1 = thread_cpu(game.pid);
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        const bool alive =
            waitpid(game.pid, nullptr, WNOHANG) == 0 && waitpid(floor.pid, nullptr, WNOHANG) == 0;
        if (alive && game.rss > 0) {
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
            print_play(game, floor, window_thread, spent(0), wall);
            state.counters["rss_mb"] = game.rss;
            state.counters["cpu_pct"] = 100 * game.cpu() / wall;
        }
        close(game.input);
        stop(game.pid);
        stop(floor.pid);
        if (!alive || game.rss <= 0) {
            state.SkipWithError("the game or the floor ended during the measurement");
            return;
        }
    }
}
BENCHMARK(BM_WindowPlay)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
