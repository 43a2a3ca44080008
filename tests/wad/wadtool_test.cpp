// SPDX-License-Identifier: MIT
// wadtool as it is run: its exit codes, what it prints and the files it writes.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "scratch_dir.hpp"
#include "wad/library.hpp"
#include "wad/png.hpp"
#include "wad/source.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Serves twice: as input to the tool, and through sample() as the library its results are checked
// against.
const std::string kSample = std::string(WAD_TEST_DATA) + "/sample.txt";

struct Result {
    // Stays outside the range of real exit codes, so a run that never exited cannot match an
    // expected code.
    int code = -1;
    std::string out, err;
};

// Gives an empty string for a file that cannot be opened, so a missing output shows up as a failed
// comparison. The stream buffer iterators keep white space, which formatted reading would skip.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Bytes bytes_of(const std::string& path) {
    const std::string s = slurp(path);
    return {s.begin(), s.end()};
}

// Runs the tool through the shell with both outputs sent to files in the test's directory. Each
// call overwrites those files, which is why the result holds copies of the text. The arguments go
// into the command as they are, so callers put paths through q().
Result wadtool(const wadtest::ScratchDir& dir, const std::string& args) {
    const std::string out = dir / "stdout", err = dir / "stderr";
    const std::string command =
        std::string("'") + WADTOOL_PATH + "' " + args + " >'" + out + "' 2>'" + err + "'";
    // system() returns a wait status, not an exit code: exit code 2 has to be taken out with
    // WEXITSTATUS. If the shell could not be started or was killed, WIFEXITED is false and the
    // code becomes -1.
    const int status = std::system(command.c_str());
    Result run;
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = slurp(out);
    run.err = slurp(err);
    return run;
}

// Keeps spaces and other special characters from the shell; a string that itself contains a single
// quote would end the quoting early.
std::string q(const std::string& s) {
    return "'" + s + "'";
}

// Parses the sample in this process, without the tool, to give an expected value that does not
// depend on a run of wadtool.
wad::Library sample() {
    wad::Library lib;
    std::string error;
    EXPECT_TRUE(wad::parse_source(slurp(kSample), lib, error)) << error;
    return lib;
}

void write_bytes(const std::string& path, const Bytes& bytes) {
    // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
    // before a tool run reads it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

TEST(Wadtool, BuildsAndListsALibrary) {
    wadtest::ScratchDir dir;
    const std::string wad = dir / "SAMPLE.WAD";
    Result r = wadtool(dir, "build " + q(kSample) + " " + q(wad));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(bytes_of(wad), wad::encode(sample()));

    r = wadtool(dir, "list " + q(wad));
    EXPECT_EQ(r.code, 0) << r.err;
    // The sizes add up: a 6 x 4 cell takes 24 bytes, three take 72, and 5 more for the set make
    // 77; the second set is 2 x 15 + 5 = 35, together 112. Both corners of a box belong to it, so
    // (0,0)-(5,2) is 6 x 3.
    EXPECT_EQ(r.out, wad +
                         ": 2 sets, 112 bytes\n"
                         "set 1: 6 x 4, 3 cells, 77 bytes\n"
                         "  cell 1: 14 pixels, box (0,0)-(5,2), 6 x 3\n"
                         "  cell 2: empty\n"
                         "  cell 3: 4 pixels, box (0,0)-(5,3), 6 x 4\n"
                         "set 2: 3 x 5, 2 cells, 35 bytes\n"
                         "  cell 1: 5 pixels, box (0,0)-(2,2), 3 x 3\n"
                         "  cell 2: 1 pixel, box (2,4)-(2,4), 1 x 1\n");
}

TEST(Wadtool, ExportsEveryCellAndAContactSheet) {
    wadtest::ScratchDir dir;
    const std::string wad = dir / "SAMPLE.WAD", out = dir / "png";
    ASSERT_EQ(wadtool(dir, "build " + q(kSample) + " " + q(wad)).code, 0);
    const Result r = wadtool(dir, "export " + q(wad) + " " + q(out));
    ASSERT_EQ(r.code, 0) << r.err;

    const wad::Library lib = sample();
    for (std::size_t s = 0; s < lib.sets.size(); ++s) {
        const wad::Set& set = lib.sets[s];
        for (std::size_t c = 0; c < set.cells.size(); ++c) {
            // Sets and cells count from 1 in file names. The cell number has two digits, and the
            // fixed '0' is right only while the sample has fewer than ten cells in a set.
            const std::string file =
                out + "/set" + std::to_string(s + 1) + "_cell0" + std::to_string(c + 1) + ".png";
            int w = 0, h = 0;
            Bytes rows;
            std::string error;
            ASSERT_TRUE(wad::read_png_indexed(file, w, h, rows, error)) << error;
            // The loops below index rows by w and h, so a picture of the wrong size must stop the
            // test before they run.
            ASSERT_EQ(w, set.width);
            ASSERT_EQ(h, set.height);
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    // The PNG reader returns rows, hence y * w + x, while a set stores columns;
                    // going through pixel() makes a transposed export fail.
                    EXPECT_EQ(rows[static_cast<std::size_t>(y * w + x)], set.pixel(c, x, y))
                        << file << " at " << x << "," << y;
                }
            }
        }
    }
    // The sheet is an RGB picture three times the size of its layout.
    png_image image{};
    // libpng's simplified reader refuses an image whose version field is not set.
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, (out + "/contact.png").c_str()));
    EXPECT_EQ(image.format & PNG_FORMAT_FLAG_COLORMAP, 0u);
    EXPECT_EQ(image.width % 3, 0u);
    EXPECT_EQ(image.height % 3, 0u);
    // The sample's cells are 4 and 5 high, so the sheet must be taller than one cell of each set
    // stacked at three times its size, 27 pixels.
    EXPECT_GT(image.height, 3u * (4 + 5));
    // Only the header was read; without a finishing read the reader's memory has to be released by
    // hand.
    png_image_free(&image);
}

TEST(Wadtool, PngAndSourceRoundTripsGiveTheSameBytes) {
    wadtest::ScratchDir dir;
    // Every palette index, in sets of odd sizes, one of them the largest cell there is.
    wad::Library lib = sample();
    // The first cell starts without bytes and gets its 256 from the loop below, from 255 down to
    // 0; the second stays blank to take an empty cell through both round trips.
    wad::Set all{16, 16, {{}, Bytes(256, 0)}};
    for (int i = 0; i < 256; ++i) all.cells[0].push_back(static_cast<std::uint8_t>(255 - i));
    lib.sets.push_back(all);
    // 255 x 257 is 65535 bytes. The pattern repeats every 61 bytes and a column has 257, which 61
    // does not divide, so neighbouring columns differ and a shifted or transposed picture is
    // noticed.
    wad::Set big{255, 257, {Bytes(65535, 0)}};
    for (std::size_t i = 0; i < big.cells[0].size(); ++i)
        big.cells[0][i] = static_cast<std::uint8_t>(i * 31 % 61);
    // Must stay the last set: only there may a set be this long.
    lib.sets.push_back(big);
    const std::string wad = dir / "ALL.WAD";
    // Encoded here and not built by the tool, so the file both round trips are compared with does
    // not come from the command under test.
    write_bytes(wad, wad::encode(lib));

    ASSERT_EQ(wadtool(dir, "export " + q(wad) + " " + q(dir / "png")).code, 0);
    // Given a directory, build reads its pictures. Export also puts contact.png there, which must
    // not be taken for a cell.
    Result r = wadtool(dir, "build " + q(dir / "png") + " " + q(dir / "FROMPNG.WAD"));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(bytes_of(dir / "FROMPNG.WAD"), bytes_of(wad));

    r = wadtool(dir, "source " + q(wad) + " " + q(dir / "all.txt"));
    ASSERT_EQ(r.code, 0) << r.err;
    r = wadtool(dir, "build " + q(dir / "all.txt") + " " + q(dir / "FROMTXT.WAD"));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(bytes_of(dir / "FROMTXT.WAD"), bytes_of(wad));
}

TEST(Wadtool, UsageErrorsExitWithTwo) {
    wadtest::ScratchDir dir;
    struct Case {
        const char* args;
        std::string error;
    };
    // The files named here do not exist, yet the code must be 2 and not 1: the number of arguments
    // is checked before a file is opened.
    const Case cases[] = {
        {"", "usage: wadtool list FILE\n"},
        {"frobnicate x", "wadtool: unknown command 'frobnicate'"},
        {"list", "wadtool: usage: wadtool list FILE\n"},
        {"list a b", "wadtool: usage: wadtool list FILE\n"},
        {"export x", "wadtool: usage: wadtool export FILE DIR\n"},
        {"build x", "wadtool: usage: wadtool build SOURCE OUT\n"},
        {"source a b c", "wadtool: usage: wadtool source FILE OUT.txt\n"},
    };
    for (const Case& c : cases) {
        const Result r = wadtool(dir, c.args);
        EXPECT_EQ(r.code, 2) << c.args;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << c.args << "\ngave: " << r.err;
    }
    // Help that was asked for is a success and goes to standard output, while the same usage text
    // after an empty command line is an error on standard error.
    const Result help = wadtool(dir, "--help");
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("usage: wadtool list FILE"), std::string::npos) << help.out;
}

TEST(Wadtool, FailuresNameTheFileOnOneLineAndExitWithOne) {
    wadtest::ScratchDir dir;
    // The file is 7 bytes long, but its first cell would end at byte 9, which the reader must
    // notice instead of reading past the end.
    write_bytes(dir / "CUT.WAD", {2, 0, 2, 0, 1, 9, 9});
    std::ofstream(dir / "bad.txt") << "size 2 1\ncell 1\nzz\n";
    const wad::Library lib = sample();
    std::string error;
    fs::create_directories(dir / "gap");     // cells 1 and 3 of set 1
    fs::create_directories(dir / "sizes");   // cells of two sizes
    fs::create_directories(dir / "rgb");     // an RGB picture
    fs::create_directories(dir / "noset1");  // only set 2
    fs::create_directories(dir / "empty");
    // 256 entries of three bytes, all black; the cases below turn on file names, sizes and picture
    // types, not on colours.
    const Bytes palette(768, 0);
    // A picture that could not be written would make its case fail with some other message, so the
    // setup stops the test at once.
    ASSERT_TRUE(
        wad::write_png_indexed(dir / "gap/set1_cell01.png", 1, 1, Bytes{1}, palette, error));
    ASSERT_TRUE(
        wad::write_png_indexed(dir / "gap/set1_cell03.png", 1, 1, Bytes{1}, palette, error));
    ASSERT_TRUE(
        wad::write_png_indexed(dir / "sizes/set1_cell01.png", 1, 1, Bytes{1}, palette, error));
    ASSERT_TRUE(
        wad::write_png_indexed(dir / "sizes/set1_cell02.png", 2, 1, Bytes{1, 2}, palette, error));
    ASSERT_TRUE(wad::write_png_rgb(dir / "rgb/set1_cell01.png", 1, 1, Bytes{1, 2, 3}, error));
    ASSERT_TRUE(
        wad::write_png_indexed(dir / "noset1/set2_cell01.png", 1, 1, Bytes{1}, palette, error));

    struct Case {
        std::string args, error;
    };
    const std::string out = dir / "OUT.WAD";
    // The messages are matched from the last part of the path on, since the directory in front of
    // it differs from run to run.
    const Case cases[] = {
        {"list " + q(dir / "missing.wad"), "missing.wad: cannot open"},
        {"list " + q(dir / "CUT.WAD"), "CUT.WAD: set 1: cell 1 ends at byte 9 of 7"},
        {"export " + q(dir / "CUT.WAD") + " " + q(dir / "x"), "CUT.WAD: set 1: cell 1 ends"},
        {"source " + q(dir / "CUT.WAD") + " " + q(dir / "x.txt"), "CUT.WAD: set 1: cell 1 ends"},
        {"build " + q(dir / "bad.txt") + " " + q(out),
         "bad.txt: line 3: row 1 of cell 1 of set 1: 'z' at column 1 is not in the legend"},
        {"build " + q(dir / "nothing.txt") + " " + q(out), "nothing.txt: cannot open"},
        {"build " + q(dir / "gap") + " " + q(out), "gap: set 1 has cell 3 but no cell 2"},
        {"build " + q(dir / "sizes") + " " + q(out),
         "set1_cell02.png: 2 x 1, but cell 1 of set 1 is 1 x 1"},
        {"build " + q(dir / "rgb") + " " + q(out), "set1_cell01.png: not an 8-bit palette picture"},
        {"build " + q(dir / "noset1") + " " + q(out),
         "noset1: has pictures of set 2 but none of set 1"},
        {"build " + q(dir / "empty") + " " + q(out),
         "empty: holds no set<S>_cell<NN>.png pictures"},
        {"build " + q(kSample) + " " + q(dir / "no/such/dir/OUT.WAD"), "OUT.WAD: cannot create"},
    };
    for (const Case& c : cases) {
        const Result r = wadtool(dir, c.args);
        EXPECT_EQ(r.code, 1) << c.args;
        // Searching backwards from position 0 can match only at the very start, so this checks the
        // prefix.
        EXPECT_EQ(r.err.rfind("wadtool: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << c.args << "\ngave: " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // The cases share this one output path, so a library left behind by one of them would fail
        // the later ones too.
        EXPECT_FALSE(fs::exists(out)) << c.args << ": a failed build leaves no library";
    }
}

}  // namespace
