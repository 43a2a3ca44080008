// SPDX-License-Identifier: MIT
// Start-up and shutdown: the text screen writes, the name prompt, the whole program's end.
#include <gtest/gtest.h>

#include "game/game.hpp"
#include "input/gamekey.hpp"
#include "support/harness.hpp"
#include "video/vgamodex.hpp"

namespace {

using test::Harness;

std::string row_text(pc::Machine& m, int row, int from = 0, int to = 79) {
    std::string s;
    for (int c = from; c <= to; ++c)
        s.push_back(static_cast<char>(m.text().byte((row * 80 + c) * 2)));
    return s;
}

int attr_at(pc::Machine& m, int row, int col) {
    return m.text().byte((row * 80 + col) * 2 + 1);
}

TEST(DWrite, WritesCellsAndRunsOnIntoTheNextRow) {
    Harness h(false);
    auto& m = h.m();
    m.goto_xy(3, 4);
    DWrite(78, 1, 0x1E, "abcd");
    EXPECT_EQ(row_text(m, 1, 78, 79), "ab");
    EXPECT_EQ(row_text(m, 2, 0, 1), "cd");
    EXPECT_EQ(attr_at(m, 2, 1), 0x1E);
    EXPECT_EQ(m.where_x(), 3);  // the console's cursor is not touched
    EXPECT_EQ(m.console().text_attr(), 0x07);
    DWrite(0, 5, 0x1E, "");
    EXPECT_EQ(row_text(m, 5, 0, 0), " ");
    // Past the end of text memory nothing is written (and nothing breaks).
    DWrite(62, 204, 0x1E, "xyz");  // the last cell of text memory is row 204, column 63
    EXPECT_EQ(m.text().byte(pc::Machine::kTextBytes - 2), 'y');
}

TEST(GetName, RefusesAnEmptyNameThenTakesTheNextLine) {
    Harness h(false);
    h.host.script_line("");
    h.host.script_line("  ");
    GetName();
    auto& m = h.m();
    EXPECT_EQ(std::string(Naam.view()), "  ");  // blanks are a name
    EXPECT_EQ(row_text(m, 0, 0, 78).substr(70), "v0.5 Beta");
    EXPECT_EQ(row_text(m, 0).size(), 80u);
    EXPECT_EQ(attr_at(m, 0, 0), 0x4F);
    EXPECT_EQ(attr_at(m, 0, 78), 0x4F);
    EXPECT_EQ(attr_at(m, 0, 79), 0x07);  // column 79 keeps what it had
    EXPECT_EQ(row_text(m, 2, 0, 14), "Enter your name");
    EXPECT_EQ(row_text(m, 2, 15, 15), ":");
    EXPECT_EQ(attr_at(m, 2, 15), 0x03);
    EXPECT_EQ(attr_at(m, 2, 0), 0x07);
    EXPECT_EQ(row_text(m, 3, 0, 65),
              "Without a name, i cannot add you to the highscore list! Try again.");
    EXPECT_EQ(attr_at(m, 3, 0), 0x0F);
    // The echo of the accepted name, in white from column 17, and the cursor below it.
    EXPECT_EQ(attr_at(m, 2, 17), 0x0F);
    EXPECT_EQ(m.where_x(), 1);
    EXPECT_EQ(m.where_y(), 4);
}

TEST(GetName, LongNamesAreCutTo255AndBytesKept) {
    Harness h(false);
    std::string name(300, 'x');
    name[0] = '\x1b';
    name[1] = '\xE9';
    h.host.script_line(name);
    GetName();
    EXPECT_EQ(Naam.size(), 255);
    EXPECT_EQ(Naam[1], '\x1b');
    EXPECT_EQ(Naam[2], '\xE9');
}

TEST(GetName, EndOfInputIsARuntimeError) {
    Harness h(false);
    h.host.script_line("");
    std::string message;
    EXPECT_EQ(h.run(&message), 100);
    EXPECT_NE(message.find("end of input"), std::string::npos);
}

TEST(Program, RunsFromTheNameToTheRestoredTextScreen) {
    Harness h;
    h.host.script_line("ANN");
    // Esc during play destroys the ship; released, then pressed on the high-score screen.
    h.press(400, test::kEsc);
    h.release(410, test::kEsc);
    h.press(800, test::kEsc);
    h.host.set_retrace_limit(2000);
    std::string message;
    EXPECT_EQ(h.run(&message), 0) << message;
    auto& m = h.m();
    EXPECT_EQ(m.bios_mode(), 3);
    EXPECT_EQ(row_text(m, 2, 0, 14), "Enter your name");
    EXPECT_EQ(row_text(m, 2, 17, 19), "ANN");
    EXPECT_EQ(m.where_x(), 1);
    EXPECT_EQ(m.where_y(), 4);
    EXPECT_EQ(m.get_int_vec(9), nullptr);  // the keyboard is given back
    EXPECT_EQ(h.read_file("HIGHSCOR.E").size(), 455u);
}

}  // namespace
