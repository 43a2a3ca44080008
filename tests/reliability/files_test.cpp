// The high-score table's file rules, headless: links written through, in-place rewrites where a
// new file would change the table's links, owner or mode or cannot be made, modes whatever the
// umask, a table that cannot be read whole never replaced, stale temporaries removed, and two
// games that end at once both landing in the table (two real processes).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>

#include "game/game.hpp"
#include "pc/files.hpp"
#ifdef DOWNFIRE_HAVE_SDL_UNITS
#include "frontend/sdl/screenshot.hpp"
#endif
#include "rel_support.hpp"
#include "support/harness.hpp"

namespace fs = std::filesystem;

namespace {

using rel::Bytes;
using test::Harness;

struct stat stat_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
}

Bytes bytes_at(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Files of the save's naming for temporaries, in `dir`.
std::vector<std::string> temps_in(const fs::path& dir) {
    std::vector<std::string> v;
    for (const std::string& n : rel::dir_names(dir))
        if (n.find(".downfire-tmp") != std::string::npos) v.push_back(n);
    return v;
}

// ================================================================ reading

TEST(TableFile, ReadTellsAnErrorFromTheEndOfTheFile) {
    // The memory of this process at address 0 is no memory: reading it fails with EIO.
    pc::File mem;
    ASSERT_TRUE(mem.open_existing("/proc/self/mem", true));
    char buf[35];
    EXPECT_EQ(mem.read(buf, sizeof buf), 0u);
    EXPECT_TRUE(mem.failed());
    EXPECT_EQ(mem.error(), EIO);
    // A short file is a short file.
    Harness h(false);
    h.write_file("SHORT", Bytes(10, 7));
    pc::File f;
    ASSERT_TRUE(f.open_existing(h.m().file_path("SHORT"), true));
    EXPECT_EQ(f.read(buf, sizeof buf), 10u);
    EXPECT_EQ(f.read(buf, sizeof buf), 0u);
    EXPECT_FALSE(f.failed());
}

// A table that exists but cannot be read whole is shown as far as it was read and never
// replaced: a read error (EIO, from a file that is really this process's memory, mounted in the
// table's place) and a table the player may write but not read (mode 0200: also for root).
TEST(TableFile, ATableThatCannotBeReadWholeIsNeverReplaced) {
    {
        SCOPED_TRACE("mode 0200");
        Harness h;
        const Bytes old = rel::hs_table(12);
        h.write_file("HIGHSCOR.E", old);
        chmod((h.dir() / "HIGHSCOR.E").c_str(), 0200);
        std::string message;
        // The lost entry is told as a disk write error (it used to end as usual, without a word).
        rel::expect_not_saved(rel::Game::play(h, 50000, &message), message, "Permission denied");
        EXPECT_EQ(stat_of(h.dir() / "HIGHSCOR.E").st_mode & 07777, 0200u);
        // Read back as the player's own again, which a user other than root needs.
        chmod((h.dir() / "HIGHSCOR.E").c_str(), 0600);
        EXPECT_EQ(bytes_at(h.dir() / "HIGHSCOR.E"), old);
        EXPECT_TRUE(rel::stray_files(h.dir()).empty());
        EXPECT_TRUE(temps_in(h.dir()).empty());
    }
    const int status = rel::in_child([] {
        if (!rel::private_mounts()) _exit(77);
        Harness h;
        const fs::path table = h.dir() / "HIGHSCOR.E";
        h.write_file("HIGHSCOR.E", rel::hs_table(12));
        if (mount("/proc/self/mem", table.c_str(), nullptr, MS_BIND, nullptr) != 0) _exit(77);
        std::string message;
        rel::expect_not_saved(rel::Game::play(h, 50000, &message), message, "Input/output error");
        EXPECT_TRUE(rel::stray_files(h.dir()).empty());
        EXPECT_TRUE(temps_in(h.dir()).empty());
        rel::unmount(table.string());
        EXPECT_EQ(bytes_at(table), rel::hs_table(12));
    });
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot mount here";
    EXPECT_TRUE(rel::exited_ok(status));
}

// ================================================================ writing

// A linked table is written through the link: the new table replaces the link's target, beside
// it, and the link stays.
TEST(TableFile, ALinkedTableIsWrittenThroughTheLink) {
    Harness h;
    const fs::path real = h.dir() / "real";
    fs::create_directory(real);
    const Bytes old = rel::hs_table(12);
    {
        std::ofstream f(real / "TABLE", std::ios::binary);
        f.write(reinterpret_cast<const char*>(old.data()),
                static_cast<std::streamsize>(old.size()));
    }
    fs::create_symlink("real/TABLE", h.dir() / "HIGHSCOR.E");
    std::string message;
    EXPECT_EQ(rel::Game::play(h, 5000, &message), 0) << message;
    EXPECT_TRUE(fs::is_symlink(h.dir() / "HIGHSCOR.E"));
    EXPECT_EQ(fs::read_symlink(h.dir() / "HIGHSCOR.E"), "real/TABLE");
    EXPECT_EQ(bytes_at(real / "TABLE"), rel::hs_expected(old, "ANN", 5000));
    EXPECT_EQ(rel::dir_names(real), std::set<std::string>{"TABLE"});
    EXPECT_TRUE(rel::stray_files(h.dir()).empty());
}

// Where a new file would break a hard link or change the owner, the table is rewritten in place:
// the same file, with the whole new table.
TEST(TableFile, HardLinksAndOwnersAreKeptByARewriteInPlace) {
    for (const bool linked : {true, false}) {
        SCOPED_TRACE(linked ? "two links" : "another owner");
        Harness h;
        const fs::path table = h.dir() / "HIGHSCOR.E";
        const Bytes old = rel::hs_table(13);
        h.write_file("HIGHSCOR.E", old);
        chmod(table.c_str(), 0664);
        if (linked) fs::create_hard_link(table, h.dir() / "BACKUP");
        if (!linked && (geteuid() != 0 || chown(table.c_str(), 65534, 65534) != 0))
            GTEST_SKIP() << "cannot give the table to another user";
        const struct stat before = stat_of(table);
        std::string message;
        EXPECT_EQ(rel::Game::play(h, 5000, &message), 0) << message;
        const struct stat after = stat_of(table);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(bytes_at(table), rel::hs_expected(old, "ANN", 5000));
        if (linked) {
            EXPECT_EQ(bytes_at(h.dir() / "BACKUP"), rel::hs_expected(old, "ANN", 5000));
        }
        EXPECT_TRUE(rel::stray_files(h.dir()).empty());
        EXPECT_TRUE(temps_in(h.dir()).empty());
    }
}

// A writable table in a directory where no new file can be made (a directory of another user;
// a read-only mount with the table itself writable) is rewritten in place.
TEST(TableFile, ADirectoryThatTakesNoNewFileGetsTheTableInPlace) {
    {
        SCOPED_TRACE("a directory of another user");
        const int status = rel::in_child([] {
            Harness h;
            const Bytes old = rel::hs_table(12);
            h.write_file("HIGHSCOR.E", old);
            chmod(h.dir().c_str(), 0755);
            if (geteuid() == 0) {
                // The player: a user who owns the table but not the directory.
                if (chown((h.dir() / "HIGHSCOR.E").c_str(), 65534, 65534) != 0) _exit(77);
                if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
                    _exit(77);
            } else {
                chmod(h.dir().c_str(), 0555);
            }
            std::string message;
            EXPECT_EQ(rel::Game::play(h, 5000, &message), 0) << message;
            EXPECT_EQ(bytes_at(h.dir() / "HIGHSCOR.E"), rel::hs_expected(old, "ANN", 5000));
            EXPECT_EQ(rel::dir_names(h.dir()).count("HIGHSCOR.E"), 1u);
            EXPECT_TRUE(rel::stray_files(h.dir()).empty());
            chmod(h.dir().c_str(), 0755);
        });
        if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "no other user";
        EXPECT_TRUE(rel::exited_ok(status));
    }
    {
        SCOPED_TRACE("a read-only mount with a writable table mounted in it");
        const int status = rel::in_child([] {
            if (!rel::private_mounts()) _exit(77);
            Harness h;
            // The table comes from a writable place outside the read-only one.
            const fs::path side = h.dir().string() + "-side";
            fs::create_directory(side);
            const Bytes old = rel::hs_table(12);
            {
                std::ofstream f(side / "TABLE", std::ios::binary);
                f.write(reinterpret_cast<const char*>(old.data()),
                        static_cast<std::streamsize>(old.size()));
            }
            h.write_file("HIGHSCOR.E", {});
            const std::string table = (h.dir() / "HIGHSCOR.E").string();
            if (!rel::make_read_only(h.dir().string())) _exit(77);
            if (mount(((side / "TABLE").string()).c_str(), table.c_str(), nullptr, MS_BIND,
                      nullptr) != 0)
                _exit(77);
            std::string message;
            EXPECT_EQ(rel::Game::play(h, 5000, &message), 0) << message;
            EXPECT_EQ(bytes_at(table), rel::hs_expected(old, "ANN", 5000));
            rel::unmount(table);
            rel::unmount(h.dir().string());
            EXPECT_EQ(bytes_at(side / "TABLE"), rel::hs_expected(old, "ANN", 5000));
            fs::remove_all(side);
        });
        if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot mount here";
        EXPECT_TRUE(rel::exited_ok(status));
    }
}

// Modes do not depend on the umask: a new table gets 0644, an old one keeps its mode.
TEST(TableFile, ModesDoNotDependOnTheUmask) {
    for (const bool fresh : {true, false}) {
        SCOPED_TRACE(fresh ? "a new table" : "an old table of mode 0640");
        const int status = rel::in_child([fresh] {
            Harness h;
            if (!fresh) {
                h.write_file("HIGHSCOR.E", rel::hs_table(12));
                chmod((h.dir() / "HIGHSCOR.E").c_str(), 0640);
            }
            umask(0777);
            std::string message;
            EXPECT_EQ(rel::Game::play(h, 5000, &message), 0) << message;
            EXPECT_EQ(stat_of(h.dir() / "HIGHSCOR.E").st_mode & 07777, fresh ? 0644u : 0640u);
            // The entry was read back and shown.
            const std::int32_t best = HighScore.Data[1].Score;  // a packed field
            EXPECT_EQ(best, fresh ? 5000 : 12000);
        });
        EXPECT_TRUE(rel::exited_ok(status));
    }
}

// A save killed half-way leaves its temporary file, which nobody holds any more: the next save
// removes it. One that a running save holds, and files of other names, stay.
TEST(TableFile, StaleTemporariesAreRemovedAtTheNextSave) {
    Harness h;
    h.write_file("HIGHSCOR.E", rel::hs_table(12));
    h.write_file("HIGHSCOR.E.Ab3dE9.downfire-tmp", Bytes(100, 1));  // a killed save's
    h.write_file("HIGHSCOR.E.backup", Bytes(10, 2));                // the player's own
    h.write_file("HIGHSCOR.E.Zz9yX8.downfire-tmp", Bytes(100, 3));  // a save under way
    const int held = ::open((h.dir() / "HIGHSCOR.E.Zz9yX8.downfire-tmp").c_str(), O_RDONLY);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    std::string message;
    EXPECT_EQ(rel::Game::play(h, 5000, &message), 0) << message;
    EXPECT_EQ(rel::stray_files(h.dir()),
              (std::vector<std::string>{"HIGHSCOR.E.Zz9yX8.downfire-tmp", "HIGHSCOR.E.backup"}));
    ::close(held);
}

#ifdef DOWNFIRE_HAVE_SDL_UNITS
// F12's temporary file is a new file of its own naming: a link planted at the name it once had
// (.downfire-shot-PID.tmp) leads nowhere, and a stale temporary of its naming goes.
TEST(TableFile, TheScreenshotsTemporaryIsNeverALink) {
    Harness h(false);
    h.write_file("victim", Bytes(8, 'v'));
    fs::create_symlink(h.dir() / "victim",
                       h.dir() / (".downfire-shot-" + std::to_string(getpid()) + ".tmp"));
    h.write_file("downfire-shot.Qw3rT5.downfire-tmp", Bytes(5, 's'));
    const std::vector<std::uint8_t> rgb(4 * 3 * 3, 200);
    std::string error;
    EXPECT_EQ(frontend::sdl::save_screenshot(h.dir().string(), 4, 3, rgb, error),
              "downfire-0001.png")
        << error;
    EXPECT_EQ(h.read_file("victim"), Bytes(8, 'v'));
    EXPECT_EQ(h.read_file("downfire-0001.png").at(1), 'P');
    EXPECT_TRUE(temps_in(h.dir()).empty());
}
#endif

// ================================================================ two games at once

// Plays a whole game in this (child) process with `score` under `name`.
void play_one(const fs::path& dir, std::int32_t score, const std::string& name) {
    Harness h;
    h.m().runtime().set_root(dir);  // the program's files are those of `dir`
    std::string message;
    EXPECT_EQ(rel::Game::play(h, score, &message, name), 0) << message;
}

// Runs the traced child until it enters a rename (any of the calls); false if it ended first.
bool run_to_rename(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return false;  // its SIGSTOP
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD);
    bool entering = true;
    for (;;) {
        if (ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr) != 0) return false;
        if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return false;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) continue;
#if defined(__x86_64__)
        user_regs_struct regs{};
        ptrace(PTRACE_GETREGS, pid, nullptr, &regs);
        const long call = static_cast<long>(regs.orig_rax);
        if (entering && (call == SYS_rename || call == SYS_renameat || call == SYS_renameat2))
            return true;
#else
        return false;
#endif
        entering = !entering;
    }
}

// Two games end at once on the same table; the first is held just before it puts its new table
// in place, with the table locked, while the second saves. Both entries land.
TEST(TableFile, TwoGamesEndingAtOnceBothLand) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the rename is found by its x86-64 system call number";
#endif
    const fs::path dir = fs::temp_directory_path() / ("downfire-two-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const Bytes old = rel::hs_table(12);
    {
        std::ofstream f(dir / "HIGHSCOR.E", std::ios::binary);
        f.write(reinterpret_cast<const char*>(old.data()),
                static_cast<std::streamsize>(old.size()));
    }
    std::fflush(stdout);
    const pid_t first = fork();
    if (first == 0) {
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(77);
        raise(SIGSTOP);
        play_one(dir, 7500, "FIRST");
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    const bool held = run_to_rename(first);
    if (!held) {
        kill(first, SIGKILL);
        waitpid(first, nullptr, 0);
        fs::remove_all(dir);
        GTEST_SKIP() << "cannot trace a child here";
    }
    const pid_t second = fork();
    if (second == 0) {
        alarm(60);
        play_one(dir, 5500, "SECOND");
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    // The second game gets the time to save (without the lock it does: its table lacks the
    // first entry, and the first then puts its own over it), or waits for the lock.
    int status = 0;
    for (int i = 0; i < 150 && waitpid(second, &status, WNOHANG) == 0; ++i) usleep(10'000);
    ptrace(PTRACE_DETACH, first, nullptr, nullptr);
    int first_status = 0;
    waitpid(first, &first_status, 0);
    waitpid(second, &status, 0);
    EXPECT_TRUE(rel::exited_ok(first_status));
    EXPECT_TRUE(rel::exited_ok(status));
    const Bytes with_first = rel::hs_expected(old, "FIRST", 7500);
    EXPECT_EQ(
        bytes_at(dir / "HIGHSCOR.E"),
        rel::hs_expected(Bytes(with_first.begin(), with_first.begin() + 12 * 35), "SECOND", 5500));
    EXPECT_EQ(rel::dir_names(dir), std::set<std::string>{"HIGHSCOR.E"});
    fs::remove_all(dir);
}

// A lock held by another for longer than the wait: the game gives up the save, shows the table
// and ends with a disk write error that says so (it used to end as usual, without a word).
TEST(TableFile, ALockNeverFreedGivesUpTheSaveCleanly) {
    Harness h;
    const Bytes old = rel::hs_table(12);
    h.write_file("HIGHSCOR.E", old);
    const int fd = ::open((h.dir() / "HIGHSCOR.E").c_str(), O_RDONLY);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    std::string message;
    rel::expect_not_saved(rel::Game::play(h, 5000, &message), message,
                          "locked by another program for 10 s");
    EXPECT_EQ(h.read_file("HIGHSCOR.E"), old);
    EXPECT_TRUE(rel::stray_files(h.dir()).empty());
    ::close(fd);
}

}  // namespace
