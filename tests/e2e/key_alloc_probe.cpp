// SPDX-License-Identifier: MIT
// The program's thread allocates nothing while it plays and keys arrive: the real window host is
// shown a graphics screen at every retrace of the emulated clock, and key events pushed into SDL
// from another thread travel through the window thread, the host's mailbox and the machine's key
// bytes to the keyboard controller's interrupt. Every operator new is counted on the program's
// thread once the first frames and keys have gone by (each path has then had its room). Runs on
// any SDL video driver that opens a window: SDL_VIDEODRIVER=dummy, or an X display (Xvfb).
// Exit 0: no allocation and every key byte in order; 1: otherwise.
#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "frontend/sdl/sdl_host.hpp"
#include "frontend/terminal/terminal_console.hpp"
#include "pc/machine.hpp"
#include "run/run.hpp"

namespace {

std::atomic<long> g_allocations{0};
thread_local bool t_counting = false;

// The bytes the keyboard interrupt took, in a room of their own (the handler allocates nothing).
std::array<std::uint8_t, 4096> g_got;
std::size_t g_n = 0;

void keyboard_isr() {
    const std::uint8_t b = pc::M().in8(0x60);
    if (g_n < g_got.size()) g_got[g_n++] = b;
    pc::M().out8(0x20, 0x20);
}

void push_key(SDL_Scancode sc, bool down) {
    SDL_Event ev{};
    ev.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    ev.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    ev.key.keysym.scancode = sc;
    ev.key.keysym.sym = SDL_GetKeyFromScancode(sc);
    SDL_PushEvent(&ev);
}

}  // namespace

// Out of line: inlined into a caller at -O3, GCC 12 takes the malloc and free inside them for a
// mismatched new and delete (-Wmismatched-new-delete).
[[gnu::noinline]] void* operator new(std::size_t n) {
    if (t_counting) g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t n) {
    return operator new(n);
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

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
    m.bios_set_mode(0x13);  // a graphics screen at every retrace, as in play

    // Space, A and the left arrow pressed and let go in turn: 8 bytes a round.
    const std::vector<std::uint8_t> round = {0x39, 0xB9, 0x1E, 0x9E, 0xE0, 0x4B, 0xE0, 0xCB};
    std::atomic<int> rounds_pushed{0};
    std::atomic<bool> done{false};
    constexpr int kWarmRounds = 3, kRounds = 40;
    std::thread typist([&] {
        for (int r = 0; r < kWarmRounds + kRounds && !done; ++r) {
            for (SDL_Scancode sc : {SDL_SCANCODE_SPACE, SDL_SCANCODE_A, SDL_SCANCODE_LEFT}) {
                push_key(sc, true);
                std::this_thread::sleep_for(std::chrono::milliseconds(8));
                push_key(sc, false);
                std::this_thread::sleep_for(std::chrono::milliseconds(8));
            }
            rounds_pushed = r + 1;
        }
    });

    // Plays retrace after retrace (each one presents the screen, takes the key bytes and runs
    // the interrupts) until every round has arrived or 20 s have passed.
    const std::size_t want = round.size() * (kWarmRounds + kRounds);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    long frames = 0, counted_frames = 0;
    std::size_t counted_from = 0;
    while (g_n < want && std::chrono::steady_clock::now() < end) {
        if (!t_counting && g_n >= round.size() * kWarmRounds && frames > 10) {
            counted_from = g_n;
            t_counting = true;
        }
        m.idle();
        ++frames;
        if (t_counting) ++counted_frames;
    }
    t_counting = false;
    done = true;
    typist.join();
    host->shutdown(m.text_screen());

    int failures = 0;
    auto check = [&failures](bool ok, const std::string& what) {
        std::printf("%s: %s\n", ok ? "ok" : "FAIL", what.c_str());
        if (!ok) ++failures;
    };
    check(g_n == want, "every key byte reached the keyboard interrupt (" + std::to_string(g_n) +
                           " of " + std::to_string(want) + ")");
    bool in_order = true;
    for (std::size_t i = 0; i < g_n; ++i)
        in_order = in_order && g_got[i] == round[i % round.size()];
    check(in_order, "in the order the keys were pressed and let go");
    check(g_n - counted_from >= round.size() * (kRounds - 1) && counted_frames > 60,
          "counted over " + std::to_string((g_n - counted_from) / round.size()) +
              " rounds of keys in " + std::to_string(counted_frames) + " frames");
    check(g_allocations == 0, "the program's thread allocated " +
                                  std::to_string(g_allocations.load()) + " times meanwhile");
    std::printf("%s\n", failures ? "FAIL" : "PASS");
    return failures ? 1 : 0;
}
