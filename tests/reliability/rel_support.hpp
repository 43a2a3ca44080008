// SPDX-License-Identifier: MIT
// Helpers of the reliability tests: bad files built byte by byte, the high-score table as the
// program must leave it on disk, whole games played headless, and runs in a child process for the
// faults that must not touch the test process (signals, file-size limits, private mounts).
#pragma once

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "game/game.hpp"
#include "support/harness.hpp"

namespace rel {

using Bytes = std::vector<std::uint8_t>;

// One sprite set: header and `cells` cells of w x h pixels, every pixel `colour`.
inline Bytes sprite_set(int w, int h, int cells, std::uint8_t colour = 9) {
    // Sized once, then the header written over the front: growing a vector from its five header
    // bytes makes GCC 12 at -O2 and above report a false -Warray-bounds inside std::vector.
    Bytes b(5 + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * cells, colour);
    b[0] = static_cast<std::uint8_t>(w);
    b[1] = static_cast<std::uint8_t>(w >> 8);
    b[2] = static_cast<std::uint8_t>(h);
    b[3] = static_cast<std::uint8_t>(h >> 8);
    b[4] = static_cast<std::uint8_t>(cells);
    return b;
}

// One 35-byte record of the high-score file.
inline Bytes hs_record(const std::string& name, std::int32_t score, int len_byte = -1) {
    Bytes r(35, 0);
    r[0] = static_cast<std::uint8_t>(len_byte >= 0 ? len_byte : static_cast<int>(name.size()));
    std::memcpy(r.data() + 1, name.data(), std::min<std::size_t>(name.size(), 30));
    for (int i = 0; i < 4; ++i) r[31 + i] = static_cast<std::uint8_t>(score >> (8 * i));
    return r;
}

// A table of `n` records with falling scores: "P01" 12000, "P02" 11000, ...
inline Bytes hs_table(int n = 12) {
    Bytes b;
    for (int i = 1; i <= n; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "P%02d", i);
        const Bytes r = hs_record(name, 13000 - 1000 * i);
        b.insert(b.end(), r.begin(), r.end());
    }
    return b;
}

// The file that saving must produce from the file `old` (as far as it goes, 12 records at most,
// name lengths above 30 taken as 30), the player's `name` and `score`.
inline Bytes hs_expected(const Bytes& old, const std::string& name, std::int32_t score) {
    Bytes table(12 * 35, 0);
    std::copy_n(old.begin(), std::min<std::size_t>(old.size(), table.size()), table.begin());
    for (int i = 0; i < 12; ++i) table[35 * i] = std::min<std::uint8_t>(table[35 * i], 30);
    Bytes out;
    bool entered = false;  // the player's entry goes in once, before the first lower score
    for (int i = 0; i < 12; ++i) {
        std::uint32_t s = 0;
        for (int k = 0; k < 4; ++k)
            s |= static_cast<std::uint32_t>(table[35 * i + 31 + k]) << (8 * k);
        if (!entered && static_cast<std::int32_t>(s) < score) {
            const Bytes r = hs_record(name.substr(0, 30), score);
            out.insert(out.end(), r.begin(), r.end());
            entered = true;
        }
        out.insert(out.end(), table.begin() + 35 * i, table.begin() + 35 * (i + 1));
    }
    return out;
}

// A save that failed: the run ended with a disk write error whose line names the table, says
// why (`why`) and that the score is lost.
inline void expect_not_saved(int code, const std::string& message, const std::string& why) {
    EXPECT_EQ(code, 101) << message;
    EXPECT_NE(message.find("HIGHSCOR.E"), std::string::npos) << message;
    EXPECT_NE(message.find(why), std::string::npos) << message;
    EXPECT_NE(message.find("the score is not saved"), std::string::npos) << message;
}

// Hands key bytes to the keyboard controller and lets their interrupts run at once.
inline void feed_keys(pc::Machine& m, std::vector<std::uint8_t> bytes) {
    m.key_bytes(bytes);
    m.deliver_interrupts();
}

// Names in a directory, sorted.
inline std::set<std::string> dir_names(const std::filesystem::path& dir) {
    std::set<std::string> s;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        s.insert(e.path().filename().string());
    return s;
}

// Names of files that the table's save could have left behind (its temporary files).
inline std::vector<std::string> stray_files(const std::filesystem::path& dir) {
    std::vector<std::string> v;
    for (const std::string& n : dir_names(dir))
        if (n.rfind("HIGHSCOR.E", 0) == 0 && n != "HIGHSCOR.E") v.push_back(n);
    return v;
}

// A whole headless game: the name "ANN", Esc in play destroys the ship, Esc again leaves the
// table. The score entered is `score`, set just before the table is saved. `on_frame` runs at
// every flip (after the score is set).
struct Game {
    static inline std::int32_t score = 0;
    static inline bool score_set = false;
    static inline std::function<void()> on_frame;

    static void hook() {
        if (DeadCount == 102 && !score_set) {
            Live.NuScore = score;
            score_set = true;
        }
        if (on_frame) on_frame();
    }

    static int play(test::Harness& h, std::int32_t final_score, std::string* message = nullptr,
                    const std::string& name = "ANN") {
        score = final_score;
        score_set = false;
        h.host.script_line(name);
        h.press(400, test::kEsc);
        h.release(410, test::kEsc);
        h.press(900, test::kEsc);
        h.host.set_retrace_limit(3000, 3);
        AfterFrame = &Game::hook;
        const int code = h.run(message);
        AfterFrame = nullptr;
        on_frame = nullptr;
        return code;
    }
};

// Runs `body` in a child process and returns its exit status as waitpid gives it. The child exits
// with 1 when a check in it failed, 0 otherwise; its failures are printed as usual.
inline int in_child(const std::function<void()>& body, unsigned timeout_s = 60) {
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(timeout_s);  // a hang fails the test instead of stalling it
        body();
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

inline bool exited_ok(int status) {
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// In a child: a private mount namespace, so that mounts vanish with the child. False when this
// process may not mount (not root, or no namespaces here).
inline bool private_mounts() {
    if (unshare(CLONE_NEWNS) != 0) return false;
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// In a child with private mounts: `path` (a directory or a file) becomes read-only for everyone,
// root included.
inline bool make_read_only(const std::string& path) {
    if (mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    return mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

// Takes a mount of make_read_only or a test's tmpfs away again (lazily, even while in use).
inline void unmount(const std::string& path) {
    umount2(path.c_str(), MNT_DETACH);
}

}  // namespace rel
