// Which host keys and game-controller inputs hold which PC key down, and the set 1 bytes that
// go to the keyboard controller when that changes.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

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
