// The check spread over copies of the process: whatever the jobs and the segments, it gives the
// result of the check in one process, and copies leave the scratch directory alone.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "run/scratch_dir.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using replay::CheckOptions;
using replay::CheckResult;
using replay::Replay;

// $TMPDIR pointed at a directory of its own for the test's life, so that what the runs leave
// behind can be seen.
class OwnTmpdir {
public:
    OwnTmpdir() {
        std::string tmpl = (fs::temp_directory_path() / "check-test-XXXXXX").string();
        dir_ = mkdtemp(tmpl.data());
        old_ = getenv("TMPDIR") ? getenv("TMPDIR") : "";
        setenv("TMPDIR", dir_.c_str(), 1);
    }
    ~OwnTmpdir() {
        if (old_.empty()) {
            unsetenv("TMPDIR");
        } else {
            setenv("TMPDIR", old_.c_str(), 1);
        }
        fs::remove_all(dir_);
    }
    bool empty() const { return fs::is_empty(dir_); }

private:
    fs::path dir_;
    std::string old_;
};

TEST(CheckInSegments, GivesWhatTheCheckInOneProcessGives) {
    const Replay& base = replay_test::short_game();
    ASSERT_GT(base.frames.size(), 250u);
    struct Case {
        const char* what;
        std::function<void(Replay&)> change;
        std::uint64_t first_bad;  // 0: identical
    };
    const auto picture = [](std::size_t frame) {
        return [frame](Replay& r) { r.frames[frame - 1].picture ^= 1; };
    };
    const std::uint64_t end = base.frames.size() + 1;
    const Case cases[] = {
        {"the same", [](Replay&) {}, 0},
        {"other name", [](Replay& r) { r.name = "EVE"; }, 1},
        // Segments of 7 frames: 1-7, 8-14, ...
        {"picture, a segment's last frame", picture(14), 14},
        {"picture, a segment's first frame", picture(15), 15},
        {"state, the last frame", [](Replay& r) { r.frames.back().state ^= 1; },
         base.frames.size()},
        // Two segments differ: the earlier frame is the answer, whichever copy reports first.
        {"two pictures far apart",
         [&](Replay& r) {
             picture(250)(r);
             picture(40)(r);
         },
         40},
        {"other end", [](Replay& r) { ++r.end_checksum; }, end},
        {"fewer frames recorded", [](Replay& r) { r.frames.pop_back(); }, end - 1},
        {"more frames recorded", [](Replay& r) { r.frames.push_back(r.frames.back()); }, end},
    };
    // The last: one segment, checked by the first process itself.
    const CheckOptions spreads[] = {{2, 7}, {3, 64}, {4, 3}, {2, 100000}};
    const OwnTmpdir tmp;
    for (const Case& c : cases) {
        Replay r = base;
        c.change(r);
        const CheckResult one = replay::check_replay(r, replay_test::game_dir());
        EXPECT_EQ(one.first_bad, c.first_bad) << c.what << ": " << one.message;
        EXPECT_EQ(one.identical, c.first_bad == 0) << c.what << ": " << one.message;
        for (const CheckOptions& o : spreads) {
            const CheckResult spread = replay::check_replay(r, replay_test::game_dir(), o);
            const std::string how = std::string(c.what) + ", " + std::to_string(o.jobs) +
                                    " jobs, segments of " + std::to_string(o.segment);
            EXPECT_EQ(spread.identical, one.identical) << how;
            EXPECT_EQ(spread.first_bad, one.first_bad) << how;
            EXPECT_EQ(spread.message, one.message) << how;
            // Copies of the process did the checking, but where one segment is the whole run.
            EXPECT_EQ(spread.copies > 0, o.segment < r.frames.size()) << how;
        }
    }
    // Every run removed its scratch directory and those of its copies.
    EXPECT_TRUE(tmp.empty());
}

TEST(CheckInSegments, ACopyOfTheProcessLeavesTheScratchDirectoryAlone) {
    const OwnTmpdir tmp;
    auto dir = std::make_unique<downfire::ScratchDir>();
    const fs::path path = dir->path();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dir.reset();
        _exit(fs::exists(path) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the copy removed it";
    EXPECT_TRUE(fs::exists(path));
    dir.reset();
    EXPECT_FALSE(fs::exists(path));
}

// The jobs the tool takes unless told: one per kFramesPerJob frames, within the processors. The
// goldens (3,200 to 3,600 frames) are checked in one process, where copies would only cost.
TEST(CheckJobs, ComeFromTheRecordingsLength) {
    struct Case {
        std::uint64_t frames;
        int cap, jobs;
    };
    const Case cases[] = {
        {0, 4, 1},     {3608, 4, 1},  {replay::kFramesPerJob - 1, 4, 1},
        {12000, 4, 2}, {20271, 4, 3}, {60271, 4, 4},
        {60271, 2, 2}, {60271, 1, 1}, {std::uint64_t{1} << 32, 4, 4},
        {60271, 0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(replay::check_jobs_for(c.frames, c.cap), c.jobs) << c.frames << " " << c.cap;
    for (const auto& golden : replay_test::goldens())
        EXPECT_EQ(replay::check_jobs_for(replay_test::load(golden).frames.size(), 4), 1) << golden;
}

}  // namespace
