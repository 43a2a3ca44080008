// The real binary, as a player runs it: in a pseudo-terminal (or with the name on a pipe, or with
// no terminal at all), with a window on an X server of the test's own (Xvfb). Every way it can
// end is tried at the prompt, in play and on the high-score screen (Ctrl-C, SIGTERM, SIGHUP, the
// window closed), and with bad libraries, bad names, a full disk, a read-only directory, a
// directory in the table's place and no display. Each time the terminal must be as it was (modes,
// colours, cursor), nothing raw may have reached it, no temporary file may be left, and the
// high-score file must be the old one or the whole new one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "xserver.hpp"

#ifdef DOWNFIRE_HAVE_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

using Bytes = std::vector<std::uint8_t>;

bool have(const char* tool) {
    const std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// ---- high-score files

Bytes record(const std::string& name, std::int32_t score) {
    Bytes r(35, 0);
    r[0] = static_cast<std::uint8_t>(name.size());
    std::memcpy(r.data() + 1, name.data(), name.size());
    for (int i = 0; i < 4; ++i) r[31 + i] = static_cast<std::uint8_t>(score >> (8 * i));
    return r;
}

// 13 records with falling scores, as a save that inserted an entry leaves them.
Bytes old_table() {
    Bytes b;
    for (int i = 1; i <= 13; ++i) {
        const Bytes r = record("OLD" + std::to_string(i), 130000 - 10000 * i);
        b.insert(b.end(), r.begin(), r.end());
    }
    return b;
}

std::int32_t score_of(const Bytes& b, std::size_t rec) {
    std::uint32_t s = 0;
    for (int k = 0; k < 4; ++k) s |= static_cast<std::uint32_t>(b[35 * rec + 31 + k]) << (8 * k);
    return static_cast<std::int32_t>(s);
}

// True when `now` is what saving `old` (13 records) with the player "ANN" gives for some score:
// the first 12 old records, with at most one record of ANN inserted at its place.
bool is_new_table(const Bytes& old, const Bytes& now) {
    const Bytes first12(old.begin(), old.begin() + 420);
    if (now.size() == 420) return now == first12;
    if (now.size() != 455) return false;
    std::size_t i = 0;
    while (i < 12 &&
           std::equal(now.begin() + 35 * i, now.begin() + 35 * (i + 1), old.begin() + 35 * i))
        ++i;
    const std::int32_t s = score_of(now, i);
    if (Bytes(now.begin() + 35 * i, now.begin() + 35 * (i + 1)) != record("ANN", s)) return false;
    if (i < 12 && !(score_of(old, i) < s)) return false;
    if (i > 0 && !(score_of(old, i - 1) >= s)) return false;
    Bytes want(old.begin(), old.begin() + 35 * i);
    const Bytes rec = record("ANN", s);
    want.insert(want.end(), rec.begin(), rec.end());
    want.insert(want.end(), old.begin() + 35 * i, old.begin() + 420);
    return now == want;
}

Bytes read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& p, const Bytes& b) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> s;
    for (const auto& e : fs::directory_iterator(dir)) s.insert(e.path().filename().string());
    return s;
}

// ---- what reached the terminal

// Everything in the output that a terminal would act on beyond the program's own colours, cursor
// placement and screen clearing, and the state it leaves: colours set and not reset, the cursor
// hidden.
std::vector<std::string> terminal_faults(const std::string& out) {
    std::vector<std::string> faults;
    bool colours = false, hidden = false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto c = static_cast<unsigned char>(out[i]);
        if (c == 0x1B) {
            if (i + 1 >= out.size() || out[i + 1] != '[') {
                faults.push_back("a raw ESC at " + std::to_string(i) + " not opening a CSI");
                continue;
            }
            std::size_t j = i + 2;
            while (j < out.size() && (std::isdigit(static_cast<unsigned char>(out[j])) ||
                                      out[j] == ';' || out[j] == '?'))
                ++j;
            if (j >= out.size()) {
                faults.push_back("an unfinished CSI at the end");
                break;
            }
            const std::string params = out.substr(i + 2, j - i - 2);
            const char fin = out[j];
            if (fin == 'm') {
                colours = !(params.empty() || params == "0");
            } else if ((fin == 'h' || fin == 'l') && params == "?25") {
                hidden = fin == 'l';
            } else if (fin != 'H' && fin != 'J' && fin != 'K') {
                faults.push_back("an unexpected CSI \\e[" + params + fin);
            }
            i = j;
            continue;
        }
        if (c < 0x20 && c != '\r' && c != '\n') {
            faults.push_back("a raw control byte " + std::to_string(c) + " at " +
                             std::to_string(i));
        } else if (c == 0x7F) {
            faults.push_back("a raw DEL at " + std::to_string(i));
        } else if (c >= 0x80) {
            // One UTF-8 character, never a C1 control.
            const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
            if (len == 0 || i + len > out.size()) {
                faults.push_back("a byte that is not UTF-8 at " + std::to_string(i));
                continue;
            }
            if (c == 0xC2 && static_cast<unsigned char>(out[i + 1]) < 0xA0)
                faults.push_back("a C1 control at " + std::to_string(i));
            i += len - 1;
        }
    }
    if (colours) faults.push_back("the colours were not reset");
    if (hidden) faults.push_back("the cursor was left hidden");
    return faults;
}

// ---- an X server of the tests' own

using rel::XServer;

XServer g_x;

#ifdef DOWNFIRE_HAVE_X11
// Windows come and go while the tree is walked: an error about one that has gone is no reason to
// end the test process, which is what Xlib does by default.
int ignore_x_error(Display*, XErrorEvent*) {
    return 0;
}

Display* open_display(const std::string& display = g_x.display) {
    XSetErrorHandler(ignore_x_error);
    return XOpenDisplay(display.c_str());
}
#endif

// The game's window on our display (or another): 0 when there is none.
unsigned long find_window(const std::string& display = g_x.display) {
#ifdef DOWNFIRE_HAVE_X11
    Display* d = open_display(display);
    if (!d) return 0;
    unsigned long found = 0;
    std::vector<Window> todo{DefaultRootWindow(d)};
    while (!todo.empty() && !found) {
        const Window w = todo.back();
        todo.pop_back();
        char* name = nullptr;
        XWindowAttributes a{};
        if (XFetchName(d, w, &name) && name) {
            if (std::string(name).rfind("Downfire", 0) == 0 && XGetWindowAttributes(d, w, &a) &&
                a.map_state == IsViewable)
                found = w;
            XFree(name);
        }
        Window root, parent, *kids = nullptr;
        unsigned n = 0;
        if (XQueryTree(d, w, &root, &parent, &kids, &n)) {
            for (unsigned i = 0; i < n; ++i) todo.push_back(kids[i]);
            if (kids) XFree(kids);
        }
    }
    XCloseDisplay(d);
    return found;
#else
    (void)display;
    return 0;
#endif
}

// What a window manager sends when the player clicks the window's close button.
bool close_window(unsigned long w) {
#ifdef DOWNFIRE_HAVE_X11
    Display* d = open_display();
    if (!d) return false;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    const bool ok = XSendEvent(d, w, False, NoEventMask, &ev) != 0;
    XFlush(d);
    XCloseDisplay(d);
    return ok;
#else
    (void)w;
    return false;
#endif
}

// Esc held down for a moment in the game's window, as a player presses it.
void press_esc(unsigned long w) {
    const std::string pre = "DISPLAY=" + g_x.display + " xdotool ";
    const std::string id = std::to_string(w);
    (void)std::system((pre + "windowfocus " + id + " >/dev/null 2>&1").c_str());
    std::this_thread::sleep_for(100ms);
    (void)std::system((pre + "keydown Escape >/dev/null 2>&1").c_str());
    std::this_thread::sleep_for(300ms);
    (void)std::system((pre + "keyup Escape >/dev/null 2>&1").c_str());
}

// ---- one run of the binary

// Zeros: a pipe that never ends and holds nothing but zero bytes (`cat /dev/zero | downfire`).
// Unreadable: a file opened for writing only (reads fail with EBADF); Directory: "/" (reads fail
// with EISDIR).
enum class Input { Terminal, Pipe, Nothing, Zeros, Closed, Unreadable, Directory };
// Where standard output or standard error goes: the terminal, nowhere (closed), a pipe whose
// reader has gone, a device that is always full.
enum class Output { Terminal, Closed, GonePipe, Full };

struct Options {
    Input input = Input::Terminal;
    Output out = Output::Terminal, err = Output::Terminal;
    std::string display;  // empty: the tests' X server
    bool no_display = false;
    long file_size_limit = -1;
    bool read_only_dir = false;
    // The directory a tmpfs of a private mount namespace with its files and no inode free.
    bool no_inodes = false;
    // A directory bound over /etc in a private mount namespace (root only).
    fs::path etc;
    // TERM for the program: a terminal that takes escape sequences unless told otherwise; none:
    // unset.
    std::optional<std::string> term = std::string("xterm-256color");
};

// In the child: `dir` becomes a tmpfs of a private mount namespace holding the files it held,
// with bytes to spare and every inode used. False if this process may not mount.
bool fill_inodes(const fs::path& dir) {
    std::vector<std::pair<fs::path, Bytes>> files;
    for (const auto& e : fs::directory_iterator(dir))
        files.emplace_back(e.path(), read_file(e.path()));
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64m,nr_inodes=100") != 0 ||
        chdir(dir.c_str()) != 0)
        return false;
    for (const auto& [path, bytes] : files) write_file(path, bytes);
    for (int i = 0; i < 200; ++i) {
        const int fd = open((dir / ("fill" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY, 0644);
        if (fd < 0) return errno == ENOSPC;
        close(fd);
    }
    return false;
}

class Process {
public:
    Process(const fs::path& dir, const Options& o) : dir_(dir) {
        int slave = -1;
        if (openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) return;
        tcgetattr(slave, &before_);
        int in_pipe[2] = {-1, -1};
        if ((o.input == Input::Pipe || o.input == Input::Zeros) && pipe(in_pipe) != 0) return;
        if (o.input == Input::Zeros) {
            feeder_ = fork();
            if (feeder_ == 0) {
                close(in_pipe[0]);
                static char zeros[65536];
                while (write(in_pipe[1], zeros, sizeof zeros) > 0) {
                }
                _exit(0);
            }
        }
        int gone[2] = {-1, -1};  // a pipe whose reading end is closed at once
        if ((o.out == Output::GonePipe || o.err == Output::GonePipe) && pipe(gone) == 0)
            close(gone[0]);
        pid_ = fork();
        if (pid_ == 0) {
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            if (o.input == Input::Terminal) dup2(slave, 0);
            if (o.input == Input::Pipe || o.input == Input::Zeros) dup2(in_pipe[0], 0);
            if (o.input == Input::Nothing) dup2(open("/dev/null", O_RDONLY), 0);
            if (o.input == Input::Unreadable)
                dup2(open((dir / "input").c_str(), O_WRONLY | O_CREAT, 0644), 0);
            if (o.input == Input::Directory) dup2(open("/", O_RDONLY | O_DIRECTORY), 0);
            for (const auto& [fd, to] : {std::pair{1, o.out}, std::pair{2, o.err}}) {
                if (to == Output::Terminal) dup2(slave, fd);
                if (to == Output::GonePipe) dup2(gone[1], fd);
                if (to == Output::Full) dup2(open("/dev/full", O_WRONLY), fd);
            }
            for (int fd = 3; fd < 256; ++fd) close(fd);
            if (o.input == Input::Closed) close(0);
            if (o.out == Output::Closed) close(1);
            if (o.err == Output::Closed) close(2);
            const rlimit no_core{0, 0};  // a fatal signal leaves no core file
            setrlimit(RLIMIT_CORE, &no_core);
            if (chdir(dir.c_str()) != 0) _exit(126);
            if (o.no_display) {
                unsetenv("DISPLAY");
                if (!o.display.empty()) setenv("DISPLAY", o.display.c_str(), 1);
            } else {
                setenv("DISPLAY", g_x.display.c_str(), 1);
            }
            unsetenv("WAYLAND_DISPLAY");
            if (o.term) {
                setenv("TERM", o.term->c_str(), 1);
            } else {
                unsetenv("TERM");
            }
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            // Leaks inside the X and GL libraries are not the program's.
            setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
            if (o.file_size_limit >= 0) {
                ::signal(SIGXFSZ, SIG_IGN);
                const rlimit lim{static_cast<rlim_t>(o.file_size_limit),
                                 static_cast<rlim_t>(o.file_size_limit)};
                setrlimit(RLIMIT_FSIZE, &lim);
            }
            if (o.read_only_dir) {
                // Root writes through permission bits: a read-only mount stops it too.
                const char* failed = nullptr;
                if (unshare(CLONE_NEWNS) != 0) {
                    failed = "unshare";
                } else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                    failed = "private mounts";
                } else if (mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) {
                    failed = "bind mount";
                } else if (mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                                 nullptr) != 0) {
                    failed = "read-only remount";
                } else if (chdir(dir.c_str()) != 0) {
                    failed = "chdir";
                }
                if (failed) {
                    std::fprintf(stderr, "cannot mount: %s: %s\n", failed, std::strerror(errno));
                    _exit(125);
                }
            }
            if (o.no_inodes && !fill_inodes(dir)) _exit(125);
            if (!o.etc.empty() &&
                (unshare(CLONE_NEWNS) != 0 ||
                 mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                 mount(o.etc.c_str(), "/etc", nullptr, MS_BIND, nullptr) != 0))
                _exit(125);
            execl(DOWNFIRE_BINARY, DOWNFIRE_BINARY, static_cast<char*>(nullptr));
            _exit(127);
        }
        slave_ = slave;  // kept open: the terminal's modes are read from it after the end
        if (gone[1] >= 0) close(gone[1]);
        if (o.input == Input::Pipe) {
            close(in_pipe[0]);
            pipe_ = in_pipe[1];
        }
        if (o.input == Input::Zeros) {
            close(in_pipe[0]);
            close(in_pipe[1]);
        }
    }
    ~Process() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (feeder_ > 0) {
            kill(feeder_, SIGKILL);
            waitpid(feeder_, nullptr, 0);
        }
        for (int fd : {master_, slave_, pipe_})
            if (fd >= 0) close(fd);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    const std::string& output() const { return out_; }

    void pump(std::chrono::milliseconds for_ms) {
        const auto end = Clock::now() + for_ms;
        do {
            pollfd p{master_, POLLIN, 0};
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (poll(&p, 1, static_cast<int>(std::max<long>(0, left.count()))) > 0) {
                char buf[4096];
                const ssize_t n = read(master_, buf, sizeof buf);
                if (n > 0) out_.append(buf, static_cast<std::size_t>(n));
            }
        } while (Clock::now() < end);
    }
    bool wait_output(const std::string& text, std::chrono::seconds timeout = 20s) {
        const auto end = Clock::now() + timeout;
        while (Clock::now() < end) {
            if (out_.find(text) != std::string::npos) return true;
            if (reap()) return out_.find(text) != std::string::npos;
            pump(50ms);
        }
        return false;
    }
    // Waits for the game's window; 0 if none came.
    unsigned long wait_window(std::chrono::seconds timeout = 20s) {
        const auto end = Clock::now() + timeout;
        while (Clock::now() < end && !reap()) {
            if (const unsigned long w = find_window()) return w;
            pump(100ms);
        }
        return 0;
    }
    // Waits while the game goes on (the program must not end meanwhile).
    bool play(std::chrono::milliseconds ms) {
        pump(ms);
        return !reap();
    }
    void type(const std::string& s) {
        const int fd = pipe_ >= 0 ? pipe_ : master_;
        std::size_t done = 0;
        while (done < s.size()) {
            const ssize_t n = write(fd, s.data() + done, s.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
    }
    void send(int sig) { kill(pid_, sig); }
    // The exit code; -1 if the program did not end in time (it is killed then), -2 if a signal
    // killed it.
    int wait_exit(std::chrono::seconds timeout = 20s) {
        const auto end = Clock::now() + timeout;
        while (Clock::now() < end && !reap()) pump(50ms);
        if (!exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
            exited_ = true;
            return -1;
        }
        pump(100ms);  // what it wrote last
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -2;
    }
    // The signal that ended the program (0: it exited); after wait_exit.
    int end_signal() const { return exited_ && WIFSIGNALED(status_) ? WTERMSIG(status_) : 0; }
    // The program's resident memory in KiB (its VmRSS), -1 if unknown.
    long resident_kib() const {
        std::ifstream f("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(f, line))
            if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
        return -1;
    }
    // The terminal's modes are those it had before.
    bool modes_kept() const {
        termios after{};
        if (tcgetattr(slave_, &after) != 0) return false;
        return after.c_iflag == before_.c_iflag && after.c_oflag == before_.c_oflag &&
               after.c_lflag == before_.c_lflag && after.c_cflag == before_.c_cflag &&
               std::memcmp(after.c_cc, before_.c_cc, sizeof after.c_cc) == 0;
    }

private:
    bool reap() {
        if (exited_) return true;
        if (waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
        return exited_;
    }

    fs::path dir_;
    int master_ = -1, slave_ = -1, pipe_ = -1;
    termios before_{};
    pid_t pid_ = -1, feeder_ = -1;
    bool exited_ = false;
    int status_ = 0;
    std::string out_;
};

// ---- the fixture

class Binary : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (have("Xvfb") && !g_x.start()) g_x.display.clear();
    }
    static void TearDownTestSuite() { g_x.stop(); }

    void SetUp() override {
        if (g_x.display.empty()) GTEST_SKIP() << "no X server (Xvfb) to open the window on";
        char tmpl[] = "/tmp/downfire-rel-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        chmod(dir_.c_str(), 0755);
        for (const auto& e : fs::directory_iterator(DOWNFIRE_GAME_DIR))
            if (e.path().extension() == ".WAD") fs::copy_file(e.path(), dir_ / e.path().filename());
    }
    void TearDown() override {
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }

    // After the end: the terminal is as it was, nothing raw reached it, no temporary file.
    void expect_clean_end(const Process& r) {
        EXPECT_TRUE(r.modes_kept()) << "the terminal's modes changed";
        for (const std::string& f : terminal_faults(r.output())) ADD_FAILURE() << f;
        for (const std::string& n : names_in(dir_))
            EXPECT_FALSE(n.rfind("HIGHSCOR.E", 0) == 0 && n != "HIGHSCOR.E") << "left: " << n;
    }
    // Types the name and waits until the game plays (past the opening).
    unsigned long start_game(Process& r, const std::string& name = "ANN") {
        EXPECT_TRUE(r.wait_output("Enter your name")) << r.output();
        r.type(name + "\r");
        const unsigned long w = r.wait_window();
        EXPECT_NE(w, 0u) << "no window\n" << r.output();
        EXPECT_TRUE(r.play(3500ms)) << r.output();
        return w;
    }
    // Presses Esc every few seconds until `done` (or the program's end): the first press in play
    // destroys the ship (one that comes while the opening still runs only cuts it short), the
    // first on the high-score screen leaves it.
    template <typename Done>
    bool esc_until(Process& r, unsigned long w, Done done) {
        for (int press = 0; press < 6; ++press) {
            press_esc(w);
            const auto end = Clock::now() + 4s;
            while (Clock::now() < end) {
                if (done()) return true;
                if (!r.play(100ms)) return done();
            }
        }
        return done();
    }
    // From play to the high-score screen: Esc destroys the ship, then the table is saved.
    bool to_table(Process& r, unsigned long w, const Bytes& old) {
        if (!have("xdotool")) return false;
        if (!esc_until(r, w, [&] { return table() != old; })) return false;
        return r.play(1500ms);  // the table fades in
    }
    Bytes table() const { return read_file(dir_ / "HIGHSCOR.E"); }
    // The run ended with a disk write error whose line, the last of the output (after the
    // restored screen), names the table, says why and that the score is lost.
    void expect_not_saved(const Process& r, int code, const std::string& why) {
        EXPECT_EQ(code, 101) << r.output();
        const std::string& out = r.output();
        const std::size_t at = out.rfind("downfire: runtime error 101 (disk write error): ");
        ASSERT_NE(at, std::string::npos) << out;
        const std::string line = out.substr(at, out.find_first_of("\r\n", at) - at);
        EXPECT_NE(line.find("HIGHSCOR.E"), std::string::npos) << line;
        EXPECT_NE(line.find(why), std::string::npos) << line;
        EXPECT_NE(line.find("(the score is not saved)"), std::string::npos) << line;
        // Nothing but line ends and the last words' colour reset and cursor follow it.
        std::string rest = out.substr(at + line.size());
        for (const std::string seq : {"\x1b[0m", "\x1b[?25h"})
            for (std::size_t p; (p = rest.find(seq)) != std::string::npos;)
                rest.erase(p, seq.size());
        EXPECT_EQ(rest.find_first_not_of("\r\n"), std::string::npos)
            << testing::PrintToString(rest);
    }

    fs::path dir_;
};

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Ctrl-C and Ctrl-\ (SIGQUIT) come from the terminal; SIGTERM and SIGHUP from outside.
void send_signal(Process& r, int sig) {
    if (sig == SIGINT) {
        r.type("\x03");
    } else if (sig == SIGQUIT) {
        r.type("\x1c");
    } else {
        r.send(sig);
    }
}

// The check of what reached the terminal finds what a terminal would act on.
TEST(TerminalCheck, FindsRawControlsAndStateLeftBehind) {
    EXPECT_TRUE(
        terminal_faults("\x1b[1;1H\x1b[38;2;1;2;3;48;2;0;0;0mA\x1b[0m\r\n^[ \xe2\x86\x90").empty());
    EXPECT_EQ(terminal_faults("\x1b]0;title\x07").size(), 2u);  // OSC, BEL
    EXPECT_EQ(terminal_faults("\x1b[5n\x0e").size(), 2u);       // a status request, SO
    EXPECT_EQ(terminal_faults("\xc2\x9b").size(), 1u);          // C1 CSI
    EXPECT_EQ(terminal_faults("\x1b[31mred").size(), 1u);       // colours not reset
    EXPECT_EQ(terminal_faults("\x1b[?25l").size(), 1u);         // cursor hidden
}

TEST_F(Binary, NoDisplayEndsAtOnceWithTheTerminalAsItWas) {
    for (const char* display : {"", ":9999"}) {
        SCOPED_TRACE(display);
        Options o;
        o.no_display = true;
        o.display = display;
        const auto before = names_in(dir_);
        Process r(dir_, o);
        ASSERT_TRUE(r.started());
        EXPECT_EQ(r.wait_exit(), 1) << r.output();
        EXPECT_NE(r.output().find("display"), std::string::npos) << r.output();
        expect_clean_end(r);
        EXPECT_EQ(names_in(dir_), before);
    }
}

TEST_F(Binary, SignalsAtThePromptEndCleanly) {
    for (int sig : kSignals) {
        SCOPED_TRACE(sig);
        const auto before = names_in(dir_);
        Process r(dir_, {});
        ASSERT_TRUE(r.wait_output("Enter your name")) << r.output();
        r.pump(200ms);
        send_signal(r, sig);
        EXPECT_EQ(r.wait_exit(), 128 + sig) << r.output();
        expect_clean_end(r);
        EXPECT_EQ(names_in(dir_), before);
    }
}

TEST_F(Binary, EndOfInputAtThePromptIsAnInputError) {
    Process r(dir_, {});
    ASSERT_TRUE(r.wait_output("Enter your name")) << r.output();
    r.type("\x04");  // Ctrl-D
    EXPECT_EQ(r.wait_exit(), 100) << r.output();
    EXPECT_NE(r.output().find("end of input"), std::string::npos) << r.output();
    expect_clean_end(r);
}

// Standard input that cannot be read at the prompt is named as such (it was "end of input").
TEST_F(Binary, AnUnreadableStandardInputIsNamed) {
    for (const Input in : {Input::Unreadable, Input::Directory}) {
        SCOPED_TRACE(static_cast<int>(in));
        Options o;
        o.input = in;
        Process r(dir_, o);
        EXPECT_EQ(r.wait_exit(), 100) << r.output();
        EXPECT_NE(r.output().find("standard input cannot be read: "), std::string::npos)
            << r.output();
        EXPECT_EQ(r.output().find("end of input"), std::string::npos) << r.output();
        expect_clean_end(r);
        fs::remove(dir_ / "input");
    }
}

TEST_F(Binary, SignalsInPlayKeepTheOldTable) {
    for (int sig : kSignals) {
        SCOPED_TRACE(sig);
        const Bytes old = old_table();
        write_file(dir_ / "HIGHSCOR.E", old);
        Process r(dir_, {});
        start_game(r);
        send_signal(r, sig);
        EXPECT_EQ(r.wait_exit(), 128 + sig) << r.output();
        expect_clean_end(r);
        EXPECT_EQ(table(), old);
    }
}

TEST_F(Binary, SignalsOnTheHighScoreScreenLeaveTheWholeNewTable) {
    if (!have("xdotool")) GTEST_SKIP() << "xdotool is needed to press Esc in the window";
    for (int sig : kSignals) {
        SCOPED_TRACE(sig);
        const Bytes old = old_table();
        write_file(dir_ / "HIGHSCOR.E", old);
        Process r(dir_, {});
        const unsigned long w = start_game(r);
        ASSERT_TRUE(to_table(r, w, old)) << r.output();
        send_signal(r, sig);
        EXPECT_EQ(r.wait_exit(), 128 + sig) << r.output();
        expect_clean_end(r);
        EXPECT_TRUE(is_new_table(old, table()));
    }
}

#ifdef DOWNFIRE_HAVE_X11
TEST_F(Binary, ClosingTheWindowEndsCleanlyAtEachMoment) {
    // At the prompt: with no terminal the name is typed in the window.
    {
        SCOPED_TRACE("prompt");
        Options o;
        o.input = Input::Nothing;
        Process r(dir_, o);
        const unsigned long w = r.wait_window();
        ASSERT_NE(w, 0u) << r.output();
        r.pump(300ms);
        ASSERT_TRUE(close_window(w));
        EXPECT_EQ(r.wait_exit(), 2) << r.output();
        expect_clean_end(r);
        EXPECT_FALSE(fs::exists(dir_ / "HIGHSCOR.E"));
    }
    const Bytes old = old_table();
    {
        SCOPED_TRACE("play");
        write_file(dir_ / "HIGHSCOR.E", old);
        Process r(dir_, {});
        const unsigned long w = start_game(r);
        ASSERT_TRUE(close_window(w));
        EXPECT_EQ(r.wait_exit(), 2) << r.output();
        expect_clean_end(r);
        EXPECT_EQ(table(), old);
    }
    if (have("xdotool")) {
        SCOPED_TRACE("high-score screen");
        write_file(dir_ / "HIGHSCOR.E", old);
        Process r(dir_, {});
        const unsigned long w = start_game(r);
        ASSERT_TRUE(to_table(r, w, old)) << r.output();
        ASSERT_TRUE(close_window(w));
        EXPECT_EQ(r.wait_exit(), 2) << r.output();
        expect_clean_end(r);
        EXPECT_TRUE(is_new_table(old, table()));
    }
}
#endif

TEST_F(Binary, BadLibrariesStopWithTheirErrorOrPlayOn) {
    struct Row {
        const char* what;
        Bytes bytes;  // empty with special set: a special file instead
        int special;  // 0 bytes, 1 directory, 2 FIFO, 3 missing
        int code;     // 0: the game plays (and is then stopped)
    };
    auto set = [](int w, int h, int cells, std::size_t keep) {
        // Sized once, then the header written over the front: growing a vector from its five
        // header bytes makes GCC 12 at -O2 and above report a false -Warray-bounds.
        const std::uint8_t header[] = {
            static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8),
            static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(h >> 8),
            static_cast<std::uint8_t>(cells)};
        Bytes b(std::min<std::size_t>(keep, 5 + static_cast<std::size_t>(w * h * cells)), 7);
        std::copy_n(header, std::min(b.size(), sizeof header), b.begin());
        return b;
    };
    const Row rows[] = {
        {"ends inside a cell", set(28, 20, 9, 5 + 28 * 20 * 3 + 11), 0, 100},
        {"26 cells", set(2, 2, 26, 200), 0, 201},
        {"a cell of 64 KiB", set(256, 256, 1, 5), 0, 203},
        {"a directory", {}, 1, 0},
        {"a FIFO", {}, 2, 0},
        {"missing", {}, 3, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const fs::path lib = dir_ / "SPSHIP.WAD";
        fs::remove_all(lib);
        if (row.special == 0) write_file(lib, row.bytes);
        if (row.special == 1) fs::create_directory(lib);
        if (row.special == 2) mkfifo(lib.c_str(), 0644);
        Process r(dir_, {});
        ASSERT_TRUE(r.wait_output("Enter your name")) << r.output();
        r.type("ANN\r");
        if (row.code != 0) {
            EXPECT_EQ(r.wait_exit(), row.code) << r.output();
            EXPECT_NE(r.output().find("SPSHIP.WAD"), std::string::npos) << r.output();
            EXPECT_NE(r.output().find("runtime error " + std::to_string(row.code)),
                      std::string::npos);
        } else {
            EXPECT_NE(r.wait_window(), 0u) << r.output();
            EXPECT_TRUE(r.play(1500ms)) << r.output();
            r.send(SIGTERM);
            EXPECT_EQ(r.wait_exit(), 128 + SIGTERM) << r.output();
        }
        expect_clean_end(r);
    }
}

TEST_F(Binary, ControlBytesInTheNameAreShownNeverActedOn) {
    Process r(dir_, {});
    start_game(r, "\x1b]0;pwned\x07\x1b[2J\x1b[?25l\x0e\x01");
    r.send(SIGTERM);
    EXPECT_EQ(r.wait_exit(), 128 + SIGTERM) << r.output();
    expect_clean_end(r);
    // The restored text screen shows the name in code page 437's pictures.
    EXPECT_NE(r.output().find("←]0;pwned•←[2J←[?25l♫☺"), std::string::npos) << r.output();
}

TEST_F(Binary, ALongLineOfAnyBytesOnAPipeIsAName) {
    Options o;
    o.input = Input::Pipe;
    Process r(dir_, o);
    std::string line;
    for (int i = 0; i < 10000; ++i) line.push_back(static_cast<char>(i % 255 + 1));
    for (char& c : line)
        if (c == '\n') c = 'n';
    r.type(line + "\n");
    EXPECT_NE(r.wait_window(), 0u) << r.output();
    EXPECT_TRUE(r.play(1500ms));
    r.send(SIGTERM);
    EXPECT_EQ(r.wait_exit(), 128 + SIGTERM) << r.output();
    expect_clean_end(r);
}

TEST_F(Binary, AFullDiskKeepsTheOldTable) {
    if (!have("xdotool")) GTEST_SKIP() << "xdotool is needed to press Esc in the window";
    const Bytes old = old_table();
    write_file(dir_ / "HIGHSCOR.E", old);
    Options o;
    o.file_size_limit = 300;  // a write past 300 bytes fails as on a full disk
    Process r(dir_, o);
    const unsigned long w = start_game(r);
    esc_until(r, w, [] { return false; });
    EXPECT_EQ(r.wait_exit(), 101) << r.output();
    EXPECT_NE(r.output().find("HIGHSCOR.E"), std::string::npos) << r.output();
    expect_clean_end(r);
    EXPECT_EQ(table(), old);
}

TEST_F(Binary, AReadOnlyDirectoryOrADirectoryInPlaceWritesNothing) {
    if (!have("xdotool")) GTEST_SKIP() << "xdotool is needed to press Esc in the window";
    for (const bool read_only : {false, true}) {
        SCOPED_TRACE(read_only ? "read-only directory" : "a directory in the table's place");
        fs::remove_all(dir_ / "HIGHSCOR.E");
        const Bytes old = old_table();
        if (read_only) {
            write_file(dir_ / "HIGHSCOR.E", old);
            if (geteuid() != 0) chmod(dir_.c_str(), 0555);
        } else {
            fs::create_directory(dir_ / "HIGHSCOR.E");
        }
        const auto before = names_in(dir_);
        Options o;
        o.read_only_dir = read_only && geteuid() == 0;
        Process r(dir_, o);
        if (o.read_only_dir && !r.wait_output("Enter your name") && r.wait_exit() == 125)
            GTEST_SKIP() << r.output();
        const unsigned long w = start_game(r);
        esc_until(r, w, [] { return false; });  // the ship, then the table
        const int code = r.wait_exit();
        chmod(dir_.c_str(), 0755);
        // The entry is lost: a disk write error says so (it used to end with 0, without a word).
        expect_not_saved(r, code, read_only ? "only" : "Is a directory");
        expect_clean_end(r);
        EXPECT_EQ(names_in(dir_), before);
        if (read_only) {
            EXPECT_EQ(table(), old);
        } else {
            EXPECT_TRUE(fs::is_directory(dir_ / "HIGHSCOR.E"));
        }
    }
}

// A table that cannot be saved (a link loop, a link into a missing directory, no inode free
// beside an old table) is shown and the game ends with a disk write error naming it and why;
// it used to end with 0, the entry lost without a word.
TEST_F(Binary, ATableThatCannotBeSavedIsToldAfterTheScreen) {
    if (!have("xdotool")) GTEST_SKIP() << "xdotool is needed to press Esc in the window";
    struct Case {
        const char* what;
        const char* why;
        bool no_inodes;
        void (*make)(const fs::path& dir);
    };
    const Case cases[] = {
        {"a link loop", "Too many levels of symbolic links", false,
         [](const fs::path& d) {
             fs::create_symlink("LOOP", d / "HIGHSCOR.E");
             fs::create_symlink("HIGHSCOR.E", d / "LOOP");
         }},
        {"a link into a missing directory", "No such file or directory", false,
         [](const fs::path& d) { fs::create_symlink("missing/HIGHSCOR.E", d / "HIGHSCOR.E"); }},
        {"no inode free", "No space left on device", true,
         [](const fs::path& d) { write_file(d / "HIGHSCOR.E", old_table()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& n : {"HIGHSCOR.E", "LOOP"}) fs::remove(dir_ / n);
        c.make(dir_);
        const auto before = names_in(dir_);
        Options o;
        o.no_inodes = c.no_inodes;
        Process r(dir_, o);
        if (c.no_inodes && !r.wait_output("Enter your name") && r.wait_exit() == 125) {
            std::printf("skipped: cannot mount a tmpfs here\n");
            continue;
        }
        const unsigned long w = start_game(r);
        esc_until(r, w, [] { return false; });  // the ship, then the table
        expect_not_saved(r, r.wait_exit(), c.why);
        expect_clean_end(r);
        EXPECT_EQ(names_in(dir_), before);
    }
}

// Another program holds the table's lock: the player is told at once what the game waits for;
// past the wait the game ends with a disk write error (it used to wait 5 s, then end with 0
// without a word). A stop (SIGTERM, the window's close button) ends the wait at once, with its
// own exit code and a line saying the score is lost (it used to act only after the wait).
TEST_F(Binary, ALockedTableIsToldAndItsWaitObeysStops) {
    if (!have("xdotool")) GTEST_SKIP() << "xdotool is needed to press Esc in the window";
    const Bytes old = old_table();
    write_file(dir_ / "HIGHSCOR.E", old);
    const int fd = open((dir_ / "HIGHSCOR.E").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    const char* const kWaiting = "HIGHSCOR.E: locked by another program: waiting up to 10 s";
    for (const char* stop : {"none", "SIGTERM", "close"}) {
        SCOPED_TRACE(stop);
        Process r(dir_, {});
        const unsigned long w = start_game(r);
        press_esc(w);  // the ship; the table is saved after the fade
        ASSERT_TRUE(r.wait_output(kWaiting)) << r.output();
        if (std::string(stop) == "none") {
            esc_until(r, w, [] { return false; });  // the table, shown after the wait
            expect_not_saved(r, r.wait_exit(), "locked by another program for 10 s");
        } else {
            if (std::string(stop) == "SIGTERM") {
                r.send(SIGTERM);
            } else {
                ASSERT_TRUE(close_window(w));
            }
            // Well within the 10 s the wait would still take.
            EXPECT_EQ(r.wait_exit(5s), std::string(stop) == "SIGTERM" ? 128 + SIGTERM : 2)
                << r.output();
            EXPECT_NE(r.output().find("HIGHSCOR.E: stopped while another program held it locked "
                                      "(the score is not saved)"),
                      std::string::npos)
                << r.output();
        }
        expect_clean_end(r);
        EXPECT_EQ(table(), old);
    }
    close(fd);
}

// Links planted in the game's directory by another user (owned by uid 65534), run as root with
// a copy of /etc in its place: the table's link to /etc/passwd and a library's link to
// /etc/shadow are not followed. The copy keeps its bytes, the game plays without the library's
// pictures and says the table was not saved. (It used to replace /etc/passwd with a table.)
TEST_F(Binary, LinksOfAnotherUserAreNotFollowed) {
    if (!have("xdotool")) GTEST_SKIP() << "xdotool is needed to press Esc in the window";
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a link to another user";
    const fs::path etc = dir_.string() + "-etc";
    ASSERT_EQ(std::system(("cp -a /etc " + etc.string()).c_str()), 0);
    const Bytes passwd = read_file(etc / "passwd"), shadow = read_file(etc / "shadow");
    fs::remove(dir_ / "SPSHIP.WAD");
    fs::create_symlink("/etc/passwd", dir_ / "HIGHSCOR.E");
    fs::create_symlink("/etc/shadow", dir_ / "SPSHIP.WAD");
    for (const auto& n : {"HIGHSCOR.E", "SPSHIP.WAD"})
        ASSERT_EQ(lchown((dir_ / n).c_str(), 65534, 65534), 0);
    Options o;
    o.etc = etc;
    Process r(dir_, o);
    if (!r.wait_output("Enter your name") && r.wait_exit() == 125) {
        fs::remove_all(etc);
        GTEST_SKIP() << "cannot mount here";
    }
    const unsigned long w = start_game(r);
    esc_until(r, w, [] { return false; });
    expect_not_saved(r, r.wait_exit(), "is a symbolic link of another user: not followed");
    expect_clean_end(r);
    EXPECT_EQ(read_file(etc / "passwd"), passwd);
    EXPECT_EQ(read_file(etc / "shadow"), shadow);
    EXPECT_TRUE(fs::is_symlink(dir_ / "HIGHSCOR.E"));
    fs::remove_all(etc);
}

// ---- stops and standard streams

// A launcher that closed one of the standard descriptors: the display's connection (or anything
// else) must not take its place. The game comes up and a stop ends it.
TEST_F(Binary, AClosedStandardDescriptorIsTakenByNothingElse) {
    for (const int fd : {0, 1, 2}) {
        SCOPED_TRACE(fd);
        Options o;
        if (fd == 0) o.input = Input::Closed;
        if (fd == 1) o.out = Output::Closed;
        if (fd == 2) o.err = Output::Closed;
        Process r(dir_, o);
        ASSERT_TRUE(r.started());
        if (fd == 0) {
            // Nothing to read the name from: the window opens at once to type it in.
            ASSERT_TRUE(r.play(500ms));
        } else {
            if (fd == 2) {
                ASSERT_TRUE(r.wait_output("Enter your name")) << r.output();
            } else {
                r.pump(1500ms);  // the prompt goes to the null device
            }
            r.type("ANN\r");
        }
        EXPECT_NE(r.wait_window(), 0u) << r.output();
        EXPECT_TRUE(r.play(1000ms)) << r.output();
        r.send(SIGTERM);
        EXPECT_EQ(r.wait_exit(10s), 128 + SIGTERM) << r.output();
        expect_clean_end(r);
    }
}

// `cat /dev/zero | downfire`: a name line that never ends. The first 255 bytes are kept and the
// rest dropped as it comes, so the memory stays as it is; a stop still ends the program.
TEST_F(Binary, AnEndlessNameLineFromAPipeTakesNoMemoryAndStops) {
    Options o;
    o.input = Input::Zeros;
    Process r(dir_, o);
    ASSERT_TRUE(r.wait_output("Enter your name")) << r.output();
    r.pump(1000ms);
    const long before = r.resident_kib();
    ASSERT_GT(before, 0);
    ASSERT_TRUE(r.play(3000ms));
    const long after = r.resident_kib();
    // A line kept whole grew by megabytes a second.
    EXPECT_LT(after - before, 2048) << before << " KiB, then " << after << " KiB";
    r.send(SIGTERM);
    EXPECT_EQ(r.wait_exit(10s), 128 + SIGTERM) << r.output();
    expect_clean_end(r);
}

// A log that went away is no reason to end the game: standard output a pipe nobody reads any
// more (SIGPIPE once ended the game with 141); standard error closed or always full (the runtime
// error's line is lost, its exit code stays).
TEST_F(Binary, AStreamThatTakesNoOutputLosesMessagesOnly) {
    {
        SCOPED_TRACE("standard output a pipe whose reader has gone");
        Options o;
        o.input = Input::Pipe;
        o.out = Output::GonePipe;
        Process r(dir_, o);
        r.type("ANN\n");
        EXPECT_NE(r.wait_window(), 0u) << r.output();
        EXPECT_TRUE(r.play(1500ms)) << r.output();
        r.send(SIGTERM);
        EXPECT_EQ(r.wait_exit(10s), 128 + SIGTERM) << "ended by signal " << r.end_signal();
        expect_clean_end(r);
    }
    for (const Output err : {Output::GonePipe, Output::Full, Output::Closed}) {
        SCOPED_TRACE("standard error " + std::to_string(static_cast<int>(err)));
        write_file(dir_ / "SPSHIP.WAD", {2, 0, 2, 0, 26});  // 26 cells: runtime error 201
        Options o;
        o.err = err;
        Process r(dir_, o);
        ASSERT_TRUE(r.wait_output("Enter your name")) << r.output();
        r.type("ANN\r");
        EXPECT_EQ(r.wait_exit(10s), 201) << "ended by signal " << r.end_signal();
        expect_clean_end(r);
    }
}

// TERM unset or "dumb": a terminal that takes no escape sequences gets plain lines, as a pipe.
TEST_F(Binary, ATerminalWithoutEscapeSequencesGetsPlainLines) {
    for (const std::optional<std::string>& term :
         {std::optional<std::string>(), std::optional<std::string>("dumb"),
          std::optional<std::string>("")}) {
        SCOPED_TRACE(term ? "TERM=" + *term : "TERM unset");
        Options o;
        o.term = term;
        Process r(dir_, o);
        start_game(r);
        r.send(SIGTERM);
        EXPECT_EQ(r.wait_exit(), 128 + SIGTERM) << r.output();
        expect_clean_end(r);
        EXPECT_NE(r.output().find("Enter your name:"), std::string::npos) << r.output();
        EXPECT_EQ(r.output().find('\x1b'), std::string::npos) << r.output();
    }
}

// A fatal signal at the prompt (the echo's colours set): the terminal is put back first, then
// the program ends as the signal ends it.
TEST_F(Binary, AFatalSignalPutsTheTerminalBackFirst) {
    for (const int sig : {SIGABRT, SIGUSR1, SIGALRM}) {
        SCOPED_TRACE(sig);
        Process r(dir_, {});
        ASSERT_TRUE(r.wait_output("Enter your name")) << r.output();
        r.pump(200ms);
        r.send(sig);
        EXPECT_EQ(r.wait_exit(), -2) << r.output();
        EXPECT_EQ(r.end_signal(), sig);
        expect_clean_end(r);
    }
}

// The X server goes away at the prompt and in play: Xlib would print its own message and end
// the program at once (exit code 1) with the terminal's colours set and the exit chain not run.
// The program ends as after any other stop instead: exit code 1, the terminal put back, one line
// that says why.
TEST_F(Binary, TheDisplayGoingAwayEndsCleanly) {
    const Bytes old = old_table();
    for (const bool in_play : {false, true}) {
        SCOPED_TRACE(in_play ? "in play" : "at the prompt");
        write_file(dir_ / "HIGHSCOR.E", old);
        XServer x;
        ASSERT_TRUE(x.start());
        Options o;
        o.no_display = true;
        o.display = x.display;
        Process r(dir_, o);
        ASSERT_TRUE(r.wait_output("Enter your name")) << r.output();
        r.pump(300ms);
        if (in_play) {
            r.type("ANN\r");
            const auto end = Clock::now() + 20s;
            while (!find_window(x.display) && Clock::now() < end && r.play(100ms)) {
            }
            ASSERT_TRUE(r.play(2000ms)) << r.output();
        }
        x.stop();
        EXPECT_EQ(r.wait_exit(), 1) << r.output();
        expect_clean_end(r);
        EXPECT_NE(r.output().find("downfire: the connection to the display was lost"),
                  std::string::npos)
            << r.output();
        EXPECT_EQ(r.output().find("XIO"), std::string::npos) << r.output();
        EXPECT_EQ(table(), old);
    }
}

// Ctrl-S stops the terminal's output: a write to it blocks. A stop must still end the program
// (what the terminal does not take within a moment is lost).
TEST_F(Binary, AStoppedTerminalHoldsNoStopBack) {
    for (const bool in_play : {false, true}) {
        SCOPED_TRACE(in_play ? "in play" : "at the prompt");
        Process r(dir_, {});
        if (in_play) {
            start_game(r);
        } else {
            ASSERT_TRUE(r.wait_output("Enter your name")) << r.output();
        }
        r.type("\x13");  // Ctrl-S
        r.pump(300ms);
        r.send(SIGTERM);
        EXPECT_EQ(r.wait_exit(10s), 128 + SIGTERM) << r.output();
        r.type("\x11");  // Ctrl-Q
        r.pump(300ms);
        EXPECT_TRUE(r.modes_kept());
        // In play the colours were put back when the name was read; at the prompt the reset
        // is lost with the rest of what the stopped terminal did not take.
        if (in_play) expect_clean_end(r);
    }
}

#ifdef DOWNFIRE_HAVE_X11
// A burst of F12 (screenshots) or F11 (fullscreen) presses, 100 in about 1.5 s, holds up
// neither the game's input nor the window's events: the window's close button still takes effect
// at once (it once waited 6.7 s behind the screenshots, 11 s behind the fullscreen changes).
TEST_F(Binary, BurstsOfWindowKeysHoldNothingUp) {
    if (!have("xdotool")) GTEST_SKIP() << "xdotool is needed to press keys in the window";
    for (const char* key : {"F12", "F11"}) {
        SCOPED_TRACE(key);
        Process r(dir_, {});
        const unsigned long w = start_game(r);
        ASSERT_NE(w, 0u);
        std::string cmd = "DISPLAY=" + g_x.display + " xdotool key --delay 15";
        for (int i = 0; i < 100; ++i) cmd += std::string(" ") + key;
        ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0);
        const auto pressed = Clock::now();
        ASSERT_TRUE(close_window(w));
        while (find_window() != 0 && Clock::now() < pressed + 20s) r.pump(20ms);
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - pressed);
        EXPECT_LT(waited.count(), 2500) << "the close waited " << waited.count() << " ms";
        EXPECT_EQ(r.wait_exit(20s), 2) << r.output();
        expect_clean_end(r);
        // Screenshots were written, each whole, and nothing half-written is left.
        int shots = 0;
        for (const std::string& n : names_in(dir_)) {
            EXPECT_EQ(n.find("downfire-tmp"), std::string::npos) << n;
            if (n.rfind("downfire-", 0) == 0 && n.ends_with(".png")) ++shots;
        }
        if (std::string(key) == "F12") {
            EXPECT_GT(shots, 0);
        }
        for (const std::string& n : names_in(dir_))
            if (n.ends_with(".png")) fs::remove(dir_ / n);
    }
}
#endif

// Libraries that each load but together exhaust the heap: the runtime error names the library
// and the cell that found no memory.
TEST_F(Binary, AnExhaustedHeapNamesTheLibrary) {
    Bytes huge = {0xFF, 0, 0x01, 0x01, 25};  // 255 x 257 pixels: cells of 65,535 bytes
    huge.resize(5 + 25 * 65535, 9);
    for (const auto& e : fs::directory_iterator(dir_))
        if (e.path().extension() == ".WAD") write_file(e.path(), huge);
    Process r(dir_, {});
    ASSERT_TRUE(r.wait_output("Enter your name")) << r.output();
    r.type("ANN\r");
    EXPECT_EQ(r.wait_exit(), 203) << r.output();
    const std::string& out = r.output();
    const auto at = out.find("runtime error 203 (heap overflow): ");
    ASSERT_NE(at, std::string::npos) << out;
    const std::string line = out.substr(at, out.find('\n', at) - at);
    EXPECT_NE(line.find(".WAD: cell "), std::string::npos) << line;
    EXPECT_NE(line.find(" of set 1: no memory for a block of 65535 bytes"), std::string::npos)
        << line;
    expect_clean_end(r);
}

}  // namespace

// Started in a directory without the sprite libraries, the game says where to start it and plays
// on; on the terminal it draws on, the line comes after the terminal is put back, where it stays.
TEST_F(Binary, StartedOutsideItsRunDirectoryItSaysWhereToStart) {
    const fs::path elsewhere = dir_ / "elsewhere";
    fs::create_directory(elsewhere);
    const std::string line = "no sprite library (ALIENS.WAD and the others) in " +
                             elsewhere.string() + ": the game plays without them";
    const std::string how =
        "cd " + fs::canonical(DOWNFIRE_BINARY).parent_path().string() + " && ./downfire";
    const std::tuple<const char*, fs::path, Input> rows[] = {
        {"a terminal", elsewhere, Input::Terminal},
        {"a pipe", elsewhere, Input::Pipe},
        {"the run directory", dir_, Input::Terminal},
    };
    for (const auto& [what, dir, input] : rows) {
        SCOPED_TRACE(what);
        Options o;
        o.input = input;
        Process r(dir, o);
        if (input == Input::Terminal) {
            ASSERT_TRUE(r.wait_output("Enter your name")) << r.output();
        }
        r.type("ANN\r\n");
        EXPECT_NE(r.wait_window(), 0u) << r.output();
        EXPECT_TRUE(r.play(1500ms)) << r.output();
        r.send(SIGTERM);
        EXPECT_EQ(r.wait_exit(), 128 + SIGTERM) << r.output();
        const std::string& out = r.output();
        const auto at = out.find(line);
        if (dir == dir_) {
            EXPECT_EQ(out.find("sprite library"), std::string::npos) << out;
            continue;
        }
        ASSERT_NE(at, std::string::npos) << out;
        EXPECT_EQ(out.find(line, at + 1), std::string::npos) << "one line only\n" << out;
        EXPECT_EQ(out.substr(at + line.size(), out.find('\n', at) - at - line.size()),
                  "; start it in its run directory, as in: " + how + "\r")
            << out;
        if (input == Input::Terminal) {
            EXPECT_GT(at, out.find("\x1b[?25h")) << "before the terminal was put back\n" << out;
            EXPECT_EQ(out.find("\x1b[2J", at), std::string::npos) << "cleared\n" << out;
        } else {
            EXPECT_LT(at, out.find("Enter your name")) << "after the text screen\n" << out;
        }
    }
}
