// SPDX-License-Identifier: MIT
// Every global of the program, as the built library defines it (its symbols, read with nm), is in
// the table below: walked by the state walk, or put aside on purpose. A new global fails here
// until it is walked (and reset in ResetProgramState) or listed aside with its reason.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "game/game.hpp"
#include "game/state_walk.hpp"

namespace {

enum class How { Walked, Aside };

struct Global {
    const char* name;  // as nm -C prints it
    How how;
    const void* at = nullptr;  // where the test can name it (not in an anonymous namespace)
    std::size_t size = 0;
};

template <typename T>
Global global(const char* name, How how, T& x) {
    return {name, how, &x, sizeof x};
}

const std::vector<Global>& globals() {
    static const std::vector<Global> table = {
        global("MainShip", How::Walked, MainShip),
        global("Aliens", How::Walked, Aliens),
        global("Bullets", How::Walked, Bullets),
        global("Bonus", How::Walked, Bonus),
        global("Explosions", How::Walked, Explosions),
        global("Stars", How::Walked, Stars),
        global("Scenary", How::Walked, Scenary),
        global("Live", How::Walked, Live),
        global("LittleNumbers", How::Walked, LittleNumbers),
        global("HighScore", How::Walked, HighScore),
        global("PowerUpje", How::Walked, PowerUpje),
        global("Naam", How::Walked, Naam),
        global("TrackX", How::Walked, TrackX),
        global("TrackY", How::Walked, TrackY),
        global("PPage", How::Walked, PPage),
        global("DeadCount", How::Walked, DeadCount),
        global("Page", How::Walked, Page),
        global("Screen_Width", How::Walked, Screen_Width),
        global("Screen_Height", How::Walked, Screen_Height),
        global("MaxSize", How::Walked, MaxSize),
        global("keys", How::Walked, keys),
        global("keydown", How::Walked, keydown),
        global("scan", How::Walked, scan),
        global("lastkey", How::Walked, lastkey),
        global("Col", How::Walked, Col),
        // A hook of the host's, called after every frame.
        global("AfterFrame", How::Aside, AfterFrame),
        // Set with the mode from Screen_Width and Screen_Height.
        global("Screen_Width2", How::Aside, Screen_Width2),
        global("PageOfs", How::Aside, PageOfs),
        global("YOfs", How::Aside, YOfs),
        // Blocks of the program's heap, whose addresses differ from run to run.
        global("pom", How::Aside, pom),
        global("Screen", How::Aside, Screen),
        // What the file system let the table's load read.
        global("table_unread", How::Aside, table_unread),
        {"(anonymous namespace)::table_error", How::Aside},
        // Why the save failed: the table is still shown, and the program's end reports it.
        {"(anonymous namespace)::save_failure", How::Aside},
        // The exit chain's link and the keyboard vector the handler replaced: code addresses.
        {"(anonymous namespace)::ExitSaveKey", How::Aside},
        {"(anonymous namespace)::SaveInt09", How::Aside},
    };
    return table;
}

// The symbols of the library nm finds; empty when nm could not be run.
std::vector<std::string> nm_lines(const std::string& library) {
    int out[2];
    if (pipe(out) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execl(DOWNFIRE_NM, DOWNFIRE_NM, "-C", "--defined-only", library.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The library's variables that the program owns: data and bss symbols, less what the compiler,
// the sanitizers and the standard library define beside them.
std::set<std::string> program_variables(const std::vector<std::string>& lines) {
    static const char* const kNotThePrograms[] = {
        "typeinfo ", "vtable ",   "VTT ",   "construction vtable ", "guard variable ", "DW.ref.",
        "std::",     "__gnu_cxx", "__asan", "__odr_asan",           "___asan",         "__sancov",
        "__ubsan",   "__llvm",    ".L"};
    std::set<std::string> names;
    for (const std::string& line : lines) {
        // "<address> <type> <name>"
        const std::size_t a = line.find(' ');
        if (a == std::string::npos || a + 2 >= line.size() || line[a + 2] != ' ') continue;
        if (std::strchr("BbDdGgSsVvu", line[a + 1]) == nullptr) continue;
        // clang's nm names a std::string's ABI too: "save_failure[abi:cxx11]".
        std::string name = line.substr(a + 3);
        for (std::size_t t; (t = name.find("[abi:")) != std::string::npos;)
            name.erase(t, name.find(']', t) - t + 1);
        // A static of a function template of the standard library inlined into the program
        // comes with the template's return type first ("void std::__detail::...::__digits").
        const bool theirs = std::any_of(std::begin(kNotThePrograms), std::end(kNotThePrograms),
                                        [&](const char* p) { return name.rfind(p, 0) == 0; }) ||
                            name.find(" std::") != std::string::npos;
        if (!theirs) names.insert(name);
    }
    return names;
}

TEST(Globals, EveryGlobalOfTheProgramIsWalkedOrListedAside) {
    const std::vector<std::string> lines = nm_lines(DOWNFIRE_PROGRAM_LIBRARY);
    ASSERT_FALSE(lines.empty()) << DOWNFIRE_NM << " could not list " << DOWNFIRE_PROGRAM_LIBRARY;
    const std::set<std::string> found = program_variables(lines);
    ASSERT_TRUE(found.count("MainShip")) << "no program variable found in nm's output";
    std::set<std::string> listed;
    for (const Global& g : globals()) listed.insert(g.name);
    std::vector<std::string> unlisted, gone;
    std::set_difference(found.begin(), found.end(), listed.begin(), listed.end(),
                        std::back_inserter(unlisted));
    std::set_difference(listed.begin(), listed.end(), found.begin(), found.end(),
                        std::back_inserter(gone));
    EXPECT_EQ(unlisted, std::vector<std::string>{})
        << "globals neither walked nor listed aside: walk them in WalkState and reset them in "
           "ResetProgramState, or list them aside here with the reason";
    EXPECT_EQ(gone, std::vector<std::string>{}) << "listed globals the program no longer has";
}

// The bytes the walk visits as state and as aside.
struct Coverage : StateVisitor {
    std::vector<std::pair<std::uintptr_t, std::size_t>> fields, asides;
    template <typename T>
    void field(T& x) {
        fields.emplace_back(reinterpret_cast<std::uintptr_t>(&x), sizeof x);
    }
    template <typename T>
    void aside(T& x) {
        asides.emplace_back(reinterpret_cast<std::uintptr_t>(&x), sizeof x);
    }
    static bool inside(const std::vector<std::pair<std::uintptr_t, std::size_t>>& visits,
                       const Global& g) {
        const auto begin = reinterpret_cast<std::uintptr_t>(g.at);
        return std::any_of(visits.begin(), visits.end(), [&](const auto& v) {
            return v.first >= begin && v.first + v.second <= begin + g.size;
        });
    }
};

// What the table says of a global the walk can be held to: a walked one has fields of the state,
// one aside has none and is visited aside.
TEST(Globals, TheTableSaysWhatTheWalkDoes) {
    Coverage c;
    WalkState(c);
    for (const Global& g : globals()) {
        if (g.at == nullptr) continue;
        const bool walked = Coverage::inside(c.fields, g);
        EXPECT_EQ(walked, g.how == How::Walked) << g.name;
        if (g.how == How::Aside) {
            EXPECT_TRUE(Coverage::inside(c.asides, g)) << g.name;
        }
    }
}

// The values of the walk's fields, state and aside (pointers left out), as bytes; or, with
// `nudge`, each changed first.
struct Values : StateVisitor {
    bool nudge = false;
    std::vector<std::uint8_t> bytes;
    template <typename T>
    void take(T& x) {
        if constexpr (std::is_arithmetic_v<T>) {
            if (nudge) {
                if constexpr (std::is_same_v<T, bool>)
                    x = !x;
                else
                    x = static_cast<T>(x + 1);
            }
            const auto* p = reinterpret_cast<const std::uint8_t*>(&x);
            bytes.insert(bytes.end(), p, p + sizeof x);
        } else if constexpr (requires { x.len; }) {
            if (nudge) x.len = static_cast<Byte>(x.len + 1);
            bytes.push_back(x.len);
        }
    }
    template <typename T>
    void field(T& x) {
        take(x);
    }
    template <typename T>
    void aside(T& x) {
        take(x);
    }
};

// A run starts from a fresh program: after ResetProgramState every field, of the state and
// aside, is as the reset makes it, whatever it was before.
TEST(Globals, ResetProgramStateResetsEveryWalkedField) {
    ResetProgramState();
    Values fresh;
    WalkState(fresh);
    Values nudged;
    nudged.nudge = true;
    WalkState(nudged);
    ResetProgramState();
    Values again;
    WalkState(again);
    ASSERT_GT(fresh.bytes.size(), 1000u);
    std::size_t first_wrong = fresh.bytes.size();
    for (std::size_t i = 0; i < fresh.bytes.size(); ++i)
        if (fresh.bytes[i] != again.bytes[i]) {
            first_wrong = i;
            break;
        }
    EXPECT_EQ(first_wrong, fresh.bytes.size()) << "the first byte of the walk the reset leaves";
}

}  // namespace
