// SPDX-License-Identifier: MIT
// The game window's keys and game controllers, on the window thread: the keyboard's and each
// controller's keys held down become the key bytes of the emulated keyboard; the window's own keys
// (pause, help, fullscreen, screenshot, scaling) never reach the game.
#include <SDL.h>

#include <algorithm>

#include "frontend/common/keymap.hpp"
#include "frontend/common/line_reader.hpp"
#include "frontend/sdl/window_thread.hpp"

namespace frontend::sdl {

// The shared key table counts keys by USB HID usage and controller buttons as SDL does.
static_assert(SDL_NUM_SCANCODES <= kKeyUsages);
// A few usages checked by value: if the numbering differed, the table would still compile but give
// the wrong keys.
static_assert(SDL_SCANCODE_UP == 82 && SDL_SCANCODE_A == 4 && SDL_SCANCODE_PAUSE == 72);
constexpr bool same_button(SDL_GameControllerButton b, PadButton p) {
    return static_cast<int>(b) == static_cast<int>(p);
}
static_assert(same_button(SDL_CONTROLLER_BUTTON_A, kPadA) &&
              same_button(SDL_CONTROLLER_BUTTON_BACK, kPadBack) &&
              same_button(SDL_CONTROLLER_BUTTON_START, kPadStart) &&
              same_button(SDL_CONTROLLER_BUTTON_DPAD_UP, kPadUp) &&
              same_button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, kPadRight));

bool WindowThread::own_key(const SDL_KeyboardEvent& k) {
    const SDL_Scancode sc = k.keysym.scancode;
    const bool enter = sc == SDL_SCANCODE_RETURN || sc == SDL_SCANCODE_KP_ENTER;
    const bool first = k.repeat == 0;
    if (sc == SDL_SCANCODE_PAUSE || sc == SDL_SCANCODE_F9) {
        if (first) hold(overlay_ == Overlay::none ? Overlay::paused : Overlay::none);
    } else if (sc == SDL_SCANCODE_F1) {
        if (first) hold(overlay_ == Overlay::help ? Overlay::none : Overlay::help);
    } else if (sc == SDL_SCANCODE_ESCAPE && overlay_ == Overlay::help) {
        if (first) hold(Overlay::none);
    } else if (sc == SDL_SCANCODE_F11 || (enter && (k.keysym.mod & KMOD_ALT))) {
        if (first) fullscreen_flip_ = !fullscreen_flip_;  // done once the events are in
    } else if (sc == SDL_SCANCODE_F12) {
        if (first) screenshot();
    } else if (sc == SDL_SCANCODE_F10) {
        if (first) {
            scale_mode_ = scale_mode_ == ScaleMode::Sharp ? ScaleMode::Integer : ScaleMode::Sharp;
            settings_.scaling = scale_mode_;
            save_settings();
            redraw_ = true;
        }
    } else {
        return false;
    }
    return true;
}

void WindowThread::key_down(const SDL_KeyboardEvent& k) {
    // The window's own keys never reach the game; while it is held, no key does.
    if (own_key(k) || overlay_ != Overlay::none) return;
    const SDL_Scancode sc = k.keysym.scancode;
    if (text_input_on_) {
        std::string editing;
        line_editing_key(sc, k.repeat != 0, editing);
        typed(editing);
    }
    if (k.repeat) return;  // a held key sends its make code once
    held_.press(sc, HeldKeys::kKeyboard, key_bytes_);
}

void WindowThread::key_up(const SDL_KeyboardEvent& k) {
    held_.release(k.keysym.scancode, HeldKeys::kKeyboard, key_bytes_);
}

void WindowThread::pad_added(int device) {
    if (!SDL_IsGameController(device)) return;
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(device);
    for (const Pad& p : pads_)
        if (p.id == id) return;
    int slot = 0;
    while (slot < HeldKeys::kMaxPads &&
           std::any_of(pads_.begin(), pads_.end(), [slot](const Pad& p) { return p.slot == slot; }))
        ++slot;
    if (slot == HeldKeys::kMaxPads) return;
    SDL_GameController* gc = SDL_GameControllerOpen(device);
    if (!gc) return;
    Pad p;
    p.gc = gc;
    p.id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(gc));
    p.slot = slot;
    pads_.push_back(p);
}

void WindowThread::pad_removed(SDL_JoystickID id) {
    for (auto it = pads_.begin(); it != pads_.end(); ++it) {
        if (it->id != id) continue;
        pad_keys_.removed(held_, it->slot, key_bytes_);
        SDL_GameControllerClose(it->gc);
        pads_.erase(it);
        return;
    }
}

void WindowThread::pad_button(const SDL_ControllerButtonEvent& b, bool down) {
    if (down && overlay_ != Overlay::none) return;
    for (const Pad& p : pads_)
        if (p.id == b.which) pad_keys_.button(held_, p.slot, b.button, down, key_bytes_);
}

void WindowThread::pad_axis(const SDL_ControllerAxisEvent& a) {
    if (a.axis != SDL_CONTROLLER_AXIS_LEFTX && a.axis != SDL_CONTROLLER_AXIS_LEFTY) return;
    if (overlay_ != Overlay::none) return;
    const int axis = a.axis == SDL_CONTROLLER_AXIS_LEFTX ? 0 : 1;
    for (const Pad& p : pads_)
        if (p.id == a.which) pad_keys_.axis(held_, p.slot, axis, a.value, key_bytes_);
}

void WindowThread::close_pads() {
    for (Pad& p : pads_) SDL_GameControllerClose(p.gc);
    pads_.clear();
}

}  // namespace frontend::sdl
