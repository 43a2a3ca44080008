/*
 * Merges the keys held by several sources, such as the keyboard and the controllers, into one
 * stream of set 1 key bytes. A bit mask per scancode in holders_ records who holds the key: press
 * sends the make bytes when the mask leaves zero, release the break bytes when it returns to zero.
 * pad_button_key and StickAxis turn controller input into keys and directions.
 */
#include "frontend/sdl/held_keys.hpp"

#include <SDL_gamecontroller.h>
#include <SDL_scancode.h>

#include "frontend/sdl/keymap.hpp"

namespace frontend::sdl {

void HeldKeys::press(int scancode, std::uint32_t source, std::vector<std::uint8_t>& out) {
    const Set1Key* k = set1_key(scancode);
    if (!k) return;
    std::uint32_t& h = holders_[static_cast<std::size_t>(scancode)];
    const bool was_up = h == 0;
    h |= source;
    if (was_up) out.insert(out.end(), k->make, k->make + k->make_len);
}

void HeldKeys::release(int scancode, std::uint32_t source, std::vector<std::uint8_t>& out) {
    const Set1Key* k = set1_key(scancode);
    if (!k) return;
    std::uint32_t& h = holders_[static_cast<std::size_t>(scancode)];
    // A source that does not hold the key changes nothing, so a key already up sends no second
    // break.
    if ((h & source) == 0) return;
    h &= ~source;
    if (h == 0) out.insert(out.end(), k->brk, k->brk + k->brk_len);
}

void HeldKeys::release_all(std::uint32_t sources, std::vector<std::uint8_t>& out) {
    // A key that a source outside `sources` still holds loses its bits here but sends no break.
    for (std::size_t sc = 0; sc < holders_.size(); ++sc)
        if (holders_[sc] & sources) release(static_cast<int>(sc), holders_[sc] & sources, out);
}

bool HeldKeys::held(int scancode) const {
    return scancode >= 0 && scancode < static_cast<int>(holders_.size()) &&
           holders_[static_cast<std::size_t>(scancode)] != 0;
}

int pad_button_key(int button) {
    switch (button) {
        case SDL_CONTROLLER_BUTTON_DPAD_UP:
            return SDL_SCANCODE_UP;
        case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
            return SDL_SCANCODE_DOWN;
        case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
            return SDL_SCANCODE_LEFT;
        case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
            return SDL_SCANCODE_RIGHT;
        case SDL_CONTROLLER_BUTTON_A:
            return SDL_SCANCODE_SPACE;
        case SDL_CONTROLLER_BUTTON_BACK:
            return SDL_SCANCODE_ESCAPE;
        case SDL_CONTROLLER_BUTTON_START:
            return SDL_SCANCODE_D;
        default:
            return 0;
    }
}

int StickAxis::update(int value) {
    if (dir_ == 0) {
        if (value >= kPress) dir_ = 1;
        if (value <= -kPress) dir_ = -1;
    } else if (dir_ * value < kRelease) {
        // Once pushed, the stick keeps its direction until it falls below kRelease, so small
        // wobbles send no keys. A jump from 1 to -kPress or beyond gives -1 at once, without a 0
        // between.
        dir_ = value >= kPress ? 1 : (value <= -kPress ? -1 : 0);
    }
    return dir_;
}

}  // namespace frontend::sdl
