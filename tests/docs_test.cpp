// SPDX-License-Identifier: MIT
// The README's tables for a player against what the program does: the exit codes it can end with
// (every code the sources raise is listed, with the runtime's own meaning, and nothing else), and
// the files it reads and writes (the libraries its objects load and the build stages, the
// high-score file and its sizes, the screenshots' names).
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "game/game.hpp"
#include "pc/machine.hpp"
#include "support/harness.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kSourceDir = fs::path(DOWNFIRE_ASSETS_DIR).parent_path();

std::string read_text(const fs::path& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The rows of the first table after the heading `## title`, each as its cells.
std::vector<std::vector<std::string>> table_after(const std::string& text,
                                                  const std::string& title) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    bool in_section = false, in_table = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("## ", 0) == 0) {
            if (in_section) break;
            in_section = line == "## " + title;
            continue;
        }
        if (!in_section) continue;
        if (line.rfind("|", 0) != 0) {
            if (in_table) break;
            continue;
        }
        in_table = true;
        std::vector<std::string> cells;
        std::istringstream cs(line.substr(1));
        for (std::string cell; std::getline(cs, cell, '|');) {
            const auto b = cell.find_first_not_of(' '), e = cell.find_last_not_of(' ');
            cells.push_back(b == std::string::npos ? "" : cell.substr(b, e - b + 1));
        }
        if (!cells.empty() && cells[0].find("---") == std::string::npos) rows.push_back(cells);
    }
    if (!rows.empty()) rows.erase(rows.begin());  // the header
    return rows;
}

// The program's sources, each as its text.
const std::vector<std::string>& sources() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> texts;
        for (const auto& e : fs::recursive_directory_iterator(kSourceDir / "src")) {
            const auto ext = e.path().extension();
            if (ext == ".cpp" || ext == ".hpp") texts.push_back(read_text(e.path()));
        }
        return texts;
    }();
    return all;
}

// What follows each `prefix` in `text`, up to the end of its line.
std::vector<std::string> after(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    for (auto at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
        const auto from = at + prefix.size();
        out.push_back(text.substr(from, text.find('\n', from) - from));
    }
    return out;
}

// The number a piece of text starts with (after blanks), or -1.
int leading_number(const std::string& s) {
    std::size_t i = s.find_first_not_of(' ');
    if (i == std::string::npos || !std::isdigit(static_cast<unsigned char>(s[i]))) return -1;
    return std::stoi(s.substr(i));
}

// The string literal a piece of text starts with, or "".
std::string leading_literal(const std::string& s) {
    if (s.empty() || s[0] != '"') return "";
    return s.substr(1, s.find('"', 1) - 1);
}

TEST(Readme, TheExitCodeTableListsEveryCodeTheProgramEndsWith) {
    const auto rows = table_after(read_text(kSourceDir / "README.md"), "Exit codes");
    ASSERT_FALSE(rows.empty()) << "no exit code table";
    std::set<int> listed;
    bool signals_listed = false;
    for (const auto& r : rows) {
        ASSERT_GE(r.size(), 2u);
        if (r[0] == "128 + n") {
            signals_listed = true;
            continue;
        }
        const int code = std::stoi(r[0]);
        EXPECT_TRUE(listed.insert(code).second) << code << " twice";
        if (code >= 100) {
            const std::string named = "runtime error " + std::to_string(code) + " (" +
                                      pc::Runtime::run_error_meaning(code) + ")";
            EXPECT_NE(r[1].find(named), std::string::npos) << r[1] << " does not say " << named;
        }
    }
    // What ends the program: runtime errors, halts, the window's exit codes, main's own returns.
    std::set<int> raised;
    bool signals_raised = false;
    for (const std::string& text : sources()) {
        for (const auto& s : after(text, "run_error(")) raised.insert(leading_number(s));
        for (const auto& s : after(text, "halt(")) {
            if (s.rfind("128 + ", 0) == 0) {
                signals_raised = true;
            } else {
                raised.insert(leading_number(s));
            }
        }
        // A stop by a signal: the stop code is 128 + the signal's number.
        for (const auto& s : after(text, "? 128 + "))
            if (s.rfind("sig", 0) == 0) signals_raised = true;
        // The window's codes: constexpr int kWindowClosedExit = 2;
        for (const auto& s : after(text, "constexpr int k")) {
            const auto eq = s.find(" = ");
            if (eq != std::string::npos && s.substr(0, eq).ends_with("Exit"))
                raised.insert(leading_number(s.substr(eq + 3)));
        }
    }
    for (const auto& s : after(read_text(kSourceDir / "src/app/main.cpp"), "return "))
        raised.insert(leading_number(s));
    raised.erase(-1);  // not a number: a variable (halt(code), return code)
    ASSERT_TRUE(raised.count(0) && raised.count(100)) << "the sources were not found";
    EXPECT_EQ(listed, raised);
    EXPECT_EQ(signals_listed, signals_raised);
}

TEST(Readme, TheFileTableNamesWhatTheProgramReadsAndWrites) {
    const auto rows = table_after(read_text(kSourceDir / "README.md"), "Files");
    ASSERT_FALSE(rows.empty()) << "no file table";
    std::set<std::string> libraries;
    std::string highscore_row, files;
    for (const auto& r : rows) {
        // The names in backticks in the row's first cell.
        for (auto open = r[0].find('`'); open != std::string::npos;
             open = r[0].find('`', r[0].find('`', open + 1) + 1)) {
            const auto close = r[0].find('`', open + 1);
            const std::string n = r[0].substr(open + 1, close - open - 1);
            files += n + " ";
            if (n.size() > 4 && n.substr(n.size() - 4) == ".WAD") libraries.insert(n);
            if (n == "HIGHSCOR.E") highscore_row = r[1];
            if (close == std::string::npos) break;
        }
    }
    // The libraries the objects load, and those the build stages beside the game.
    std::set<std::string> loaded, highscore_file, shot;
    for (const std::string& text : sources()) {
        for (const auto& s : after(text, "Load(")) {
            const std::string n = leading_literal(s);
            if (n.ends_with(".WAD")) loaded.insert(n);
        }
        for (const auto& s : after(text, "kHighScoreFile = "))
            highscore_file.insert(leading_literal(s));
        if (text.find("\"downfire-%04d.png\"") != std::string::npos)
            shot.insert("downfire-%04d.png");
    }
    EXPECT_EQ(libraries, loaded);
    std::set<std::string> staged;
    for (const auto& e : fs::directory_iterator(test::game_dir()))
        if (e.path().extension() == ".WAD") staged.insert(e.path().filename().string());
    EXPECT_EQ(libraries, staged);

    EXPECT_EQ(highscore_file, std::set<std::string>{"HIGHSCOR.E"});
    ASSERT_FALSE(highscore_row.empty()) << "HIGHSCOR.E is not listed";
    const auto record = std::to_string(sizeof(THighScore));
    for (const std::string& claim :
         {record + "-byte records",
          "12 records (" + std::to_string(12 * sizeof(THighScore)) + " bytes)",
          "13 (" + std::to_string(13 * sizeof(THighScore)) + " bytes)"})
        EXPECT_NE(highscore_row.find(claim), std::string::npos) << claim;

    // The screenshots, by the name the window gives the first one.
    ASSERT_EQ(shot.size(), 1u) << "the screenshots are named otherwise";
    EXPECT_NE(files.find("downfire-0001.png"), std::string::npos) << files;
}

}  // namespace
