// SPDX-License-Identifier: MIT
// wadtool and downfire-replay as they are run, against bad outputs and inputs: devices, FIFOs,
// links planted at the old temporary names, linked and hard-linked outputs, the umask, stale
// temporaries; devices, FIFOs, directories, sparse files far larger than their headers allow,
// exports too large to make, a missing TMPDIR and a library that cannot be copied. Devices are
// made in a tmpfs of a private mount namespace, never in the machine's /dev.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/sanitizers.hpp"

namespace fs = std::filesystem;

namespace {

using test::kAsan;

using Bytes = std::vector<std::uint8_t>;

const std::string kWadtool = WADTOOL_PATH;
const std::string kReplay = REPLAY_PATH;
const std::string kSample = std::string(WAD_TEST_DATA) + "/sample.txt";
const std::string kGolden = std::string(GOLDEN_DIR) + "/death.dfr";

class Scratch {
public:
    Scratch() {
        char tmpl[] = "/tmp/downfire-tools-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
        dir_ = tmpl;
        chmod(tmpl, 0755);
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string operator/(const std::string& name) const { return (dir_ / name).string(); }
    const fs::path& dir() const { return dir_; }

private:
    fs::path dir_;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

struct Result {
    int code = -1;         // the exit code; 128 + n for signal n
    long max_rss_kib = 0;  // the most memory it held resident
    std::string err;
};

struct RunOptions {
    bool limit_memory = false;  // at most about 1 GB: a read of the whole file fails
    uid_t user = 0;             // run as this user (root only), 0: as this process
    std::vector<std::string> env;
    mode_t umask_bits = 022;
};

// Runs `argv` with standard error to a file, within 20 seconds (a hang is killed with SIGKILL).
Result run(const std::vector<std::string>& argv, const RunOptions& o = {}) {
    char errfile[] = "/tmp/downfire-tools-err-XXXXXX";
    const int errfd = mkstemp(errfile);
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(errfd, 2);
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 1);
        umask(o.umask_bits);
        if (o.limit_memory) {
            if (kAsan) {
                setenv("ASAN_OPTIONS", "allocator_may_return_null=1:max_allocation_size_mb=1024",
                       1);
            } else {
                const rlimit lim{1u << 30, 1u << 30};
                setrlimit(RLIMIT_AS, &lim);
            }
        }
        for (const std::string& e : o.env) putenv(const_cast<char*>(e.c_str()));
        if (o.user != 0 &&
            (setresgid(o.user, o.user, o.user) != 0 || setresuid(o.user, o.user, o.user) != 0))
            _exit(126);
        alarm(20);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    ::close(errfd);
    Result r;
    r.max_rss_kib = usage.ru_maxrss;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.err = slurp(errfile);
    ::unlink(errfile);
    return r;
}

int lines(const std::string& s) {
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

// The two writers: a library built from the sample source, and a replay made by the bot.
struct Writer {
    const char* what;
    std::vector<std::string> (*args)(const std::string& out);
    const char* start;  // how the file written starts
};

const Writer kWriters[] = {
    {"wadtool build",
     [](const std::string& out) {
         return std::vector<std::string>{kWadtool, "build", kSample, out};
     },
     ""},
    {"downfire-replay bot",
     [](const std::string& out) {
         return std::vector<std::string>{kReplay, "bot", out, "--frames", "200"};
     },
     "DFREPLAY"},
};

void expect_written(const Writer& w, const std::string& path) {
    const std::string got = slurp(path);
    EXPECT_GT(got.size(), 8u) << path;
    EXPECT_EQ(got.rfind(w.start, 0), 0u) << path;
}

// ================================================================ outputs

// A device in the output's place is written, never replaced by a file (a character device
// made in a tmpfs of a private mount namespace, with the numbers of the null device).
TEST(ToolOutput, ADeviceIsWrittenAndStaysADevice) {
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.what);
        std::fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0) {
            Scratch s;
            if (unshare(CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("tmpfs", s.dir().c_str(), "tmpfs", 0, "size=1m") != 0) {
                std::error_code ec;
                fs::remove_all(s.dir(), ec);
                _exit(77);
            }
            const std::string dev = s / "null";
            if (mknod(dev.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
                umount2(s.dir().c_str(), MNT_DETACH);
                std::error_code ec;
                fs::remove_all(s.dir(), ec);
                _exit(77);
            }
            const Result r = run(w.args(dev));
            struct stat st {};
            const bool still = ::lstat(dev.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
            const bool alone = std::distance(fs::directory_iterator(s.dir()), {}) == 1;
            umount2(s.dir().c_str(), MNT_DETACH);
            std::error_code ec;
            fs::remove_all(s.dir(), ec);  // _exit runs no destructor
            _exit(r.code == 0 && still && alone ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot mount here";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

// A FIFO nobody reads is refused at once with one line; it stays a FIFO.
TEST(ToolOutput, AFifoNobodyReadsIsRefusedWithoutAHang) {
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.what);
        Scratch s;
        const std::string fifo = s / "out";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
        const Result r = run(w.args(fifo));
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_EQ(lines(r.err), 1) << r.err;
        EXPECT_NE(r.err.find("FIFO"), std::string::npos) << r.err;
        EXPECT_TRUE(fs::is_fifo(fifo));
    }
}

// Links planted at the names the tools once used for their temporaries (OUT.tmp, OUT.part)
// lead nowhere: the file they point to keeps its bytes.
TEST(ToolOutput, LinksAtTheOldTemporaryNamesAreNeverFollowed) {
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.what);
        Scratch s;
        put(s / "victim", "precious");
        fs::create_symlink(s / "victim", s / "out.tmp");
        fs::create_symlink(s / "victim", s / "out.part");
        const Result r = run(w.args(s / "out"));
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(slurp(s / "victim"), "precious");
        expect_written(w, s / "out");
    }
}

// A linked output is written through the link; a hard-linked one in place; the mode of a new
// file is 0644 whatever the umask; stale temporaries of the output's naming are removed.
TEST(ToolOutput, LinksHardLinksUmaskAndStaleTemporaries) {
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.what);
        Scratch s;
        fs::create_directory(s / "sub");
        put(s / "sub/target", "old");
        fs::create_symlink("sub/target", s / "linked");
        Result r = run(w.args(s / "linked"));
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(fs::is_symlink(s / "linked"));
        expect_written(w, s / "sub/target");
        EXPECT_EQ(std::distance(fs::directory_iterator(s / "sub"), {}), 1);

        put(s / "hard", "old");
        fs::create_hard_link(s / "hard", s / "hard2");
        r = run(w.args(s / "hard"));
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(fs::hard_link_count(s / "hard"), 2u);
        expect_written(w, s / "hard2");

        RunOptions masked;
        masked.umask_bits = 0777;
        put(s / "new.XyZ123.downfire-tmp", "left by a killed run");
        r = run(w.args(s / "new"), masked);
        EXPECT_EQ(r.code, 0) << r.err;
        struct stat st {};
        ASSERT_EQ(::stat((s / "new").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_FALSE(fs::exists(s / "new.XyZ123.downfire-tmp"));
        for (const auto& e : fs::directory_iterator(s.dir()))
            EXPECT_EQ(e.path().string().find("downfire-tmp"), std::string::npos) << e.path();
    }
}

// The input as the output (the same name, a link to it, another hard link of it) is refused with
// one line and nothing is written; an export into the directory that holds its library writes
// beside it.
TEST(ToolOutput, TheInputAsTheOutputIsRefused) {
    Scratch s;
    ASSERT_EQ(run({kWadtool, "build", kSample, s / "X.WAD"}).code, 0);
    put(s / "X.txt", slurp(kSample));
    ASSERT_EQ(run({kWadtool, "export", s / "X.WAD", s / "cells"}).code, 0);
    fs::create_symlink("X.WAD", s / "link.WAD");
    fs::create_hard_link(s / "X.txt", s / "hard.txt");
    put(s / "contact.png", slurp(s / "X.WAD"));  // a library by the sheet's name
    struct Case {
        std::vector<std::string> argv;
        std::string input;
    };
    const Case cases[] = {
        {{kWadtool, "source", s / "X.WAD", s / "X.WAD"}, s / "X.WAD"},
        {{kWadtool, "source", s / "X.WAD", s / "link.WAD"}, s / "X.WAD"},
        {{kWadtool, "build", s / "X.txt", s / "X.txt"}, s / "X.txt"},
        {{kWadtool, "build", s / "X.txt", s / "hard.txt"}, s / "X.txt"},
        {{kWadtool, "build", s / "cells", s / "cells/set1_cell01.png"},
         s / "cells/set1_cell01.png"},
        {{kWadtool, "export", s / "contact.png", s.dir().string()}, s / "contact.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv[1] + " " + c.argv[2] + " " + c.argv[3]);
        const auto before = std::distance(fs::directory_iterator(s.dir()), {});
        const std::string old = slurp(c.input);
        const Result r = run(c.argv);
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_EQ(lines(r.err), 1) << r.err;
        EXPECT_NE(r.err.find("is the input"), std::string::npos) << r.err;
        EXPECT_EQ(slurp(c.input), old);
        EXPECT_EQ(std::distance(fs::directory_iterator(s.dir()), {}), before);
    }
    const Result r = run({kWadtool, "export", s / "X.WAD", s.dir().string()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::exists(s / "set1_cell01.png"));
    EXPECT_EQ(run({kWadtool, "list", s / "X.WAD"}).code, 0);
}

// A link of another user (uid 65534) is never followed: outputs, inputs and a link planted in
// an export's directory are refused with one line and the file it leads to keeps its bytes.
// The tools' own links (root's here) are followed as before.
TEST(ToolOutput, LinksOfAnotherUserAreRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a link to another user";
    Scratch s;
    ASSERT_EQ(run({kWadtool, "build", kSample, s / "X.WAD"}).code, 0);
    put(s / "victim", "precious");
    fs::create_directory(s / "cells");
    for (const auto& n : {"foreign", "cells/set1_cell01.png"}) {
        fs::create_symlink(s / "victim", s / n);
        ASSERT_EQ(lchown((s / n).c_str(), 65534, 65534), 0);
    }
    fs::create_symlink(s / "X.WAD", s / "foreign.WAD");
    ASSERT_EQ(lchown((s / "foreign.WAD").c_str(), 65534, 65534), 0);
    const std::vector<std::string> cases[] = {
        {kWadtool, "build", kSample, s / "foreign"},
        {kWadtool, "source", s / "X.WAD", s / "foreign"},
        {kWadtool, "export", s / "X.WAD", s / "cells"},
        {kWadtool, "list", s / "foreign.WAD"},
        {kReplay, "bot", s / "foreign", "--frames", "200"},
    };
    for (const auto& argv : cases) {
        SCOPED_TRACE(argv[1] + " " + argv[2]);
        const Result r = run(argv);
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_EQ(lines(r.err), 1) << r.err;
        EXPECT_NE(r.err.find("is a symbolic link of another user"), std::string::npos) << r.err;
        EXPECT_EQ(slurp(s / "victim"), "precious");
    }
    fs::create_symlink(s / "victim", s / "mine");
    EXPECT_EQ(run({kWadtool, "build", kSample, s / "mine"}).code, 0);
    EXPECT_EQ(run({kWadtool, "list", s / "victim"}).code, 0);
}

// ================================================================ inputs

// Devices, FIFOs and directories are refused with one line and the documented exit code, at
// once: never read, never waited on.
TEST(ToolInput, SpecialsAndDirectoriesAreRefusedWithOneLine) {
    Scratch s;
    ASSERT_EQ(mkfifo((s / "fifo").c_str(), 0644), 0);
    fs::create_directory(s / "dir");
    for (const std::string& bad : {std::string("/dev/zero"), s / "fifo", s / "dir"}) {
        struct Case {
            std::vector<std::string> argv;
            int code;
        };
        const Case cases[] = {
            {{kWadtool, "list", bad}, 1},
            {{kWadtool, "build", bad == s / "dir" ? kSample : bad, s / "out"}, 1},
            {{kReplay, "check", bad}, 2},
            {{kReplay, "dump", bad}, 2},
            {{kReplay, "bot", s / "out.dfr", "--highscores", bad}, 2},
        };
        for (const Case& c : cases) {
            if (c.argv[2] == kSample) continue;  // a directory is a source for build
            SCOPED_TRACE(c.argv[0] + " " + c.argv[1] + " " + bad);
            RunOptions o;
            o.limit_memory = true;
            const Result r = run(c.argv, o);
            EXPECT_EQ(r.code, c.code) << r.err;
            EXPECT_EQ(lines(r.err), 1) << r.err;
            EXPECT_NE(r.err.find(bad), std::string::npos) << r.err;
        }
    }
}

// Sparse files far larger than what their headers allow are refused from the header, with at
// most about 1 GB of memory: a library of zeros, a library whose second set is zeros, a replay
// of zeros, and a replay whose frame section says 4,294,967,295 frames.
TEST(ToolInput, SparseFilesAreRefusedFromTheirHeaders) {
    Scratch s;
    auto sparse = [&](const std::string& name, const std::string& head, std::uint64_t size) {
        put(s / name, head);
        EXPECT_EQ(truncate((s / name).c_str(), static_cast<off_t>(size)), 0);
        return s / name;
    };
    std::string replay_head = "DFREPLAY";
    replay_head += std::string("\x01\x00\x00\x00", 4);  // version 1, no flags
    replay_head += std::string(16, '\0');               // seed, libraries
    replay_head += std::string("\x01N", 2);             // the name
    replay_head += std::string("KEYS\0\0\0\0", 8);
    replay_head += std::string("FRMS\xff\xff\xff\xff", 8);
    struct Case {
        std::vector<std::string> argv;
        int code;
        const char* says;
    };
    const Case cases[] = {
        {{kWadtool, "list", sparse("zeros.wad", "", 2ull << 30)},
         1,
         "set 1: header at byte 0 says cells of 0 x 0"},
        {{kWadtool, "list",
          sparse("second.wad", std::string("\x01\x00\x01\x00\x01\x07", 6), 2ull << 30)},
         1,
         "set 2: header at byte 6 says cells of 0 x 0"},
        {{kReplay, "check", sparse("zeros.dfr", "", 4ull << 30)}, 2, "bad magic"},
        {{kReplay, "check", sparse("frames.dfr", replay_head, 4ull << 30)},
         2,
         "truncated: the file ends inside the frame section (at byte 4294967296)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv[2]);
        RunOptions o;
        o.limit_memory = true;
        const Result r = run(c.argv, o);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_EQ(lines(r.err), 1) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

// A library of 16,384 sets of 65,535 bytes (1 GiB, sparse: the cells are holes) is listed set by
// set, never held whole: under 64 MiB resident (it used to take 2 GiB).
TEST(ToolInput, ALargeLibraryIsListedOneSetAtATime) {
    Scratch s;
    const std::string path = s / "large.wad";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    constexpr off_t kSet = 5 + 65535;
    for (off_t i = 0; i < 16384; ++i) ASSERT_EQ(pwrite(fd, "\xff\x00\x01\x01\x01", 5, i * kSet), 5);
    ASSERT_EQ(ftruncate(fd, 16384 * kSet), 0);
    ::close(fd);
    const Result r = run({kWadtool, "list", path});
    EXPECT_EQ(r.code, 0) << r.err;
    // The sanitizers' own bookkeeping holds far more than the tool does.
    if (!kAsan) {
        EXPECT_LT(r.max_rss_kib, 64 * 1024);
    }
}

std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// Exports and builds are bounded by what the format holds: a library of 20,000 sets (a contact
// sheet far beyond any picture) is refused before any file is written, and a 65535 x 65535
// picture among a build's cells is refused before its pixels are read.
TEST(ToolInput, ExportsAndBuildsAreBoundedByTheFormat) {
    Scratch s;
    std::string many;
    for (int i = 0; i < 20000; ++i) many += std::string("\x01\x00\x01\x00\x01\x07", 6);
    put(s / "many.wad", many);
    RunOptions o;
    o.limit_memory = true;
    Result r = run({kWadtool, "export", s / "many.wad", s / "out"}, o);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("contact sheet"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(s / "out"));

    fs::create_directory(s / "cells");
    const std::string ihdr = "IHDR" + be32(65535) + be32(65535) + std::string("\x08\x03\0\0\0", 5);
    const std::string plte = "PLTE" + std::string(3, '\0');
    const std::string idat = "IDAT" + std::string(16, '\0');
    put(s / "cells/set1_cell01.png", std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + ihdr +
                                         be32(crc32(ihdr)) + be32(3) + plte + be32(crc32(plte)) +
                                         be32(16) + idat + be32(crc32(idat)));
    r = run({kWadtool, "build", s / "cells", s / "big.wad"}, o);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("65535 x 65535 is too large"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(s / "big.wad"));
}

// Every failure of downfire-replay that is not a bad file ends with one line and exit code 1,
// and leaves no scratch directory: TMPDIR missing or /proc, and a sprite library in the tool's
// own directory that cannot be read (run as another user, so that root's reach does not hide
// it).
TEST(ToolInput, ReplayFailuresEndWithOneLineAndNoScratchLeft) {
    for (const std::string tmpdir : {"/nonexistent-downfire", "/proc"}) {
        SCOPED_TRACE(tmpdir);
        RunOptions o;
        o.env = {"TMPDIR=" + tmpdir};
        const Result r = run({kReplay, "check", kGolden}, o);
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_EQ(lines(r.err), 1) << r.err;
        EXPECT_NE(r.err.find(tmpdir), std::string::npos) << r.err;
    }
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    Scratch s;
    fs::create_directory(s / "bin");
    fs::create_directory(s / "tmp");
    chmod((s / "tmp").c_str(), 0777);
    fs::copy_file(kReplay, s / "bin/downfire-replay");
    for (const auto& e : fs::directory_iterator(fs::path(kReplay).parent_path()))
        if (e.path().extension() == ".WAD")
            fs::copy_file(e.path(), s / ("bin/" + e.path().filename().string()));
    chmod((s / "bin/SPSHIP.WAD").c_str(), 0);
    // The replay too, where the other user can read it (the clone may lie under a directory
    // only its owner may enter).
    fs::copy_file(kGolden, s / "death.dfr");
    RunOptions o;
    o.user = 65534;
    o.env = {"TMPDIR=" + s / "tmp"};
    const Result r = run({s / "bin/downfire-replay", "check", s / "death.dfr"}, o);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("SPSHIP.WAD"), std::string::npos) << r.err;
    EXPECT_EQ(std::distance(fs::directory_iterator(s / "tmp"), {}), 0);
}

}  // namespace
