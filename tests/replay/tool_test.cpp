// SPDX-License-Identifier: MIT
// downfire-replay as a user runs it: what each command prints and the exit codes (0 identical,
// 1 differs, 2 a file that is no good replay or a wrong command line).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using replay::Replay;

// What one shell run of the tool leaves to judge. Tests put a replay or damaged bytes in their own
// directory, hand the path to `run`, and compare the exit code and the text. Both output streams
// share one string, so a test cannot tell which of them a message came from.
struct ToolRun {
    int code;
    std::string out;  // standard output and error
};

class Tool : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the template has to be a writable array. When it
        // fails, the assertion leaves before `dir_` is set and the test body is skipped.
        char tmpl[] = "/tmp/downfire-tool-test-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // `args` goes to the shell unquoted, which splits it into words; a caller quotes whatever the
    // shell must not touch. Standard output is redirected before 2>&1, since the other order would
    // leave errors out of the file. Each run overwrites out.txt, so the text is read back before
    // returning.
    ToolRun run(const std::string& args) {
        const fs::path out = dir_ / "out.txt";
        // The tool's path is quoted: the build may lie under a directory with a space.
        const std::string cmd = std::string("'") + DOWNFIRE_REPLAY_TOOL + "' " + args + " > '" +
                                out.string() + "' 2>&1 < /dev/null";
        const int status = std::system(cmd.c_str());
        std::ifstream f(out);
        std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // -1 stands for a shell that did not exit normally or could not be started; it matches
        // none of the codes expected here.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
    }
    // EXPECT rather than ASSERT, because GoogleTest's fatal assertions work only in functions
    // returning void. After a failed write the test therefore goes on with the path.
    fs::path write(const std::string& name, const Replay& r) {
        std::string error;
        const fs::path p = dir_ / name;
        EXPECT_TRUE(replay::write_replay(p, r, error)) << error;
        return p;
    }
    // Bypasses the encoder, so a file can hold bytes that `write` would not produce. The stream
    // closes on return, so the bytes are flushed before a caller starts the tool.
    fs::path write_bytes(const std::string& name, const std::vector<std::uint8_t>& b) {
        const fs::path p = dir_ / name;
        std::ofstream f(p, std::ios::binary);
        f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        return p;
    }

    fs::path dir_;
};

TEST_F(Tool, RefusesFilesThatAreNoReplayNamingThem) {
    const auto good = replay::encode(replay_test::short_game());
    struct Case {
        const char* command;
        std::vector<std::uint8_t> bytes;
        const char* message;
    };
    // Each case gets further into the format than a wrong magic does. Half of a good file is past
    // the header and inside the frames; 12 bytes hold the 8 of the magic, 2 of version and 2 of
    // flags, and stop before the seed; the bytes 9, 0 are a little-endian version 9 after a
    // correct magic.
    const Case cases[] = {
        {"check", {'M', 'Z', 0, 0}, "not a Downfire replay (bad magic"},
        {"check",
         {good.begin(), good.begin() + static_cast<long>(good.size() / 2)},
         "truncated: the file ends inside the frame section"},
        {"dump", {good.begin(), good.begin() + 12}, "truncated: the file ends inside the header"},
        {"play", {'D', 'F', 'R', 'E', 'P', 'L', 'A', 'Y', 9, 0}, "unknown format version 9"},
    };
    for (const Case& c : cases) {
        const fs::path p = write_bytes("bad.dfr", c.bytes);
        const ToolRun r = run(std::string(c.command) + " " + p.string());
        EXPECT_EQ(r.code, 2) << c.command << ": " << r.out;
        EXPECT_NE(r.out.find(p.string() + ": " + c.message), std::string::npos)
            << c.command << ": " << r.out;
    }
    const ToolRun missing = run("check " + (dir_ / "missing.dfr").string());
    EXPECT_EQ(missing.code, 2);
    EXPECT_NE(missing.out.find("missing.dfr: cannot open"), std::string::npos) << missing.out;
}

TEST_F(Tool, CheckNamesTheFirstFrameThatDiffers) {
    const Replay& base = replay_test::short_game();
    // A key of play that comes one retrace late: the frame of its retrace is the first to differ.
    std::size_t k = 0;
    // Stops at the last key event of its retrace, at 200 or later. With events at 204, 204 and 210
    // it picks the second 204, which can move to 205 with the list still in order; moving the
    // first would put it behind its neighbour.
    while (k + 1 < base.keys.size() &&
           (base.keys[k].retrace < 200 || base.keys[k + 1].retrace <= base.keys[k].retrace))
        ++k;
    // Fails here if the search ran off the end, since `k` indexes the keys below.
    ASSERT_LT(k + 1, base.keys.size());
    const std::uint32_t late = base.keys[k].retrace;
    struct Case {
        const char* what;
        std::function<void(Replay&)> change;
        const char* message;
    };
    // Only the retrace is matched, as the frame's number is not known beforehand. The string must
    // outlive `cases`, which keeps a pointer into it.
    const std::string late_text =
        "(retrace " + std::to_string(late) + ") differs from the recording: the game state";
    // Each change touches one thing, so the message shows which comparison caught it. Frames count
    // from 1 in messages and from 0 in the vector: frames[5] is frame 6. Dropping the last
    // recorded frame makes the run one frame too long, repeating it makes the run one too short.
    const Case cases[] = {
        {"late key", [&](Replay& r) { ++r.keys[k].retrace; }, late_text.c_str()},
        {"other name", [](Replay& r) { r.name = "EVE"; },
         "frame 1 (retrace 1) differs from the recording: the game state"},
        {"other picture", [](Replay& r) { r.frames[5].picture ^= 1; },
         "frame 6 (retrace 6) differs from the recording: the displayed picture"},
        {"other end", [](Replay& r) { ++r.end_checksum; },
         "the end state differs from the recording after frame"},
        {"fewer frames recorded", [](Replay& r) { r.frames.pop_back(); },
         "the run goes on past the recorded"},
        {"more frames recorded", [](Replay& r) { r.frames.push_back(r.frames.back()); },
         "the run ended after"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case: `base` is the one replay shared by the tests, and changes
        // must not add up.
        Replay r = base;
        c.change(r);
        // Writing encodes the changed replay as a well-formed file, so the check reaches the
        // comparison and answers 1, not the 2 of an unreadable file.
        const fs::path p = write("changed.dfr", r);
        // In one process and spread over copies of it.
        for (const char* jobs : {"--jobs 1 ", "--jobs 3 "}) {
            const ToolRun out = run("check " + std::string(jobs) + p.string());
            EXPECT_EQ(out.code, 1) << c.what << ", " << jobs << ": " << out.out;
            EXPECT_NE(out.out.find(c.message), std::string::npos)
                << c.what << ", " << jobs << ": " << out.out;
        }
    }
    const fs::path same = write("same.dfr", base);
    const ToolRun ok = run("check " + same.string() + " " + same.string());
    EXPECT_EQ(ok.code, 0) << ok.out;
    EXPECT_NE(ok.out.find(std::to_string(base.frames.size()) + " frames identical"),
              std::string::npos)
        << ok.out;
    // One bad file among good ones fails the whole command, as badly as the worst.
    const fs::path bad = write_bytes("bad.dfr", {1, 2, 3});
    EXPECT_EQ(run("check " + same.string() + " " + bad.string()).code, 2);
}

TEST_F(Tool, DumpPrintsOneLinePerFrameAndASummary) {
    const Replay& r = replay_test::short_game();
    const fs::path p = write("game.dfr", r);
    const ToolRun d = run("dump " + p.string());
    ASSERT_EQ(d.code, 0) << d.out.substr(0, 500);
    std::istringstream in(d.out);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    // One line per frame and the summary. It is fatal because the first and last lines are used
    // next.
    ASSERT_EQ(lines.size(), r.frames.size() + 1);
    // rfind from position 0 can match only at the start, so this is a prefix test; the value after
    // "page " is left open.
    EXPECT_EQ(lines[0].rfind("frame 1 retrace 1 score 0000000000 energy 10 speed 2 gun 0 dead 0 "
                             "aliens - shots - expl - caps - scen - pops - page ",
                             0),
              0u)
        << lines[0];
    EXPECT_EQ(lines.back().rfind("end frames " + std::to_string(r.frames.size()), 0), 0u)
        << lines.back();
    EXPECT_NE(lines.back().find("opening 87 (cut)"), std::string::npos) << lines.back();
    // Two runs of one recording print the same.
    EXPECT_EQ(run("dump " + p.string()).out, d.out);
}

TEST_F(Tool, BotRecordsAGameThatChecks) {
    const fs::path p = dir_ / "bot.dfr";
    const ToolRun b =
        run("bot " + p.string() + " --seed 3 --frames 150 --cut-opening d --name ZED");
    ASSERT_EQ(b.code, 0) << b.out;
    EXPECT_NE(b.out.find("opening 87 (cut)"), std::string::npos) << b.out;
    // `load` throws on a file it cannot read, which fails the test. The seed and name show that
    // the options reached the recording, and no table is expected because --highscores was not
    // given.
    const Replay r = replay_test::load(p);
    EXPECT_EQ(r.seed, 3u);
    EXPECT_EQ(r.name, "ZED");
    EXPECT_FALSE(r.initial_highscores);
    const ToolRun c = run("check " + p.string());
    EXPECT_EQ(c.code, 0) << c.out;
}

TEST_F(Tool, RefusesWrongCommandLines) {
    // In "check --jobs x.dfr" the file name is taken as the number of jobs, and "check --jobs 2"
    // is left without a file.
    const std::string cases[] = {"",
                                 "frobnicate x.dfr",
                                 "check",
                                 "check --jobs 0 x.dfr",
                                 "check --jobs x.dfr",
                                 "check --jobs 2",
                                 "dump a.dfr b.dfr",
                                 "bot x.dfr --seed",
                                 "bot x.dfr --cut-opening space",
                                 "first-frame extra"};
    for (const std::string& args : cases) {
        const ToolRun r = run(args);
        EXPECT_EQ(r.code, 2) << "'" << args << "': " << r.out;
        // The usage text is what tells these refusals from a missing file, which also exits with
        // 2.
        EXPECT_NE(r.out.find("usage: downfire-replay"), std::string::npos) << args;
    }
    EXPECT_EQ(run("--help").code, 0);
}

}  // namespace

namespace {

// A game as a link and back: the address printed by link, turned by unlink into a file that
// checks identical (the same bytes as the recording); damaged links refused with exit code 2.
TEST_F(Tool, LinksTurnIntoRecordingsThatCheck) {
    const fs::path file = write("game.dfr", replay_test::short_game());
    const ToolRun link = run("link " + file.string() + " https://example.org/downfire/");
    ASSERT_EQ(link.code, 0) << link.out;
    ASSERT_EQ(link.out.rfind("https://example.org/downfire/#r=", 0), 0u) << link.out;
    // Only the first line is the address. It is quoted below to reach the tool as one unchanged
    // word.
    const std::string address = link.out.substr(0, link.out.find('\n'));
    const fs::path back = dir_ / "back.dfr";
    const ToolRun unlink = run("unlink '" + address + "' " + back.string());
    ASSERT_EQ(unlink.code, 0) << unlink.out;
    const ToolRun check = run("check " + back.string());
    EXPECT_EQ(check.code, 0) << check.out;
    EXPECT_EQ(replay::encode(replay_test::load(back)), replay::encode(replay_test::short_game()));

    const std::string text = address.substr(address.find("#r=") + 3);
    std::string flipped = text;
    // Picks a letter other than the one there, so the text surely changes while staying within the
    // base64url alphabet.
    flipped[flipped.size() / 2] = flipped[flipped.size() / 2] == 'A' ? 'B' : 'A';
    const struct {
        std::string link;
        const char* says;
    } cases[] = {
        {text.substr(0, text.size() / 8 * 4), "the link is damaged: it does not inflate"},
        {text + "*", "the link is damaged: it is not base64url"},
        {flipped, "the link is damaged: "},
    };
    for (const auto& c : cases) {
        const ToolRun r = run("unlink '" + c.link + "' " + (dir_ / "bad.dfr").string());
        EXPECT_EQ(r.code, 2) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        // A refused link must leave no output file behind, not even a partial one.
        EXPECT_FALSE(fs::exists(dir_ / "bad.dfr"));
    }
}

}  // namespace
