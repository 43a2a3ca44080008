// SPDX-License-Identifier: MIT
// Screenshots: PNG files named downfire-0001.png, downfire-0002.png, ... that never replace a
// file, and that appear whole or not at all.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "frontend/sdl/picture.hpp"

namespace frontend::sdl {

// The size of a screenshot: the displayed picture at its 4:3 shape.
inline constexpr int kShotWidth = 1440, kShotHeight = 1080;

// Writes the w x h RGB picture under the first free name in `dir`. Returns the file name (without
// `dir`), or an empty string with `error` set.
std::string save_screenshot(const std::string& dir, int w, int h, std::span<const std::uint8_t> rgb,
                            std::string& error);

// Screenshots made on a thread of their own: the window's thread only hands over a copy of the
// picture, so that neither the window's events (the game's keys among them) nor its pictures ever
// wait for a PNG to be scaled, encoded and written. At most kShotsWaiting pictures wait; a
// screenshot asked for beyond that is refused at once.
class ShotWriter {
public:
    static constexpr std::size_t kShotsWaiting = 4;
    // `done` is told how each screenshot went ("saved downfire-0001.png", "no screenshot: ..."),
    // on the writer's thread.
    ShotWriter(std::string dir, std::function<void(std::string)> done);
    // Writes the pictures that wait, then ends.
    ~ShotWriter();
    ShotWriter(const ShotWriter&) = delete;
    ShotWriter& operator=(const ShotWriter&) = delete;

    // False: too many wait already; nothing was taken.
    bool take(const Picture& p);

private:
    void run();

    std::string dir_;
    std::function<void(std::string)> done_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Picture> waiting_;  // under mu_
    bool quit_ = false;            // under mu_
    std::thread thread_;
};

}  // namespace frontend::sdl
