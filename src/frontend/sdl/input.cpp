// The game window's keys and game controllers, on the window thread: the keyboard's and each
// controller's keys held down become the key bytes of the emulated keyboard; the window's own keys
// (fullscreen, screenshot, scaling) never reach the game.
#include <SDL.h>

#include <algorithm>

#include "frontend/common/keymap.hpp"
#include "frontend/sdl/window_thread.hpp"

namespace frontend::sdl {

// The shared key table counts keys by USB HID usage and controller buttons as SDL does.
static_assert(SDL_NUM_SCANCODES <= kKeyUsages);
static_assert(SDL_SCANCODE_UP == 82 && SDL_SCANCODE_A == 4 && SDL_SCANCODE_PAUSE == 72);
constexpr bool same_button(SDL_GameControllerButton b, PadButton p) {
    return static_cast<int>(b) == static_cast<int>(p);
}
static_assert(same_button(SDL_CONTROLLER_BUTTON_A, kPadA) &&
              same_button(SDL_CONTROLLER_BUTTON_BACK, kPadBack) &&
              same_button(SDL_CONTROLLER_BUTTON_START, kPadStart) &&
              same_button(SDL_CONTROLLER_BUTTON_DPAD_UP, kPadUp) &&
              same_button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, kPadRight));

void WindowThread::key_down(const SDL_KeyboardEvent& k) {
    const SDL_Scancode sc = k.keysym.scancode;
    const bool enter = sc == SDL_SCANCODE_RETURN || sc == SDL_SCANCODE_KP_ENTER;
    // The window's own keys never reach the game.
    if (sc == SDL_SCANCODE_F11 || (enter && (k.keysym.mod & KMOD_ALT))) {
        if (!k.repeat) fullscreen_flip_ = !fullscreen_flip_;  // done once the events are in
        return;
    }
    if (sc == SDL_SCANCODE_F12) {
        if (!k.repeat) screenshot();
        return;
    }
    if (sc == SDL_SCANCODE_F10) {
        if (!k.repeat) {
            scale_mode_ = scale_mode_ == ScaleMode::Sharp ? ScaleMode::Integer : ScaleMode::Sharp;
            redraw_ = true;
        }
        return;
    }
    if (text_input_on_) {
        if (sc == SDL_SCANCODE_BACKSPACE) typed("\b");
        if (enter && !k.repeat) typed("\r");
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
        held_.release_all(HeldKeys::pad_sources(it->slot), key_bytes_);
        SDL_GameControllerClose(it->gc);
        pads_.erase(it);
        return;
    }
}

void WindowThread::pad_button(const SDL_ControllerButtonEvent& b, bool down) {
    const int sc = pad_button_key(b.button);
    if (sc == 0) return;
    for (const Pad& p : pads_) {
        if (p.id != b.which) continue;
        const std::uint32_t source = HeldKeys::pad_source(p.slot, false);
        if (down) {
            held_.press(sc, source, key_bytes_);
        } else {
            held_.release(sc, source, key_bytes_);
        }
    }
}

void WindowThread::pad_axis(const SDL_ControllerAxisEvent& a) {
    if (a.axis != SDL_CONTROLLER_AXIS_LEFTX && a.axis != SDL_CONTROLLER_AXIS_LEFTY) return;
    for (Pad& p : pads_) {
        if (p.id != a.which) continue;
        const bool horizontal = a.axis == SDL_CONTROLLER_AXIS_LEFTX;
        StickAxis& axis = horizontal ? p.x : p.y;
        const int before = axis.direction();
        const int after = axis.update(a.value);
        if (after == before) return;
        const SDL_Scancode neg = horizontal ? SDL_SCANCODE_LEFT : SDL_SCANCODE_UP;
        const SDL_Scancode pos = horizontal ? SDL_SCANCODE_RIGHT : SDL_SCANCODE_DOWN;
        const std::uint32_t source = HeldKeys::pad_source(p.slot, true);
        if (before != 0) held_.release(before < 0 ? neg : pos, source, key_bytes_);
        if (after != 0) held_.press(after < 0 ? neg : pos, source, key_bytes_);
        return;
    }
}

void WindowThread::close_pads() {
    for (Pad& p : pads_) SDL_GameControllerClose(p.gc);
    pads_.clear();
}

}  // namespace frontend::sdl
