// SPDX-License-Identifier: MIT
// Faults while the program runs, headless: Ctrl-C, SIGTERM, SIGHUP and SIGQUIT at the prompt, in
// play, while the table is saved and on the high-score screen; a disk that fills while the table
// is written. Each run is made in a child process, so that signals, limits and mounts stay there.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <csignal>
#include <string>

#include "frontend/signals.hpp"
#include "game/game.hpp"
#include "pc/machine.hpp"
#include "rel_support.hpp"
#include "run/run.hpp"
#include "support/harness.hpp"
#include "xserver.hpp"

#if defined(DOWNFIRE_HAVE_SDL_UNITS) && defined(DOWNFIRE_HAVE_X11)
#include <SDL.h>
#include <SDL_syswm.h>
#include <sys/wait.h>

#include <cstdlib>

#include "frontend/sdl/x11.hpp"
// Last: Xlib's macros (None, Bool, Status) would rewrite names above.
#include <X11/Xlib.h>
#endif

namespace fs = std::filesystem;

namespace {

using rel::Bytes;
using test::Harness;

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The line input of a terminal when a signal comes while it waits: the read is interrupted and
// no line is returned; the host reports the signal as its stop.
class InterruptedPrompt : public pc::Host {
public:
    explicit InterruptedPrompt(int sig) : sig_(sig) {}
    std::optional<std::string> read_line(pc::LineInput&) override {
        raise(sig_);
        return std::nullopt;
    }
    int stop_requested() override { return frontend::signal_stop_code(); }

private:
    int sig_;
};

TEST(Signals, AtThePromptEndThroughTheExitChain) {
    for (int sig : kSignals) {
        SCOPED_TRACE(sig);
        const int status = rel::in_child([sig] {
            const downfire::ScratchDir dir(test::game_dir());
            InterruptedPrompt host(sig);
            downfire::Run run(host, {dir.path(), 1});
            frontend::install_stop_signals();
            EXPECT_EQ(run.run(), 128 + sig) << run.message();
            EXPECT_EQ(run.machine().exit_proc(), nullptr);
            EXPECT_FALSE(fs::exists(dir.path() / "HIGHSCOR.E"));
        });
        EXPECT_TRUE(rel::exited_ok(status));
    }
}

// Where in the game the signal comes.
enum class When { InPlay, BeforeTheSave, OnTheTable };

void signal_during_game(int sig, When when) {
    Harness h;
    const Bytes old = rel::hs_table(13);
    h.write_file("HIGHSCOR.E", old);
    frontend::install_stop_signals();
    static int flips, after_death;
    static When at;
    static int signo;
    flips = after_death = 0;
    at = when;
    signo = sig;
    rel::Game::on_frame = [] {
        ++flips;
        if (DeadCount == 102) ++after_death;
        const bool now = (at == When::InPlay && flips == 300) ||
                         (at == When::BeforeTheSave && after_death == 1) ||
                         (at == When::OnTheTable && after_death == 2);
        if (now) raise(signo);
    };
    std::string message;
    EXPECT_EQ(rel::Game::play(h, 5000, &message), 128 + sig) << message;
    // The exit chain ran: the keyboard is given back.
    EXPECT_EQ(h.m().exit_proc(), nullptr);
    EXPECT_EQ(h.m().get_int_vec(9), nullptr);
    // The table is the old one in play, the whole new one once the save has begun: a save is
    // never cut short by a signal.
    if (when == When::InPlay) {
        EXPECT_EQ(h.read_file("HIGHSCOR.E"), old);
    } else {
        EXPECT_EQ(h.read_file("HIGHSCOR.E"), rel::hs_expected(old, "ANN", 5000));
    }
    EXPECT_TRUE(rel::stray_files(h.dir()).empty());
}

TEST(Signals, InPlayWhileSavingAndOnTheTableEndThroughTheExitChain) {
    for (int sig : kSignals) {
        for (When when : {When::InPlay, When::BeforeTheSave, When::OnTheTable}) {
            SCOPED_TRACE(std::to_string(sig) + " at " + std::to_string(static_cast<int>(when)));
            EXPECT_TRUE(rel::exited_ok(rel::in_child([=] { signal_during_game(sig, when); })));
        }
    }
}

// The disk fills while the table is written: the program stops with the write error, and the
// old table is there whole, with no temporary file beside it.
void expect_full_disk_keeps_table(Harness& h, const Bytes& old) {
    std::string message;
    EXPECT_EQ(rel::Game::play(h, 5000, &message), 101) << message;
    EXPECT_NE(message.find("HIGHSCOR.E"), std::string::npos) << message;
    EXPECT_EQ(h.read_file("HIGHSCOR.E"), old);
    EXPECT_TRUE(rel::stray_files(h.dir()).empty());
    EXPECT_EQ(h.m().get_int_vec(9), nullptr);
}

TEST(FullDisk, AFileSizeLimitKeepsTheOldTable) {
    const int status = rel::in_child([] {
        Harness h;
        const Bytes old = rel::hs_table(13);
        h.write_file("HIGHSCOR.E", old);
        // Writes beyond 300 bytes fail with EFBIG, as they would on a full disk.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit lim{300, 300};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
        expect_full_disk_keeps_table(h, old);
    });
    EXPECT_TRUE(rel::exited_ok(status));
}

TEST(FullDisk, ATinyFilesystemKeepsTheOldTable) {
    const int status = rel::in_child([] {
        if (!rel::private_mounts()) _exit(77);
        bool mounted = false;
        {
            Harness h(false);
            // One page: the old table fills it.
            mounted = mount("tmpfs", h.dir().c_str(), "tmpfs", 0, "size=4k") == 0;
            if (mounted) {
                const Bytes old = rel::hs_table(13);
                h.write_file("HIGHSCOR.E", old);
                expect_full_disk_keeps_table(h, old);
                rel::unmount(h.dir().string());
            }
        }
        if (!mounted) _exit(77);
    });
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot mount a tmpfs";
    EXPECT_TRUE(rel::exited_ok(status));
}

#if defined(DOWNFIRE_HAVE_SDL_UNITS) && defined(DOWNFIRE_HAVE_X11)
// A request that reaches the X server after its window has gone is an X error on which Xlib's
// handler (the one SDL chains to) ends the process at once, past the exit chain. The window's
// handlers let it pass. Tried in a child process on an X server of the test's own, once without
// them (the process ends with 1) and once with them.
TEST(WindowFaults, ARequestToAWindowGoneDoesNotEndTheProgram) {
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "no Xvfb";
    rel::XServer x;
    if (!x.start()) GTEST_SKIP() << "Xvfb did not start";
    for (const bool handled : {false, true}) {
        SCOPED_TRACE(handled ? "with the window's handlers" : "without");
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setenv("DISPLAY", x.display.c_str(), 1);
            if (SDL_Init(SDL_INIT_VIDEO) != 0) _exit(10);
            if (handled) frontend::sdl::x11_on_display_lost([] { _exit(11); });
            SDL_Window* w = SDL_CreateWindow("t", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
            SDL_SysWMinfo info;
            SDL_VERSION(&info.version);
            if (!w || !SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) _exit(12);
            Display* d = info.info.x11.display;
            // A window of its own, destroyed, then sent a message.
            const ::Window gone = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 8, 8, 0, 0, 0);
            XDestroyWindow(d, gone);
            XEvent ev{};
            ev.xclient.type = ClientMessage;
            ev.xclient.window = gone;
            ev.xclient.format = 32;
            XSendEvent(d, gone, False, NoEventMask, &ev);
            XSync(d, False);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), handled ? 0 : 1);
    }
}
#endif

}  // namespace
