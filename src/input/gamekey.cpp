// SPDX-License-Identifier: MIT
#include "input/gamekey.hpp"

#include "pc/machine.hpp"

Boolean keys[128];
Byte keydown;
Byte scan;
Byte lastkey;

namespace {
pc::Machine::ExitProc ExitSaveKey = nullptr;
pc::Machine::Isr SaveInt09 = nullptr;
}  // namespace

void GameKey_Reset() {
    for (auto& k : keys) k = false;
    keydown = scan = lastkey = 0;
    ExitSaveKey = nullptr;
    SaveInt09 = nullptr;
}

// Codes from 128 up are releases: 203 frees key 75. Testing the table first keeps keydown a count
// of distinct held keys, since a held key repeats its press code.
void Keyboard_Handler() {
    auto& m = pc::M();
    scan = m.in8(0x60);
    if (scan <= 127) {
        if (!keys[scan]) ++keydown;
        keys[scan] = true;
        lastkey = scan;
    } else {
        const Byte k = static_cast<Byte>(scan - 128);
        if (keys[k]) --keydown;
        keys[k] = false;
    }
    // Ends the interrupt at the controller; without it no further keyboard interrupt would arrive.
    m.out8(0x20, 0x20);
}

void Capture_Keyboard() {
    auto& m = pc::M();
    for (auto& k : keys) k = false;
    keydown = 0;
    // Saved before the replacement, so that Release_Keyboard can restore it; a second capture
    // without a release would save this handler instead.
    SaveInt09 = m.get_int_vec(9);
    m.set_int_vec(9, Keyboard_Handler);
    ExitSaveKey = m.exit_proc();
    m.exit_proc() = Release_Keyboard;
}

void Release_Keyboard() {
    auto& m = pc::M();
    m.set_int_vec(9, SaveInt09);
    m.exit_proc() = ExitSaveKey;
}
