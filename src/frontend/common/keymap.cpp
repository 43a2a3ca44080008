// SPDX-License-Identifier: MIT
#include "frontend/common/keymap.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace frontend {

namespace {

// One row of the table below. Every make code there is under 80h, so setting the top bit always
// gives a break code that differs from it. Each usage has to be unique and below kKeyUsages, since
// it becomes an array index in Table.
struct Plain {
    int usage;          // USB HID usage (keyboard page), as SDL numbers its scancodes
    const char* code;   // KeyboardEvent.code; null: browsers give the key another key's name
    std::uint8_t make;  // make code; the break code is make | 80h
    bool e0;            // an enhanced key: E0h goes before the make and the break code
};

// The keys of a 101/102/104-key keyboard that send one code (after E0h for the enhanced ones).
constexpr Plain kPlain[] = {
    {41, "Escape", 0x01, false},
    {30, "Digit1", 0x02, false},
    {31, "Digit2", 0x03, false},
    {32, "Digit3", 0x04, false},
    {33, "Digit4", 0x05, false},
    {34, "Digit5", 0x06, false},
    {35, "Digit6", 0x07, false},
    {36, "Digit7", 0x08, false},
    {37, "Digit8", 0x09, false},
    {38, "Digit9", 0x0A, false},
    {39, "Digit0", 0x0B, false},
    {45, "Minus", 0x0C, false},
    {46, "Equal", 0x0D, false},
    {42, "Backspace", 0x0E, false},
    {43, "Tab", 0x0F, false},
    {20, "KeyQ", 0x10, false},
    {26, "KeyW", 0x11, false},
    {8, "KeyE", 0x12, false},
    {21, "KeyR", 0x13, false},
    {23, "KeyT", 0x14, false},
    {28, "KeyY", 0x15, false},
    {24, "KeyU", 0x16, false},
    {12, "KeyI", 0x17, false},
    {18, "KeyO", 0x18, false},
    {19, "KeyP", 0x19, false},
    {47, "BracketLeft", 0x1A, false},
    {48, "BracketRight", 0x1B, false},
    {40, "Enter", 0x1C, false},
    {224, "ControlLeft", 0x1D, false},
    {4, "KeyA", 0x1E, false},
    {22, "KeyS", 0x1F, false},
    {7, "KeyD", 0x20, false},
    {9, "KeyF", 0x21, false},
    {10, "KeyG", 0x22, false},
    {11, "KeyH", 0x23, false},
    {13, "KeyJ", 0x24, false},
    {14, "KeyK", 0x25, false},
    {15, "KeyL", 0x26, false},
    {51, "Semicolon", 0x27, false},
    {52, "Quote", 0x28, false},
    {53, "Backquote", 0x29, false},
    {225, "ShiftLeft", 0x2A, false},
    {49, "Backslash", 0x2B, false},
    {50, nullptr, 0x2B, false},  // the ISO key in the place of the backslash
    {29, "KeyZ", 0x2C, false},
    {27, "KeyX", 0x2D, false},
    {6, "KeyC", 0x2E, false},
    {25, "KeyV", 0x2F, false},
    {5, "KeyB", 0x30, false},
    {17, "KeyN", 0x31, false},
    {16, "KeyM", 0x32, false},
    {54, "Comma", 0x33, false},
    {55, "Period", 0x34, false},
    {56, "Slash", 0x35, false},
    {229, "ShiftRight", 0x36, false},
    {85, "NumpadMultiply", 0x37, false},
    {226, "AltLeft", 0x38, false},
    {44, "Space", 0x39, false},
    {57, "CapsLock", 0x3A, false},
    {58, "F1", 0x3B, false},
    {59, "F2", 0x3C, false},
    {60, "F3", 0x3D, false},
    {61, "F4", 0x3E, false},
    {62, "F5", 0x3F, false},
    {63, "F6", 0x40, false},
    {64, "F7", 0x41, false},
    {65, "F8", 0x42, false},
    {66, "F9", 0x43, false},
    {67, "F10", 0x44, false},
    {83, "NumLock", 0x45, false},
    {71, "ScrollLock", 0x46, false},
    {95, "Numpad7", 0x47, false},
    {96, "Numpad8", 0x48, false},
    {97, "Numpad9", 0x49, false},
    {86, "NumpadSubtract", 0x4A, false},
    {92, "Numpad4", 0x4B, false},
    {93, "Numpad5", 0x4C, false},
    {94, "Numpad6", 0x4D, false},
    {87, "NumpadAdd", 0x4E, false},
    {89, "Numpad1", 0x4F, false},
    {90, "Numpad2", 0x50, false},
    {91, "Numpad3", 0x51, false},
    {98, "Numpad0", 0x52, false},
    {99, "NumpadDecimal", 0x53, false},
    {100, "IntlBackslash", 0x56, false},
    {68, "F11", 0x57, false},
    {69, "F12", 0x58, false},
    {135, "IntlRo", 0x73, false},
    {88, "NumpadEnter", 0x1C, true},
    {228, "ControlRight", 0x1D, true},
    {84, "NumpadDivide", 0x35, true},
    {230, "AltRight", 0x38, true},
    {74, "Home", 0x47, true},
    {82, "ArrowUp", 0x48, true},
    {75, "PageUp", 0x49, true},
    {80, "ArrowLeft", 0x4B, true},
    {79, "ArrowRight", 0x4D, true},
    {77, "End", 0x4F, true},
    {81, "ArrowDown", 0x50, true},
    {78, "PageDown", 0x51, true},
    {73, "Insert", 0x52, true},
    {76, "Delete", 0x53, true},
    {227, "MetaLeft", 0x5B, true},
    {231, "MetaRight", 0x5C, true},
    {101, "ContextMenu", 0x5D, true},
};

// The keys that send longer sequences.
constexpr int kPrintScreen = 70, kPause = 72;

// The key data indexed by usage, so that a lookup by usage needs no search. `has` marks the usages
// that were filled in; the others hold a zeroed Set1Key, which must not be handed out as a key.
struct Table {
    std::array<Set1Key, kKeyUsages> keys{};
    std::array<bool, kKeyUsages> has{};
    std::array<const char*, kKeyUsages> codes{};
    // The filled usages in ascending order, whatever the order of kPlain. Searches that take the
    // first match therefore prefer the lowest usage.
    std::vector<int> list;

    Table() {
        for (const Plain& p : kPlain) {
            Set1Key k{};
            if (p.e0) {
                // ArrowUp, with make code 48h, becomes E0h 48h going down and E0h C8h coming up,
                // two bytes each. The cast is needed because the OR yields an int, which braces
                // would refuse to narrow to a byte.
                k = {{0xE0, p.make}, 2, {0xE0, static_cast<std::uint8_t>(p.make | 0x80)}, 2};
            } else {
                // Escape, with make code 01h, becomes 01h going down and 81h coming up.
                k = {{p.make}, 1, {static_cast<std::uint8_t>(p.make | 0x80)}, 1};
            }
            put(p.usage, p.code, k);
        }
        // Print Screen as it comes without Shift or Ctrl: a fake left Shift around code 37h.
        put(kPrintScreen, "PrintScreen",
            {{0xE0, 0x2A, 0xE0, 0x37}, 4, {0xE0, 0xB7, 0xE0, 0xAA}, 4});
        // Pause sends its whole sequence on the way down and nothing on the way up.
        put(kPause, "Pause", {{0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}, 6, {}, 0});
        // Runs after the last put, because it collects what `has` holds by then; a key put later
        // would be missing from the list and so from every search over it.
        for (int u = 0; u < kKeyUsages; ++u)
            if (has[static_cast<std::size_t>(u)]) list.push_back(u);
    }
    // Does no range check, so `usage` must lie within 0 to kKeyUsages - 1. A second call for the
    // same usage replaces the first. Only the pointer `code` is stored, so the text has to outlive
    // the table, as string literals do.
    void put(int usage, const char* code, const Set1Key& k) {
        const auto i = static_cast<std::size_t>(usage);
        keys[i] = k;
        has[i] = true;
        codes[i] = code;
    }
};

// The table is built at the first call and is not changed afterwards. It lives until the program
// ends, so the pointers, spans and string views that the functions below return stay valid without
// a copy.
const Table& table() {
    static const Table t;
    return t;
}

}  // namespace

// Null for a usage out of range as well as for one without an entry, so callers can pass an
// unchecked number and test only the result.
const Set1Key* set1_key(int usage) {
    if (usage < 0 || usage >= kKeyUsages) return nullptr;
    const Table& t = table();
    const auto i = static_cast<std::size_t>(usage);
    return t.has[i] ? &t.keys[i] : nullptr;
}

std::span<const int> mapped_scancodes() {
    return table().list;
}

// Searches the list from the lowest usage up: "KeyD" gives 7. The comparison is exact, case
// included, and an unknown code gives 0, which is the usage of no key in the table.
int usage_for_code(std::string_view code) {
    if (code.empty()) return 0;
    const Table& t = table();
    for (int u : t.list) {
        const char* c = t.codes[static_cast<std::size_t>(u)];
        // The null test has to come first: usage 50 has no code, and a string view cannot be
        // compared with a null pointer.
        if (c && code == c) return u;
    }
    return 0;
}

// An empty result does not mean that the key has no bytes: usage 50 gives one, yet set1_key(50)
// finds the key. Usages without an entry also end up here with a null code, since `codes` starts
// zeroed.
std::string_view code_for_usage(int usage) {
    if (usage < 0 || usage >= kKeyUsages) return {};
    const char* c = table().codes[static_cast<std::size_t>(usage)];
    return c ? std::string_view(c) : std::string_view();
}

}  // namespace frontend
