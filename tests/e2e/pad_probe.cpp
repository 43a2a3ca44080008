// SPDX-License-Identifier: MIT
// The game controller through the real window host: a virtual controller (SDL's own) is plugged
// in, its buttons and stick are moved, and it is unplugged while a button is held; the key bytes
// that reach the emulated keyboard controller are checked. Needs a display (run by
// window_e2e.py --case gamepad under Xvfb). Exit 0: all held; 1: a check failed; 77: SDL has no
// virtual controllers.
#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "frontend/sdl/sdl_host.hpp"
#include "frontend/terminal/terminal_console.hpp"
#include "pc/machine.hpp"
#include "run/run.hpp"

namespace {

std::vector<std::uint8_t> g_got;

void keyboard_isr() {
    g_got.push_back(pc::M().in8(0x60));
    pc::M().out8(0x20, 0x20);
}

int g_failures = 0;

// Hands the host's key bytes to the keyboard controller until `want` has arrived or a second
// has passed; then checks them.
void expect(pc::Host& host, pc::Machine& m, const std::vector<std::uint8_t>& want,
            const char* what) {
    g_got.clear();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    pc::KeyBytes keys;
    auto poll = [&] {
        keys.clear();
        host.poll_input(keys);
        m.key_bytes(keys.bytes());
        m.deliver_interrupts();
    };
    while (std::chrono::steady_clock::now() < end) {
        poll();
        if (g_got.size() >= want.size() && !want.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (want.empty()) poll();  // nothing may come: wait the whole time
    std::string got_text, want_text;
    for (auto b : g_got) got_text += " " + std::to_string(b);
    for (auto b : want) want_text += " " + std::to_string(b);
    const bool ok = g_got == want;
    std::printf("%s: %s (got%s, want%s)\n", ok ? "ok" : "FAIL", what, got_text.c_str(),
                want_text.c_str());
    if (!ok) ++g_failures;
}

}  // namespace

int main() {
    const int null_fd = ::open("/dev/null", O_RDWR);
    frontend::TerminalConsole console(null_fd, null_fd);  // no terminal: the window opens at once
    std::string error;
    std::unique_ptr<pc::Host> host = frontend::make_sdl_host(console, error);
    if (!host) {
        std::printf("FAIL: %s\n", error.c_str());
        return 1;
    }
    downfire::Run run(*host);
    pc::Machine& m = run.machine();
    m.set_int_vec(9, keyboard_isr);

    const int device = SDL_JoystickAttachVirtual(
        SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX, SDL_CONTROLLER_BUTTON_MAX, 0);
    if (device < 0) {
        std::printf("SKIP: no virtual game controller (%s)\n", SDL_GetError());
        host->shutdown(m.text_screen());
        return 77;
    }
    SDL_Joystick* pad = SDL_JoystickOpen(device);
    if (!pad) {
        std::printf("FAIL: cannot open the virtual controller (%s)\n", SDL_GetError());
        host->shutdown(m.text_screen());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the host opens it
    auto button = [pad](int b, bool down) { SDL_JoystickSetVirtualButton(pad, b, down ? 1 : 0); };
    auto axis = [pad](int a, int v) { SDL_JoystickSetVirtualAxis(pad, a, static_cast<Sint16>(v)); };

    button(SDL_CONTROLLER_BUTTON_A, true);
    expect(*host, m, {0x39}, "south button: space down");
    button(SDL_CONTROLLER_BUTTON_A, false);
    expect(*host, m, {0xB9}, "south button: space up");
    button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
    expect(*host, m, {0xE0, 0x4B}, "d-pad left: left arrow down");
    axis(SDL_CONTROLLER_AXIS_LEFTX, -30000);
    expect(*host, m, {}, "stick left while the d-pad holds it: nothing more");
    button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, false);
    expect(*host, m, {}, "d-pad let go, the stick still holds left: nothing");
    axis(SDL_CONTROLLER_AXIS_LEFTX, 0);
    expect(*host, m, {0xE0, 0xCB}, "stick back: left arrow up");
    axis(SDL_CONTROLLER_AXIS_LEFTY, 30000);
    expect(*host, m, {0xE0, 0x50}, "stick down: down arrow down");
    axis(SDL_CONTROLLER_AXIS_LEFTY, 0);
    expect(*host, m, {0xE0, 0xD0}, "stick back: down arrow up");
    button(SDL_CONTROLLER_BUTTON_BACK, true);
    expect(*host, m, {0x01}, "Back: Esc down");
    button(SDL_CONTROLLER_BUTTON_BACK, false);
    expect(*host, m, {0x81}, "Back: Esc up");
    button(SDL_CONTROLLER_BUTTON_START, true);
    expect(*host, m, {0x20}, "Start: D down");
    SDL_JoystickClose(pad);
    SDL_JoystickDetachVirtual(device);
    expect(*host, m, {0xA0}, "unplugged while Start is held: D up");

    host->shutdown(m.text_screen());
    std::printf("%s\n", g_failures ? "FAIL" : "PASS");
    return g_failures ? 1 : 0;
}
