// SPDX-License-Identifier: MIT
// Whole-game runs flip by flip: a callback after every page flip, key bytes handed to the keyboard
// controller right after a chosen flip, and small sprite libraries of solid cells.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "game/game.hpp"
#include "support/harness.hpp"

namespace test {

// Flips made by the opening fly-in when no key cuts it short.
constexpr int kOpeningFlips = 167;
// The exit code a run is stopped with once a test has seen what it needs.
constexpr int kStopped = 42;

// Hands key bytes to the keyboard controller and lets its interrupts run at once.
inline void press_now(pc::Machine& m, std::vector<std::uint8_t> bytes) {
    m.key_bytes(bytes);
    m.deliver_interrupts();
}

// Runs the whole program (name "ANN") and calls `each` at the end of every SwapPage with the
// number of the flip, from 1. The bytes given to `keys_after(n)` reach the keyboard controller at
// the end of flip n, so the game sees them from the steps after that flip on.
class PlayRun {
public:
    explicit PlayRun(Harness& h) : h_(h) {
        h_.host.script_line("ANN");
        h_.game().observe_frames([this](pc::Machine& m, std::uint64_t) { flipped(m); });
    }
    ~PlayRun() { h_.game().observe_frames(nullptr); }
    PlayRun(const PlayRun&) = delete;
    PlayRun& operator=(const PlayRun&) = delete;

    std::function<void(int flip)> each;
    void keys_after(int flip, std::vector<std::uint8_t> bytes) {
        auto& v = keys_[flip];
        v.insert(v.end(), bytes.begin(), bytes.end());
    }
    // Ends the run at the next wait point with kStopped.
    void stop() { h_.host.request_stop(kStopped); }
    int flips() const { return flip_; }
    int run(std::string* message = nullptr) { return h_.run(message); }

private:
    void flipped(pc::Machine& m) {
        ++flip_;
        if (auto it = keys_.find(flip_); it != keys_.end()) press_now(m, it->second);
        if (each) each(flip_);
    }

    Harness& h_;
    int flip_ = 0;
    std::map<int, std::vector<std::uint8_t>> keys_;
};

// No aliens, no capsules and none of the aliens' shots (they fly upward): nothing but the ship's
// own doings.
inline void calm_sky() {
    for (auto& a : Aliens.Exp) a.Active = false;
    for (auto& b : Bonus.Bul) b.Active = false;
    for (auto& s : Bullets.Bul)
        if (s.YVelo < 0) s.Active = false;
}

// A sprite library of one set: w x h cells, every pixel of cell c in colour colours[c - 1].
inline std::vector<std::uint8_t> solid_library(int w, int h, std::vector<std::uint8_t> colours) {
    std::vector<std::uint8_t> b = {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8),
                                   static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(h >> 8),
                                   static_cast<std::uint8_t>(colours.size())};
    for (std::uint8_t c : colours) b.insert(b.end(), static_cast<std::size_t>(w * h), c);
    return b;
}

}  // namespace test
