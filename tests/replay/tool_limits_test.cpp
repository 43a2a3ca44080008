// SPDX-License-Identifier: MIT
// downfire-replay run as a process against what may go wrong around it: an output that is its own
// input, a stop signal or a copy that hangs in the middle of a check, an end record changed and
// sealed again, links in a loop beside the tool, a standard input that cannot be read, and a
// sparse replay far larger on paper than on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "run/scratch_dir.hpp"
#include "support.hpp"
#include "support/sanitizers.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using test::kAsan;

struct Ran {
    int code = -1;    // the exit code, or 128 + the signal that ended it
    std::string err;  // standard error
    long max_rss_kb = 0;
};

int lines(const std::string& s) {
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

class ToolLimits : public ::testing::Test {
public:
    void SetUp() override {
        char tmpl[] = "/tmp/downfire-tool-limits-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir_ = tmpl;
        fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        fs::create_directory(tmp());
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path tmp() const { return dir_ / "tmp"; }
    int left_in_tmp() const {
        return static_cast<int>(std::distance(fs::directory_iterator(tmp()), {}));
    }

    // Starts the tool with TMPDIR in this test's directory; standard error to a file, standard
    // input from `in` (/dev/null when empty).
    pid_t start(const std::vector<std::string>& args, const std::string& in = {},
                const std::string& tool = DOWNFIRE_REPLAY_TOOL) {
        const std::string err = (dir_ / "err.txt").string();
        const std::string input = in.empty() ? "/dev/null" : in;
        const std::string tmpdir = "TMPDIR=" + tmp().string();
        const pid_t pid = fork();
        if (pid == 0) {
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int i = open(input.c_str(), O_RDONLY);
            const int o = open("/dev/null", O_WRONLY);
            if (e < 0 || o < 0) _exit(120);
            dup2(i < 0 ? o : i, 0);
            dup2(o, 1);
            dup2(e, 2);
            setpgid(0, 0);  // a group of its own: a terminal's Ctrl-C reaches it alone
            std::vector<char*> argv{const_cast<char*>(tool.c_str())};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            std::vector<char*> env{const_cast<char*>(tmpdir.c_str()), nullptr};
            execve(tool.c_str(), argv.data(), env.data());
            _exit(127);
        }
        return pid;
    }
    // Waits for it at most `limit`; a process still running then is killed and fails the test.
    Ran finish(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(60)) {
        Ran r;
        const auto until = Clock::now() + limit;
        int status = 0;
        rusage use{};
        while (wait4(pid, &status, WNOHANG, &use) == 0) {
            if (Clock::now() > until) {
                ADD_FAILURE() << "the tool did not end";
                kill(pid, SIGKILL);
                wait4(pid, &status, 0, &use);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.err = slurp(dir_ / "err.txt");
        r.max_rss_kb = use.ru_maxrss;
        return r;
    }
    Ran run(const std::vector<std::string>& args, const std::string& in = {}) {
        return finish(start(args, in));
    }

    // A replay long enough that each copy of a two-job check has thousands of frames.
    fs::path long_replay() {
        replay::BotOptions o;
        o.seed = 3;
        o.frames = 40000;
        o.dodge_percent = 100;
        const fs::path p = dir_ / "long.dfr";
        std::string error;
        EXPECT_TRUE(
            replay::write_replay(p, replay::record_bot(o, replay_test::game_dir()).replay, error))
            << error;
        return p;
    }

    fs::path dir_;
};

// The copies a process has made of itself.
std::vector<pid_t> children(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<pid_t> out;
    for (pid_t c; f >> c;) out.push_back(c);
    return out;
}

// Starts a two-job check of `replay` and stops (SIGSTOP) the first copy it makes, so that the
// check cannot end by itself. The copy's pid, or 0 when the check ended before one was caught.
pid_t check_with_a_frozen_copy(ToolLimits& t, pid_t& check, const fs::path& replay,
                               const std::vector<std::string>& more);

TEST_F(ToolLimits, AnOutputThatIsTheHighScoreInputIsRefused) {
    const fs::path table = dir_ / "HIGHSCOR.E";
    fs::copy_file(replay_test::replays_dir() / "start-table.HIGHSCOR.E", table);
    const std::string before = slurp(table);
    fs::create_hard_link(table, dir_ / "hard");
    fs::create_symlink(table, dir_ / "soft");
    for (const char* cmd : {"bot", "record"}) {
        for (const char* out : {"HIGHSCOR.E", "hard", "soft"}) {
            SCOPED_TRACE(std::string(cmd) + " " + out);
            const Ran r = run({cmd, (dir_ / out).string(), "--highscores", table.string()});
            EXPECT_EQ(r.code, 2) << r.err;
            EXPECT_EQ(lines(r.err), 1) << r.err;
            EXPECT_NE(r.err.find("would overwrite it"), std::string::npos) << r.err;
            EXPECT_EQ(slurp(table), before);
        }
    }
    EXPECT_EQ(left_in_tmp(), 0);
}

pid_t check_with_a_frozen_copy(ToolLimits& t, pid_t& check, const fs::path& replay,
                               const std::vector<std::string>& more) {
    std::vector<std::string> args{"check", "--jobs", "2"};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(replay.string());
    check = t.start(args);
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < until) {
        const std::vector<pid_t> copies = children(check);
        if (!copies.empty()) {
            kill(copies.front(), SIGSTOP);
            return copies.front();
        }
        int status = 0;
        if (waitpid(check, &status, WNOHANG) == check) {
            check = 0;
            return 0;
        }
    }
    return 0;
}

// A check stopped by SIGTERM or Ctrl-C while it waits for a copy ends at once with 128 + the
// signal, the copies ended and no scratch directory left.
TEST_F(ToolLimits, AStoppedCheckEndsItsCopiesAndLeavesNoScratch) {
    const fs::path replay = long_replay();
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        pid_t check = 0, copy = 0;
        // The copy may be done before it is caught: try again.
        for (int i = 0; i < 5 && copy == 0; ++i)
            copy = check_with_a_frozen_copy(*this, check, replay, {});
        ASSERT_NE(copy, 0) << "no copy of the check was caught running";
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(check, sig);
        const Ran r = finish(check, std::chrono::seconds(10));
        EXPECT_EQ(r.code, 128 + sig) << r.err;
        EXPECT_EQ(lines(r.err), 1) << r.err;
        EXPECT_NE(r.err.find("the check was stopped"), std::string::npos) << r.err;
        EXPECT_NE(kill(copy, 0), 0) << "a copy outlived the check";
        EXPECT_EQ(left_in_tmp(), 0);
    }
}

// A copy that says nothing past the deadline is ended, and the check fails for it.
TEST_F(ToolLimits, ASilentCopyIsEndedAndFailsTheCheck) {
    const fs::path replay = long_replay();
    pid_t check = 0, copy = 0;
    for (int i = 0; i < 5 && copy == 0; ++i)
        copy = check_with_a_frozen_copy(*this, check, replay, {"--deadline", "1"});
    ASSERT_NE(copy, 0) << "no copy of the check was caught running";
    const Ran r = finish(check, std::chrono::seconds(30));
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("said nothing for 1 s and was ended"), std::string::npos) << r.err;
    EXPECT_NE(kill(copy, 0), 0) << "the silent copy outlived the check";
    EXPECT_EQ(left_in_tmp(), 0);
}

// How the run ended is part of the end record: a run the program ended, sealed again as one its
// host ended, differs.
TEST_F(ToolLimits, HowTheRunEndedIsChecked) {
    replay::Replay r = replay_test::short_game();
    ASSERT_FALSE(r.stopped);
    r.stopped = true;
    std::string error;
    const fs::path p = dir_ / "flipped.dfr";
    ASSERT_TRUE(replay::write_replay(p, r, error)) << error;
    for (const char* jobs : {"1", "2"}) {
        const Ran ran = run({"check", "--jobs", jobs, p.string()});
        EXPECT_EQ(ran.code, 1) << ran.err;
        EXPECT_NE(ran.err.find("the run was ended by the program itself"), std::string::npos)
            << ran.err;
    }
}

// Links in a loop and links into nowhere beside the tool, named like libraries or not, are no
// libraries and stop nothing.
TEST_F(ToolLimits, LinksInALoopBesideTheToolBreakNothing) {
    const fs::path bin = dir_ / "bin";
    fs::create_directory(bin);
    fs::copy_file(DOWNFIRE_REPLAY_TOOL, bin / "downfire-replay");
    for (const auto& lib : downfire::libraries(replay_test::game_dir()))
        fs::copy_file(lib, bin / lib.filename());
    fs::create_symlink("loop", bin / "loop");
    fs::create_symlink("LOOP.WAD", bin / "LOOP.WAD");
    fs::create_symlink("missing/x", bin / "GONE.WAD");
    const fs::path golden = dir_ / "death.dfr";
    fs::copy_file(replay_test::replays_dir() / "death.dfr", golden);
    const Ran r = finish(start({"check", golden.string()}, {}, (bin / "downfire-replay").string()));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

TEST_F(ToolLimits, AnUnreadableStandardInputIsNamed) {
    const Ran r = run({"first-frame"}, dir_.string());  // a directory
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("standard input cannot be read: Is a directory"), std::string::npos)
        << r.err;
}

// Sparse replays of 1 GiB that declare a table of 1 GiB or 2^26 frames are refused from their
// headers: the tools stay small and write nothing to TMPDIR.
TEST_F(ToolLimits, SparseReplaysOfAGigabyteAreRefusedFromTheirHeaders) {
    std::string head = "DFREPLAY";
    head += std::string("\x01\x00", 2);  // version 1
    const std::string flags_table("\x01\x00", 2), flags_none("\x00\x00", 2);
    const std::string rest = std::string(16, '\0') + std::string("\x01N", 2);  // seed, name
    struct Case {
        const char* name;
        std::string bytes;
        const char* says;
    };
    const Case cases[] = {
        {"table.dfr", head + flags_table + rest + std::string("\x00\x00\x00\x40", 4),
         "more than a recording takes"},
        {"frames.dfr",
         head + flags_none + rest + std::string("KEYS\0\0\0\0", 8) +
             std::string("FRMS\x00\x00\x00\x04", 8),
         "are a hole of a sparse file"},
    };
    for (const Case& c : cases) {
        const fs::path p = dir_ / c.name;
        std::ofstream(p, std::ios::binary) << c.bytes;
        fs::resize_file(p, (1ull << 30) + 4096);
        for (const char* cmd : {"check", "dump"}) {
            SCOPED_TRACE(std::string(cmd) + " " + c.name);
            const Ran r = run({cmd, p.string()});
            EXPECT_EQ(r.code, 2) << r.err;
            EXPECT_EQ(lines(r.err), 1) << r.err;
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
            if (!kAsan) {
                EXPECT_LT(r.max_rss_kb, 64 * 1024);
            }
            EXPECT_EQ(left_in_tmp(), 0);
        }
    }
}

}  // namespace
