// Which host keys and game-controller inputs hold which PC key down, and the set 1 bytes that
// go to the keyboard controller when that changes.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "pc/keyboard.hpp"

namespace frontend {

class HeldKeys {
public:
    // Who holds a key: the keyboard, or one of up to 15 game controllers, each with its buttons
    // and d-pad (digital) apart from its left stick (analog), so that both can hold an arrow.
    static constexpr std::uint32_t kKeyboard = 1;
    static constexpr int kMaxPads = 15;
    static constexpr std::uint32_t pad_source(int slot, bool analog) {
        return 1u << (1 + 2 * slot + (analog ? 1 : 0));
    }
    static constexpr std::uint32_t pad_sources(int slot) {
        return pad_source(slot, false) | pad_source(slot, true);
    }

    // The key at usage `scancode` (frontend/common/keymap.hpp) goes down for `source`: its make
    // bytes are appended to `out` if no other source held it. Keys without set 1 bytes are ignored.
    void press(int scancode, std::uint32_t source, std::vector<std::uint8_t>& out);
    // `source` lets go of the key: its break bytes are appended once no source holds it.
    void release(int scancode, std::uint32_t source, std::vector<std::uint8_t>& out);
    // Every key that any of `sources` holds is let go by them (focus loss, a controller unplugged).
    void release_all(std::uint32_t sources, std::vector<std::uint8_t>& out);
    bool held(int scancode) const;

private:
    std::array<std::uint32_t, 512> holders_{};
};

// The key bytes of one frame as the program gets them: a key pressed and released within one
// frame is held for that frame, so that the program sees it. Its release, and every byte after
// it (so that the order stays), goes to the program at the next frame. Nothing is allocated.
class FrameKeys {
public:
    static constexpr std::size_t kKept = 256;  // more kept back is dropped
    // Hands what was kept back at the last frame, then `arrived`, into `keys`, up to the release
    // of a key pressed within them.
    void deliver(std::span<const std::uint8_t> arrived, pc::KeyBytes& keys);
    bool keeps_back() const { return kept_n_ != 0; }

private:
    std::array<std::uint8_t, kKept> kept_{};
    std::size_t kept_n_ = 0;
};

// A game controller's buttons, numbered as SDL numbers them (SDL_GameControllerButton); the web
// page maps the standard Gamepad layout onto these.
enum PadButton : int {
    kPadA,  // the south button
    kPadB,
    kPadX,
    kPadY,
    kPadBack,
    kPadGuide,
    kPadStart,
    kPadLeftStick,
    kPadRightStick,
    kPadLeftShoulder,
    kPadRightShoulder,
    kPadUp,
    kPadDown,
    kPadLeft,
    kPadRight,
    kPadButtons
};

// The key (its usage) a game controller's button stands for: the d-pad the arrows, the south
// button (A) the space bar, Back the Esc key, Start the D key; 0 for the buttons that stand for
// no key.
int pad_button_key(int button);

// One axis of an analog stick as two arrow keys: beyond kPress from the centre the arrow of that
// side goes down; it comes up again inside kRelease, so a stick held near the threshold does not
// chatter.
class StickAxis {
public:
    static constexpr int kPress = 16000;
    static constexpr int kRelease = 12000;
    // Returns the direction after the new position: -1, 0 or +1.
    int update(int value);
    int direction() const { return dir_; }

private:
    int dir_ = 0;
};

}  // namespace frontend
