// SPDX-License-Identifier: MIT
// Bad input, row by row: sprite libraries, the high-score file, the name prompt and the keyboard.
// Each row is tried on the unit that reads it and, where it decides how the program ends, on the
// whole program (headless); the real binary's rows are in binary_test.cpp.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "frontend/terminal/terminal_console.hpp"
#include "game/game.hpp"
#include "input/gamekey.hpp"
#include "pc/machine.hpp"
#include "rel_support.hpp"
#include "support/harness.hpp"
#include "video/sprite.hpp"
#include "video/vgamodex.hpp"

#ifdef DOWNFIRE_HAVE_SDL_UNITS
#include "frontend/common/held_keys.hpp"
#include "frontend/common/keymap.hpp"
#endif

namespace fs = std::filesystem;

namespace {

using rel::Bytes;
using test::Harness;

// ================================================================ sprite libraries

struct LibraryCase {
    const char* what;
    std::function<void(Harness&, const std::string&)> make;  // puts the bad thing at the name
    int error;  // runtime error code that loading stops with; 0: loads (or stays empty)
    int cells;  // cells of the loaded set when it loads
};

Bytes cut(Bytes b, std::size_t n) {
    b.resize(n);
    return b;
}

std::function<void(Harness&, const std::string&)> bytes(Bytes b) {
    return [b](Harness& h, const std::string& name) { h.write_file(name, b); };
}

const std::vector<LibraryCase>& library_cases() {
    static const std::vector<LibraryCase> cases = {
        {"missing", [](Harness& h, const std::string& n) { fs::remove(h.dir() / n); }, 0, 0},
        {"empty", bytes({}), 0, 0},
        {"shorter than a header", bytes({4, 0, 4, 0}), 0, 0},
        {"a header and no pixels", bytes(cut(rel::sprite_set(4, 4, 1), 5)), 100, 0},
        {"ending inside the second cell", bytes(cut(rel::sprite_set(4, 4, 2), 5 + 16 + 7)), 100, 0},
        {"26 cells", bytes(rel::sprite_set(2, 2, 26)), 201, 0},
        {"255 cells", bytes(rel::sprite_set(1, 1, 255)), 201, 0},
        {"a cell of 64 KiB", bytes(rel::sprite_set(256, 256, 1)), 203, 0},
        {"a cell of 65535 bytes", bytes(rel::sprite_set(255, 257, 1)), 0, 1},
        {"zero width", bytes(rel::sprite_set(0, 9, 3)), 0, 3},
        {"zero height", bytes(rel::sprite_set(9, 0, 3)), 0, 3},
        {"a directory", [](Harness& h, const std::string& n) { fs::create_directory(h.dir() / n); },
         0, 0},
        {"a FIFO", [](Harness& h, const std::string& n) { mkfifo((h.dir() / n).c_str(), 0644); }, 0,
         0},
        {"a character device",
         [](Harness& h, const std::string& n) { fs::create_symlink("/dev/zero", h.dir() / n); }, 0,
         0},
        {"read-only",
         [](Harness& h, const std::string& n) {
             h.write_file(n, rel::sprite_set(4, 4, 2));
             chmod((h.dir() / n).c_str(), 0444);
         },
         0, 2},
    };
    return cases;
}

// Colour-9 pixels of page 0 (every bad library draws in colour 9 if it draws at all).
int page_pixels(Harness& h, std::uint8_t colour = 9) {
    int n = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 360; ++x) n += h.page_pixel(0, x, y) == colour;
    return n;
}

TEST(BadLibrary, EachRowLoadsStaysEmptyOrStopsWithItsError) {
    for (const LibraryCase& c : library_cases()) {
        SCOPED_TRACE(c.what);
        Harness h(false);
        fs::remove(h.dir() / "T.WAD");
        c.make(h, "T.WAD");
        ModeX(360, 240);
        TSprite s{};
        int code = 0;
        std::string message;
        try {
            s.Load("T.WAD", 1);
        } catch (const pc::ProgramEnd& e) {
            code = e.code;
            message = e.message;
        }
        EXPECT_EQ(code, c.error) << message;
        if (code != 0) {
            EXPECT_NE(message.find("T.WAD"), std::string::npos) << message;
            EXPECT_NE(message.find(pc::Runtime::run_error_meaning(code)), std::string::npos);
        }
        if (c.error == 0) {
            EXPECT_EQ(s.Head.Cells, c.cells);
        }
        if (c.error > 100) {
            EXPECT_EQ(s.Head.Cells, 0) << "a refused set is kept";
        }
        // A refused or empty set draws nothing; one that loaded draws. (After error 100 the
        // program is over: nothing draws again.)
        if (c.error == 100) continue;
        for (Word cell = 1; cell <= 26; ++cell) {
            s.Current = cell;
            s.GotoXY(100, 100);
            s.Draw();
        }
        const bool draws = c.error == 0 && c.cells > 0 && s.Head.X_Size * s.Head.Y_Size > 0;
        if (!draws) {
            EXPECT_EQ(page_pixels(h), 0);
        }
        if (draws) {
            EXPECT_GT(page_pixels(h), 0);
        }
    }
}

TEST(BadLibrary, SetNumbersBeyondTheFileLeaveTheSpriteEmpty) {
    Harness h(false);
    Bytes two = rel::sprite_set(4, 4, 1);
    const Bytes second = rel::sprite_set(8, 2, 3);
    two.insert(two.end(), second.begin(), second.end());
    h.write_file("T.WAD", two);
    struct Row {
        Word set;
        Word width;
        Byte cells;
    };
    for (Row r : {Row{0, 4, 1}, Row{1, 4, 1}, Row{2, 8, 3}, Row{3, 0, 0}, Row{65535, 0, 0}}) {
        SCOPED_TRACE(r.set);
        TSprite s{};
        s.Load("T.WAD", r.set);
        EXPECT_EQ(s.Head.X_Size, r.width);
        EXPECT_EQ(s.Head.Cells, r.cells);
    }
    // A skip that runs past the end of the file finds no header there.
    h.write_file("U.WAD", cut(rel::sprite_set(100, 100, 5), 5));
    TSprite s{};
    s.Load("U.WAD", 2);
    EXPECT_EQ(s.Head.Cells, 0);
}

TEST(BadLibrary, TheWholeProgramRunsOrStopsNamingTheFile) {
    for (const LibraryCase& c : library_cases()) {
        SCOPED_TRACE(c.what);
        Harness h;
        fs::remove(h.dir() / "SPSHIP.WAD");
        c.make(h, "SPSHIP.WAD");
        std::string message;
        const int code = rel::Game::play(h, 0, &message);
        EXPECT_EQ(code, c.error) << message;
        if (c.error != 0) {
            EXPECT_NE(message.find("SPSHIP.WAD"), std::string::npos) << message;
        }
        EXPECT_EQ(h.m().exit_proc(), nullptr);  // the exit chain ran to its end
        EXPECT_EQ(h.m().get_int_vec(9), nullptr);
    }
}

// Every library a set of 25 cells of 65,535 bytes: each loads by itself, but the heap runs out
// while the sixth is loaded. The error names the library and the cell, as every load error does.
TEST(BadLibrary, AnExhaustedHeapStopsNamingTheLibraryBeingLoaded) {
    Harness h;
    std::vector<std::string> libraries;
    for (const auto& e : fs::directory_iterator(h.dir())) {
        if (e.path().extension() != ".WAD") continue;
        libraries.push_back(e.path().filename().string());
        h.write_file(libraries.back(), rel::sprite_set(255, 257, 25));
    }
    ASSERT_GE(libraries.size(), 6u);
    std::string message;
    EXPECT_EQ(rel::Game::play(h, 0, &message), 203) << message;
    const std::string tail = ": no memory for a block of 65535 bytes";
    ASSERT_GT(message.size(), tail.size()) << message;
    EXPECT_EQ(message.substr(message.size() - tail.size()), tail) << message;
    EXPECT_EQ(message.rfind("downfire: runtime error 203 (heap overflow): ", 0), 0u) << message;
    const std::string what = message.substr(45, message.size() - tail.size() - 45);
    bool named = false;
    for (const std::string& lib : libraries) named = named || what.rfind(lib + ": cell ", 0) == 0;
    EXPECT_TRUE(named) << message;
    EXPECT_NE(what.find(" of set 1"), std::string::npos) << message;
    EXPECT_EQ(h.m().exit_proc(), nullptr);  // the exit chain ran to its end
}

// ================================================================ the high-score file

struct TableCase {
    const char* what;
    std::function<void(Harness&)> make;
    bool replaced;  // the file is rewritten (otherwise it stays as it was)
};

std::function<void(Harness&)> table(Bytes b) {
    return [b](Harness& h) { h.write_file("HIGHSCOR.E", b); };
}

Bytes with_record(Bytes t, int index, const Bytes& record) {
    std::copy(record.begin(), record.end(), t.begin() + 35 * index);
    return t;
}

const std::vector<TableCase>& table_cases() {
    static const Bytes full = rel::hs_table(12);
    static const std::vector<TableCase> cases = {
        {"missing", [](Harness&) {}, true},
        {"empty", table({}), true},
        {"1 byte", table({7}), true},
        {"419 bytes", table(cut(full, 419)), true},
        {"420 bytes", table(full), true},
        {"455 bytes", table(rel::hs_table(13)), true},
        {"10,000 bytes", table([] {
             Bytes b = rel::hs_table(12);
             b.resize(10000, 0xEE);
             return b;
         }()),
         true},
        {"a length byte of 31",
         table(with_record(full, 2, rel::hs_record(std::string(30, 'L'), 10000, 31))), true},
        {"a length byte of 255",
         table(with_record(full, 0, rel::hs_record(std::string(30, 'M'), 12000, 255))), true},
        {"control bytes and bytes 128-255 in names",
         table(with_record(with_record(full, 0, rel::hs_record("\x1b[2J\x07\x0e\r\n\t", 12000)), 1,
                           rel::hs_record("\x80\x9b\xc8\xe9\xfe\xff\x01", 11000))),
         true},
        // Never written by the program: the player's entry still goes in once, whatever
        // follows it (not again, with 0 points, before every negative score).
        {"negative scores",
         table(with_record(with_record(full, 10, rel::hs_record("NEG", -5)), 11,
                           rel::hs_record("NEG2", -7))),
         true},
        {"a directory in its place",
         [](Harness& h) { fs::create_directory(h.dir() / "HIGHSCOR.E"); }, false},
        {"a FIFO in its place", [](Harness& h) { mkfifo((h.dir() / "HIGHSCOR.E").c_str(), 0644); },
         false},
    };
    return cases;
}

Bytes file_or_empty(Harness& h) {
    std::error_code ec;
    if (!fs::is_regular_file(h.dir() / "HIGHSCOR.E", ec)) return {};
    return h.read_file("HIGHSCOR.E");
}

// The table shown is the one read back from the file: its first 12 records.
void expect_table_shown(const Bytes& file) {
    Bytes first(12 * 35, 0);
    std::copy_n(file.begin(), std::min<std::size_t>(file.size(), first.size()), first.begin());
    for (int i = 1; i <= 12; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::memcmp(&HighScore.Data[i], first.data() + 35 * (i - 1), 35), 0);
        EXPECT_LE(HighScore.Data[i].Name.len, 30);
    }
}

TEST(BadTable, EveryRowEndsWithTheOldTableOrAWholeNewOne) {
    for (const TableCase& c : table_cases()) {
        SCOPED_TRACE(c.what);
        Harness h;
        c.make(h);
        const Bytes old = file_or_empty(h);
        std::string message;
        // A table that cannot be saved ends the run with a disk write error once it was shown
        // (it used to end as usual, the entry lost without a word).
        const int code = rel::Game::play(h, 5000, &message);
        if (c.replaced) {
            ASSERT_EQ(code, 0) << message;
        } else {
            rel::expect_not_saved(
                code, message,
                fs::is_directory(h.dir() / "HIGHSCOR.E") ? "Is a directory" : "not a regular file");
        }
        const Bytes now = file_or_empty(h);
        if (c.replaced) {
            EXPECT_EQ(now, rel::hs_expected(old, "ANN", 5000));
            expect_table_shown(now);
        } else {
            EXPECT_TRUE(fs::exists(fs::symlink_status(h.dir() / "HIGHSCOR.E")));
            EXPECT_FALSE(fs::is_regular_file(h.dir() / "HIGHSCOR.E"));
            expect_table_shown({});
        }
        EXPECT_TRUE(rel::stray_files(h.dir()).empty());
    }
}

// A read-only file, or a directory that cannot be written, keeps the old table: it is shown, and
// nothing is written. Root writes through permission bits, so the place is also made read-only
// by a read-only mount where this process may mount. (Without root, a directory of mode 0555
// leaves the table itself writable: it is rewritten in place; see files_test.cpp.)
TEST(BadTable, AReadOnlyFileOrDirectoryKeepsTheOldTable) {
    for (const bool whole_dir : {false, true}) {
        SCOPED_TRACE(whole_dir ? "read-only directory" : "read-only file");
        const int status = rel::in_child([whole_dir] {
            const bool root = geteuid() == 0;
            if (root && !rel::private_mounts()) _exit(77);
            bool mounted = true;
            {
                Harness h;
                const Bytes old = rel::hs_table(13);
                h.write_file("HIGHSCOR.E", old);
                const std::string target = (whole_dir ? h.dir() : h.dir() / "HIGHSCOR.E").string();
                chmod(target.c_str(), whole_dir ? 0555 : 0444);
                if (root) mounted = rel::make_read_only(target);
                if (mounted) {
                    const auto before = rel::dir_names(h.dir());
                    std::string message;
                    const int code = rel::Game::play(h, 50000, &message);
                    EXPECT_EQ(rel::dir_names(h.dir()), before);
                    if (!root && whole_dir) {
                        EXPECT_EQ(code, 0) << message;
                        // A writable table in a directory that takes no new file: rewritten in
                        // place.
                        EXPECT_EQ(h.read_file("HIGHSCOR.E"), rel::hs_expected(old, "ANN", 50000));
                    } else {
                        // The entry is lost: a disk write error says so once the table was
                        // shown (the run used to end as usual, without a word).
                        rel::expect_not_saved(code, message,
                                              whole_dir ? "Read-only file system" : "is read-only");
                        EXPECT_EQ(h.read_file("HIGHSCOR.E"), old);
                        expect_table_shown(old);
                    }
                    if (root) rel::unmount(target);
                }
                chmod(h.dir().c_str(), 0755);
            }
            if (!mounted) _exit(77);
        });
        if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot mount here";
        EXPECT_TRUE(rel::exited_ok(status));
    }
}

// A file marked read-only is kept even for root, for whom the permission bits are no barrier.
TEST(BadTable, AReadOnlyFileIsNeverReplaced) {
    Harness h;
    const Bytes old = rel::hs_table(12);
    h.write_file("HIGHSCOR.E", old);
    chmod((h.dir() / "HIGHSCOR.E").c_str(), 0444);
    std::string message;
    // Told as a disk write error once the table was shown (it used to end without a word).
    rel::expect_not_saved(rel::Game::play(h, 50000, &message), message, "is read-only");
    EXPECT_EQ(h.read_file("HIGHSCOR.E"), old);
    EXPECT_TRUE(rel::stray_files(h.dir()).empty());
    expect_table_shown(old);
}

// ================================================================ the name prompt

TEST(BadName, EndOfInputStopsWithAnInputError) {
    Harness h;
    std::string message;
    EXPECT_EQ(h.run(&message), 100);
    EXPECT_NE(message.find("end of input"), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(h.dir() / "HIGHSCOR.E"));
}

TEST(BadName, LongLinesControlBytesAndBlanksAreNamesLikeAnyOther) {
    std::string long_line(10000, 'n');
    long_line[0] = 'L';
    const std::string controls = "\x1b]0;pwned\x07\x1b[2J\x1b[?25l\x0e\x08\x7f\x9b\xff";
    for (const std::string& name : {long_line, controls, std::string("   ")}) {
        SCOPED_TRACE(name.size());
        Harness h;
        std::string message;
        ASSERT_EQ(rel::Game::play(h, 5000, &message, name), 0) << message;
        const std::string kept = name.substr(0, 255);
        EXPECT_EQ(std::string(Naam.view()), kept);
        EXPECT_EQ(h.read_file("HIGHSCOR.E"), rel::hs_expected({}, name, 5000));
        // The echo holds the bytes themselves, from column 17 of row 2 on; no refusal was shown.
        for (std::size_t i = 0; i < kept.size(); ++i)
            ASSERT_EQ(h.m().text().byte((2 * 80 + 17 + i) * 2), static_cast<std::uint8_t>(kept[i]));
        EXPECT_NE(h.m().text().byte((3 * 80 + 0) * 2), 'W');
    }
}

// Every byte of the text screen reaches the terminal as a printable character: nothing the name
// holds can act on the terminal.
TEST(BadName, TheTerminalShowsEveryByteAsAPrintableCharacter) {
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        const std::string s = frontend::TerminalConsole::cp437_utf8(static_cast<std::uint8_t>(b));
        ASSERT_FALSE(s.empty());
        for (unsigned char c : s) EXPECT_TRUE(c >= 0x20 && c != 0x7F) << int(c);
        // One UTF-8 character, and not one of the C1 controls U+0080-U+009F.
        const auto lead = static_cast<unsigned char>(s[0]);
        const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        EXPECT_EQ(s.size(), len);
        if (len == 2) {
            EXPECT_FALSE(lead == 0xC2 && static_cast<unsigned char>(s[1]) < 0xA0);
        }
    }
}

// ================================================================ the keyboard

// What the handler must make of each byte.
struct KeyModel {
    std::array<bool, 128> keys{};
    int down = 0;
    Byte last = 0;
    void feed(Byte b) {
        if (b <= 127) {
            if (!keys[b]) ++down;
            keys[b] = true;
            last = b;
        } else {
            if (keys[b - 128]) --down;
            keys[b - 128] = false;
        }
    }
};

void expect_matches(const KeyModel& model, Byte byte) {
    for (int k = 0; k < 128; ++k) ASSERT_EQ(keys[k], model.keys[k]) << "key " << k;
    ASSERT_EQ(keydown, model.down);
    ASSERT_EQ(scan, byte);
    ASSERT_EQ(lastkey, model.last);
    int held = 0;
    for (bool k : keys) held += k;
    ASSERT_EQ(keydown, held);
}

TEST(BadKeys, EveryByteValueThroughTheHandler) {
    Harness h(false);
    auto& m = h.m();
    Capture_Keyboard();
    KeyModel model;
    std::vector<Byte> bytes;
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<Byte>(b));
    for (int b = 255; b >= 0; --b) bytes.push_back(static_cast<Byte>(b));
    std::mt19937 rng(8);
    for (int i = 0; i < 20000; ++i) bytes.push_back(static_cast<Byte>(rng()));
    for (Byte b : bytes) {
        const std::uint64_t writes = m.probes.port_writes;
        model.feed(b);
        rel::feed_keys(m, {b});
        ASSERT_EQ(m.keyboard().pending(), 0u) << "no end of interrupt after byte " << int(b);
        ASSERT_EQ(m.probes.port_writes, writes + 1);  // the end of interrupt, and nothing else
        expect_matches(model, b);
    }
    Release_Keyboard();
    EXPECT_EQ(m.get_int_vec(9), nullptr);
}

TEST(BadKeys, KeysHeldWhileTheKeyboardIsCapturedReadAsUp) {
    Harness h(false);
    auto& m = h.m();
    // Space and the grey Up arrow go down while the BIOS still owns the keyboard.
    rel::feed_keys(m, {0x39, 0xE0, 0x48});
    Capture_Keyboard();
    EXPECT_FALSE(keys[0x39]);
    // Their releases change nothing: no count below zero.
    rel::feed_keys(m, {0xB9, 0xE0, 0xC8});
    EXPECT_EQ(keydown, 0);
    for (bool k : keys) EXPECT_FALSE(k);
    rel::feed_keys(m, {0x39});
    EXPECT_TRUE(keys[0x39]);
    EXPECT_EQ(keydown, 1);
}

#ifdef DOWNFIRE_HAVE_SDL_UNITS
// When the window loses the keyboard, every key it held goes up in the game.
TEST(BadKeys, FocusLostWithKeysHeldReleasesThemAll) {
    using frontend::HeldKeys;
    Harness h(false);
    auto& m = h.m();
    Capture_Keyboard();
    HeldKeys held;
    std::vector<std::uint8_t> out;
    int pressed = 0;
    for (int sc = 0; sc < 512; ++sc) {
        if (!frontend::set1_key(sc)) continue;
        held.press(sc, HeldKeys::kKeyboard, out);
        ++pressed;
    }
    ASSERT_GT(pressed, 50);
    rel::feed_keys(m, out);
    EXPECT_GT(keydown, 10);
    out.clear();
    held.release_all(~0u, out);
    rel::feed_keys(m, out);
    EXPECT_EQ(keydown, 0);
    for (bool k : keys) EXPECT_FALSE(k);
    out.clear();
    held.release_all(~0u, out);
    EXPECT_TRUE(out.empty());  // nothing is held any more
}
#endif

}  // namespace
