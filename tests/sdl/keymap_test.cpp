// SPDX-License-Identifier: MIT
#include "frontend/common/keymap.hpp"

#include <SDL_scancode.h>
#include <gtest/gtest.h>

#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "reference.hpp"

namespace {

using frontend::code_for_usage;
using frontend::mapped_scancodes;
using frontend::set1_key;
using frontend::usage_for_code;

// One row of the reference: NAME VALUE MAKE BREAK, the bytes in hex joined by ':' and "-" for a
// key that sends nothing.
struct Row {
    std::string name;
    int value = -1;
    std::vector<std::uint8_t> make, brk;
};

// "E0:48" -> {0xE0, 0x48}; "-" -> {}. A malformed field gives a byte that no key sends.
std::vector<std::uint8_t> parse_bytes(const std::string& field) {
    std::vector<std::uint8_t> r;
    if (field == "-") return r;
    std::istringstream in(field);
    for (std::string w; std::getline(in, w, ':');) {
        const bool hex_byte =
            w.size() == 2 && w.find_first_not_of("0123456789ABCDEF") == std::string::npos;
        r.push_back(hex_byte ? static_cast<std::uint8_t>(std::stoi(w, nullptr, 16)) : 0xFF);
    }
    return r;
}

Row parse_row(const std::string& line) {
    std::istringstream in(line);
    Row r;
    std::string make, brk;
    if (!(in >> r.name >> r.value >> make >> brk)) return Row{};
    r.make = parse_bytes(make);
    r.brk = parse_bytes(brk);
    return r;
}

std::vector<std::uint8_t> bytes(std::span<const std::uint8_t> s) {
    return {s.begin(), s.end()};
}

// Every key of a 101/102/104-key keyboard sends the bytes the reference lists, and no other
// scancode sends anything.
TEST(KeyTable, MatchesTheReferenceInBothDirections) {
    LOAD_REFERENCE(lines, "scancodes.txt");
    std::set<int> listed;
    for (const std::string& line : lines) {
        const Row row = parse_row(line);
        SCOPED_TRACE(line);
        ASSERT_GE(row.value, 0);
        ASSERT_FALSE(row.make.empty());
        listed.insert(row.value);
        const auto* key = set1_key(row.value);
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(bytes(key->make_bytes()), row.make);
        EXPECT_EQ(bytes(key->break_bytes()), row.brk);
    }
    const auto mapped = mapped_scancodes();
    EXPECT_EQ(std::set<int>(mapped.begin(), mapped.end()), listed);
}

TEST(KeyTable, KeysThePcKeyboardLacksSendNothing) {
    for (int sc : {-1, 0, static_cast<int>(SDL_SCANCODE_F13), static_cast<int>(SDL_SCANCODE_MUTE),
                   static_cast<int>(SDL_SCANCODE_AC_BACK), SDL_NUM_SCANCODES - 1,
                   static_cast<int>(SDL_NUM_SCANCODES)})
        EXPECT_EQ(set1_key(sc), nullptr) << sc;
}

// The keys the game reads, spelled out: a fault in the table shows here by name.
TEST(KeyTable, GameKeys) {
    struct Case {
        SDL_Scancode sc;
        std::vector<std::uint8_t> make, brk;
    };
    const Case cases[] = {
        {SDL_SCANCODE_ESCAPE, {0x01}, {0x81}},
        {SDL_SCANCODE_D, {0x20}, {0xA0}},
        {SDL_SCANCODE_SPACE, {0x39}, {0xB9}},
        {SDL_SCANCODE_UP, {0xE0, 0x48}, {0xE0, 0xC8}},
        {SDL_SCANCODE_LEFT, {0xE0, 0x4B}, {0xE0, 0xCB}},
        {SDL_SCANCODE_RIGHT, {0xE0, 0x4D}, {0xE0, 0xCD}},
        {SDL_SCANCODE_DOWN, {0xE0, 0x50}, {0xE0, 0xD0}},
        {SDL_SCANCODE_KP_8, {0x48}, {0xC8}},
        {SDL_SCANCODE_PAUSE, {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}, {}},
    };
    for (const Case& c : cases) {
        const auto* key = set1_key(c.sc);
        ASSERT_NE(key, nullptr) << c.sc;
        EXPECT_EQ(bytes(key->make_bytes()), c.make) << c.sc;
        EXPECT_EQ(bytes(key->break_bytes()), c.brk) << c.sc;
    }
}

// The page names keys as browsers do (KeyboardEvent.code): each name leads to the key the window
// knows by its SDL scancode, one case of every kind of name.
TEST(KeyTable, BrowserCodeNamesFindTheWindowsKeys) {
    struct Case {
        const char* code;
        SDL_Scancode sc;
    };
    const Case cases[] = {
        {"Escape", SDL_SCANCODE_ESCAPE},
        {"KeyA", SDL_SCANCODE_A},
        {"KeyD", SDL_SCANCODE_D},
        {"Digit0", SDL_SCANCODE_0},
        {"Space", SDL_SCANCODE_SPACE},
        {"Enter", SDL_SCANCODE_RETURN},
        {"NumpadEnter", SDL_SCANCODE_KP_ENTER},
        {"ArrowUp", SDL_SCANCODE_UP},
        {"ArrowDown", SDL_SCANCODE_DOWN},
        {"ArrowLeft", SDL_SCANCODE_LEFT},
        {"ArrowRight", SDL_SCANCODE_RIGHT},
        {"Numpad8", SDL_SCANCODE_KP_8},
        {"NumpadDecimal", SDL_SCANCODE_KP_PERIOD},
        {"Backquote", SDL_SCANCODE_GRAVE},
        {"Quote", SDL_SCANCODE_APOSTROPHE},
        {"Backslash", SDL_SCANCODE_BACKSLASH},
        {"IntlBackslash", SDL_SCANCODE_NONUSBACKSLASH},
        {"IntlRo", SDL_SCANCODE_INTERNATIONAL1},
        {"ControlRight", SDL_SCANCODE_RCTRL},
        {"AltRight", SDL_SCANCODE_RALT},
        {"MetaLeft", SDL_SCANCODE_LGUI},
        {"ContextMenu", SDL_SCANCODE_APPLICATION},
        {"NumLock", SDL_SCANCODE_NUMLOCKCLEAR},
        {"F12", SDL_SCANCODE_F12},
        {"PrintScreen", SDL_SCANCODE_PRINTSCREEN},
        {"Pause", SDL_SCANCODE_PAUSE},
    };
    for (const Case& c : cases) EXPECT_EQ(usage_for_code(c.code), c.sc) << c.code;
    for (const char* unknown : {"", "KeyŽ", "Fn", "F13", "arrowup", "AudioVolumeUp"})
        EXPECT_EQ(usage_for_code(unknown), 0) << unknown;
}

// Every mapped key but the one browsers share a name with has a name of its own, and the name
// leads back to it.
TEST(KeyTable, EveryBrowserNameIsUniqueAndLeadsBack) {
    std::set<std::string> seen;
    int unnamed = 0;
    for (int sc : mapped_scancodes()) {
        const std::string code(code_for_usage(sc));
        if (code.empty()) {
            EXPECT_EQ(sc, SDL_SCANCODE_NONUSHASH);
            ++unnamed;
            continue;
        }
        EXPECT_TRUE(seen.insert(code).second) << code;
        EXPECT_EQ(usage_for_code(code), sc) << code;
    }
    EXPECT_EQ(unnamed, 1);
}

}  // namespace
