// SPDX-License-Identifier: MIT
// The high-score table: the file "HIGHSCOR.E" as bytes on disk, the table screen as pixels, bad
// files, a save that fails half-way, and whole scripted games that must end the same every run.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "game/game.hpp"
#include "input/gamekey.hpp"
#include "pc/machine.hpp"
#include "support/flips.hpp"
#include "support/harness.hpp"
#include "video/vgamodex.hpp"

namespace {

using test::Harness;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kTile = 1;  // the colour of the test background tile

struct Entry {
    std::string name;
    std::int32_t score;
};

// One 35-byte record: length byte, 30 name bytes (the rest filled with `fill`), the score.
Bytes record(const std::string& name, std::int32_t score, int len = -1, std::uint8_t fill = 0) {
    Bytes b(35, fill);
    b[0] = static_cast<std::uint8_t>(len < 0 ? name.size() : static_cast<std::size_t>(len));
    for (std::size_t i = 0; i < name.size() && i < 30; ++i)
        b[1 + i] = static_cast<std::uint8_t>(name[i]);
    const auto u = static_cast<std::uint32_t>(score);
    for (int k = 0; k < 4; ++k) b[31 + k] = static_cast<std::uint8_t>(u >> (8 * k));
    return b;
}

Bytes records(const std::vector<Entry>& entries, std::uint8_t fill = 0) {
    Bytes b;
    for (const Entry& e : entries) {
        const Bytes r = record(e.name, e.score, -1, fill);
        b.insert(b.end(), r.begin(), r.end());
    }
    return b;
}

// Twelve entries N1 .. N12 with the given scores.
std::vector<Entry> named(const std::vector<std::int32_t>& scores) {
    std::vector<Entry> e;
    for (std::size_t i = 0; i < scores.size(); ++i)
        e.push_back({"N" + std::to_string(i + 1), scores[i]});
    return e;
}

// An entry's score by value (the record is packed: no reference may bind to the field).
std::int32_t score_of(int i) {
    return HighScore.Data[i].Score;
}

// The screen as the table must look: the tiles in kTile, every text with its shadow.
class ExpectedScreen {
public:
    ExpectedScreen() : px_(360 * 240, kTile) {}
    void text(int x, int y, const std::string& s, std::uint8_t colour) {
        for (std::size_t i = 0; i < s.size(); ++i) {
            const auto code = static_cast<std::uint8_t>(s[i]);
            if (code >= 128) continue;  // outside the font: nothing drawn
            const int left = x + 8 * static_cast<int>(i + 1);
            for (int r = 0; r < 8; ++r) {
                const std::uint8_t bits = pc::Machine::font_row(code, r);
                for (int k = 0; k < 8; ++k)
                    if (bits & (0x80 >> k))
                        px_[static_cast<std::size_t>((y + r) * 360 + left + k)] = colour;
            }
        }
    }
    void table(const std::vector<std::string>& rows) {
        text(51, 21, "HIGHSCORE", 0);
        text(50, 20, "HIGHSCORE", 15);
        for (int i = 1; i <= 12; ++i) {
            text(51, 12 * i + 41, rows[static_cast<std::size_t>(i - 1)], 0);
            text(50, 12 * i + 40, rows[static_cast<std::size_t>(i - 1)], 15);
        }
        text(51, 220, "PRESS [ESC] TO EXIT", 0);
        text(50, 220, "PRESS [ESC] TO EXIT", 15);
    }
    // Compares rows 0 to 238 (the tiles stop short of the last row) of the draw page.
    void compare(Harness& h) const {
        int wrong = 0;
        for (int y = 0; y < 239; ++y) {
            for (int x = 0; x < 360; ++x) {
                const auto off = static_cast<std::uint16_t>(Page + YOfs[y] + x / 4);
                const int got = h.m().vga().plane(x & 3)[off];
                const int want = px_[static_cast<std::size_t>(y * 360 + x)];
                if (got != want && ++wrong <= 5)
                    ADD_FAILURE() << "pixel (" << x << "," << y << ") is " << got << ", not "
                                  << want;
            }
        }
        EXPECT_EQ(wrong, 0);
    }

private:
    std::vector<std::uint8_t> px_;
};

// The row text: the name cut or padded to 25, the score with leading zeros to 10 digits.
std::string row(const std::string& name, std::int32_t score) {
    std::string s = name.substr(0, 25);
    s.resize(25, ' ');
    std::string d = std::to_string(score);
    return s + std::string(d.size() < 10 ? 10 - d.size() : 0, '0') + d;
}

std::vector<std::string> rows_of(const std::vector<Entry>& entries) {
    std::vector<std::string> r;
    for (const Entry& e : entries) r.push_back(row(e.name, e.score));
    while (r.size() < 12) r.push_back(row("", 0));
    return r;
}

// The screen and the table, ready for View: a solid background tile.
void screen_up(Harness& h) {
    // One 32x32 cell: sized once, then the header written over the front (growing a vector from
    // its five header bytes makes GCC 12 at -O2 and above report a false -Warray-bounds).
    Bytes tile(5 + 32 * 32, kTile);
    const std::uint8_t header[] = {32, 0, 32, 0, 1};
    std::copy(std::begin(header), std::end(header), tile.begin());
    h.write_file("BACK.WAD", tile);
    ModeX(360, 240);
    HighScore.Load();
}

void view(Harness& h, const std::string& name, std::int32_t score) {
    screen_up(h);
    Naam.assign(name);
    Live.NuScore = score;
    HighScore.View();
}

std::vector<std::string> files_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(HighScore, TheFirstRunWithoutAFileStoresThirteenRecords) {
    Harness h(false);
    view(h, "ANN", 500);
    Bytes want = record("ANN", 500);
    for (int i = 0; i < 12; ++i) {
        const Bytes z = record("", 0);
        want.insert(want.end(), z.begin(), z.end());
    }
    EXPECT_EQ(h.read_file("HIGHSCOR.E"), want);
    EXPECT_EQ(Live.NuScore, 0);
    EXPECT_EQ(std::string(HighScore.Data[1].Name.view()), "ANN");
    EXPECT_EQ(score_of(1), 500);
    ExpectedScreen s;
    s.table(rows_of({{"ANN", 500}}));
    s.compare(h);
}

TEST(HighScore, TheNewScoreGoesBelowEqualOnesAndAboveLowerOnes) {
    const std::vector<std::int32_t> old = {900, 800, 800, 700, 600, 500,
                                           400, 300, 200, 100, 50,  10};
    struct Case {
        std::int32_t score;
        int place;  // 0-based index of the new record; -1: not entered
    } cases[] = {{800, 3}, {901, 0}, {900, 1}, {11, 11}, {10, -1}, {5, -1}, {0, -1}};
    for (const Case& c : cases) {
        Harness h(false);
        // Bytes beyond each name's length are written back as they were read.
        const Bytes old_file = records(named(old), 0xA5);
        h.write_file("HIGHSCOR.E", old_file);
        view(h, "NEW", c.score);
        Bytes want = old_file;
        if (c.place >= 0) {
            const Bytes r = record("NEW", c.score);
            want.insert(want.begin() + 35 * c.place, r.begin(), r.end());
        }
        EXPECT_EQ(h.read_file("HIGHSCOR.E"), want) << c.score;
        EXPECT_EQ(Live.NuScore, c.place >= 0 ? 0 : c.score);
        std::vector<Entry> shown = named(old);
        if (c.place >= 0) {
            shown.insert(shown.begin() + c.place, Entry{"NEW", c.score});
            shown.pop_back();
        }
        for (int i = 1; i <= 12; ++i) {
            EXPECT_EQ(std::string(HighScore.Data[i].Name.view()),
                      shown[static_cast<std::size_t>(i - 1)].name);
            EXPECT_EQ(score_of(i), shown[static_cast<std::size_t>(i - 1)].score);
        }
        if (c.score == 800) {
            ExpectedScreen s;
            s.table(rows_of(shown));
            s.compare(h);
        }
    }
}

TEST(HighScore, AThirteenRecordFileIsReadAsItsFirstTwelve) {
    Harness h(false);
    std::vector<Entry> e = named({90, 80, 70, 60, 50, 40, 30, 20, 19, 18, 17, 16});
    e.push_back({"N13", 15});
    h.write_file("HIGHSCOR.E", records(e));
    view(h, "LOW", 1);
    e.pop_back();
    EXPECT_EQ(h.read_file("HIGHSCOR.E"), records(e));
}

TEST(HighScore, ALongNameIsStoredAsThirtyAndShownAsTwentyFive) {
    Harness h(false);
    const std::string name = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";  // 40
    view(h, name, 987);
    const Bytes file = h.read_file("HIGHSCOR.E");
    ASSERT_EQ(file.size(), 455u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 35), record(name.substr(0, 30), 987));
    ExpectedScreen s;
    s.table(rows_of({{name.substr(0, 30), 987}}));  // the row shows "…Y0000000987"
    s.compare(h);
}

TEST(HighScore, TheScreenShowsNamesOutsideTheFontAsGaps) {
    Harness h(false);
    std::vector<Entry> e = named({1000000000, 987, 5, 4, 3, 2, 1, 1, 1, 1, 1, 1});
    e[0].name =
        "A\xC8\xFF"
        "B";
    e[1].name = std::string(25, 'W');
    e[2].name = "";
    e[3].name = "\x01\x7F";
    h.write_file("HIGHSCOR.E", records(e));
    view(h, "LOW", 0);
    ExpectedScreen s;
    s.table(rows_of(e));
    s.compare(h);
}

TEST(HighScore, AShortFileIsReadAsFarAsItGoes) {
    Harness h(false);
    Bytes file = record("FIRST", 4000);
    const Bytes second = record("SECONDNAMEXYZW", 3000, -1, 0x33);
    file.insert(file.end(), second.begin(), second.begin() + 15);  // length byte and 14 name bytes
    h.write_file("HIGHSCOR.E", file);
    HighScore.Data[2].Name = "OLDOLDOLDOLDOLDOLDOLD";
    HighScore.Data[2].Score = 12345;
    HighScore.Data[3].Name = "KEEP";
    HighScore.Data[3].Score = 777;
    THighScore want2 = HighScore.Data[2];
    std::memcpy(static_cast<void*>(&want2), second.data(), 15);
    const THighScore want3 = HighScore.Data[3];
    LoadHigh();
    EXPECT_EQ(std::memcmp(&HighScore.Data[1], file.data(), 35), 0);
    EXPECT_EQ(std::memcmp(&HighScore.Data[2], &want2, 35), 0);
    EXPECT_EQ(std::memcmp(&HighScore.Data[3], &want3, 35), 0);
    EXPECT_EQ(score_of(2), 12345);

    // An empty file changes nothing; the next save writes a whole table again.
    h.write_file("HIGHSCOR.E", {});
    LoadHigh();
    EXPECT_EQ(std::memcmp(&HighScore.Data[2], &want2, 35), 0);
    h.write_file("HIGHSCOR.E", file);
    HighScore = THigh{};
    view(h, "ANN", 5000);
    const Bytes saved = h.read_file("HIGHSCOR.E");
    ASSERT_EQ(saved.size(), 455u);
    EXPECT_EQ(Bytes(saved.begin(), saved.begin() + 35), record("ANN", 5000));
    EXPECT_EQ(Bytes(saved.begin() + 35, saved.begin() + 70), record("FIRST", 4000));
}

TEST(HighScore, ANameLengthAboveThirtyIsTakenAsThirty) {
    for (int len : {31, 255}) {
        Harness h(false);
        const std::string name = "abcdefghijklmnopqrstuvwxyz0123";  // 30
        std::vector<Entry> e = named({60, 50, 40, 30, 20, 10, 9, 8, 7, 6, 5, 4});
        Bytes file = records(e);
        const Bytes bad = record(name, 70, len);
        std::copy(bad.begin(), bad.end(), file.begin());
        h.write_file("HIGHSCOR.E", file);
        LoadHigh();
        EXPECT_EQ(HighScore.Data[1].Name.len, 30) << len;
        EXPECT_EQ(score_of(1), 70);
        HighScore = THigh{};
        view(h, "LOW", 1);
        e[0] = {name, 70};
        ExpectedScreen s;
        s.table(rows_of(e));
        s.compare(h);
        EXPECT_EQ(h.read_file("HIGHSCOR.E")[0], 30);
    }
}

TEST(HighScore, AReadOnlyFileIsShownAndLeftAsItWas) {
    Harness h(false);
    const std::vector<Entry> e = named({60, 50, 40, 30, 20, 10, 9, 8, 7, 6, 5, 4});
    const Bytes file = records(e, 0x5A);
    h.write_file("HIGHSCOR.E", file);
    const auto path = h.dir() / "HIGHSCOR.E";
    std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
    view(h, "ANN", 1000);  // would be first
    EXPECT_EQ(h.read_file("HIGHSCOR.E"), file);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    EXPECT_EQ(files_in(h.dir()), (std::vector<std::string>{"BACK.WAD", "HIGHSCOR.E"}));
    ExpectedScreen s;
    s.table(rows_of(e));
    s.compare(h);
}

TEST(HighScore, ADirectoryInPlaceOfTheFileIsPassedOver) {
    Harness h(false);
    std::filesystem::create_directory(h.dir() / "HIGHSCOR.E");
    view(h, "ANN", 1000);
    EXPECT_TRUE(std::filesystem::is_directory(h.dir() / "HIGHSCOR.E"));
    EXPECT_TRUE(std::filesystem::is_empty(h.dir() / "HIGHSCOR.E"));
    EXPECT_EQ(files_in(h.dir()), (std::vector<std::string>{"BACK.WAD", "HIGHSCOR.E"}));
    ExpectedScreen s;
    s.table(rows_of({}));  // nothing read, nothing saved: twelve empty rows
    s.compare(h);
}

// ---- Whole runs

using test::count_flips;
using test::g_each;
using test::g_flips;
using test::press_now;

// The hook's view of the last frame of the fade-out (DeadCount becomes 102 right after it).
bool last_fade_frame() {
    return Live.Dead() && DeadCount == 101;
}

TEST(HighScore, AWriteThatStopsShortKeepsTheOldTableWhole) {
    Harness h(true, 3);
    const Bytes old = records(named({60, 50, 40, 30, 20, 10, 9, 8, 7, 6, 5, 4}), 0x77);
    h.write_file("HIGHSCOR.E", old);
    h.host.script_line("ANN");
    h.host.set_retrace_limit(2000);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    bool limited = false;
    g_flips = 0;
    g_each = [&](int flip) {
        if (flip == 1) press_now({test::kEsc});
        if (last_fade_frame()) {
            h.host.script_keys(h.m().retrace_count() + 2, {test::kEsc | 0x80});
            // The table is still shown after a failed save; the error ends the program once
            // Esc leaves it (it used to end the program at the save).
            h.host.script_keys(h.m().retrace_count() + 300, {test::kEsc});
            // From here on no file of this process may grow past 100 bytes: the third record
            // of the new table stops short.
            rlimit r = saved;
            r.rlim_cur = 100;
            limited = setrlimit(RLIMIT_FSIZE, &r) == 0;
        }
    };
    AfterFrame = &count_flips;
    std::string message;
    const int code = h.run(&message);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    g_each = nullptr;
    ASSERT_TRUE(limited);
    EXPECT_EQ(code, 101);
    EXPECT_NE(message.find("HIGHSCOR.E"), std::string::npos) << message;
    EXPECT_EQ(h.read_file("HIGHSCOR.E"), old);
    for (const auto& n : files_in(h.dir()))
        EXPECT_EQ(n.find("HIGHSCOR.E."), std::string::npos) << n;
}

struct GameResult {
    int code;
    std::int32_t score;
    Bytes file;
    bool shot_down = false;
    bool picked_up = false;
    bool hit = false;
    bool died_in_play = false;
    int flips;
};

// A whole game: fire held all the time, the arrows in runs, Esc once the runs are over.
GameResult scripted_game(std::uint64_t seed) {
    Harness h(true, seed);
    h.host.script_line("ANN");
    h.host.set_retrace_limit(20000);  // a run that never ends fails instead of hanging
    GameResult res{};
    constexpr int kPlayFrom = 168;
    constexpr int kEscAt = 3000;
    struct Run {
        std::uint8_t key;
        int frames;
    };
    const Run runs[] = {{test::kLeft, 70},  {test::kRight, 140}, {test::kDown, 30},
                        {test::kLeft, 140}, {test::kUp, 30},     {test::kRight, 70}};
    std::int32_t last_score = 0;
    Integer last_over = 10;
    g_flips = 0;
    g_each = [&](int flip) {
        if (flip == 1) press_now({test::kSpace});
        if (flip >= kPlayFrom && flip < kEscAt) {
            // Which run is on: a key goes down when its run starts and up when it ends.
            int t = (flip - kPlayFrom) % 480, k = 0;
            while (t >= runs[k].frames) t -= runs[k++].frames;
            if (t == 0) {
                const std::uint8_t prev = runs[(k + 5) % 6].key;
                press_now({static_cast<std::uint8_t>(prev | 0x80), runs[k].key});
            }
        }
        if (flip == kEscAt) press_now({test::kEsc});
        for (int i = 1; i <= 25; ++i)
            if (Explosions.Exp[i].Active && Explosions.Exp[i].Soort <= 8) res.picked_up = true;
        if (Live.NuScore > last_score) res.shot_down = true;
        if (Live.Over < last_over) res.hit = true;
        if (Live.Dead() && flip < kEscAt) res.died_in_play = true;
        last_score = Live.NuScore;
        last_over = Live.Over;
        if (last_fade_frame()) {
            res.score = Live.NuScore;
            h.host.script_keys(h.m().retrace_count() + 2, {test::kEsc | 0x80});
            h.host.script_keys(h.m().retrace_count() + 90, {test::kEsc});
        }
    };
    AfterFrame = &count_flips;
    res.code = h.run();
    g_each = nullptr;
    res.flips = g_flips;
    res.file = h.read_file("HIGHSCOR.E");
    return res;
}

TEST(WholeGame, AScriptedGameEndsTheSameEveryRun) {
    constexpr std::uint64_t kSeed = 4 * 0x9E3779B97F4A7C15ull;
    const GameResult a = scripted_game(kSeed);
    const GameResult b = scripted_game(kSeed);
    RecordProperty("score", a.score);  // for comparing builds
    RecordProperty("flips", a.flips);
    EXPECT_EQ(a.code, 0);
    EXPECT_TRUE(a.shot_down);
    EXPECT_TRUE(a.picked_up);
    EXPECT_TRUE(a.hit);
    EXPECT_TRUE(a.died_in_play);  // by shots and crashes, before the Esc at the end
    EXPECT_GT(a.score, 0);
    EXPECT_EQ(a.score, b.score);
    EXPECT_EQ(a.flips, b.flips);
    EXPECT_EQ(a.file, b.file);
    ASSERT_EQ(a.file.size(), 455u);
    EXPECT_EQ(Bytes(a.file.begin(), a.file.begin() + 35), record("ANN", a.score));
}

}  // namespace
