// SPDX-License-Identifier: MIT
#include "frontend/sdl/screenshot.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <utility>
#include <vector>

#include "safefile/safe_file.hpp"
#include "wad/png.hpp"

namespace frontend::sdl {

namespace {

constexpr int kMaxShots = 9999;

std::string shot_name(int n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "downfire-%04d.png", n);
    return buf;
}

// Puts the finished `temp` in place as `target` if no file of that name exists. 1: done,
// 0: the name is taken, -1: failed (errno set).
int place(const std::string& temp, const std::string& target) {
    if (::link(temp.c_str(), target.c_str()) == 0) return 1;
    if (errno == EEXIST) return 0;
    // A file system without hard links: claim the name first, then move the file over the claim.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return errno == EEXIST ? 0 : -1;
    ::close(fd);
    if (::rename(temp.c_str(), target.c_str()) == 0) return 1;
    const int saved = errno;
    ::unlink(target.c_str());
    errno = saved;
    return -1;
}

}  // namespace

std::string save_screenshot(const std::string& dir, int w, int h, std::span<const std::uint8_t> rgb,
                            std::string& error) {
    const std::string prefix = dir.empty() ? std::string() : dir + "/";
    std::vector<std::uint8_t> png;
    if (!wad::encode_png_rgb(w, h, rgb, png, error)) return {};
    // A new file of our own naming, never one that a link planted beside the pictures leads to;
    // held (and so never taken for a stale one) until it has its name.
    const std::string shot = prefix + "downfire-shot";
    safefile::remove_stale_temps(shot);
    std::string temp;
    const int fd = safefile::make_temp(shot, temp);
    if (fd < 0) {
        error = "cannot write a screenshot in " + (dir.empty() ? std::string(".") : dir) + ": " +
                std::strerror(errno);
        return {};
    }
    ::fchmod(fd, 0644);
    const bool written = ::write(fd, png.data(), png.size()) == static_cast<ssize_t>(png.size());
    if (!written) {
        error = "cannot write " + temp + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        ::close(fd);
        return {};
    }
    std::string result;
    for (int n = 1; n <= kMaxShots; ++n) {
        const std::string name = shot_name(n);
        const int r = place(temp, prefix + name);
        if (r == 0) continue;
        if (r < 0) {
            error = "cannot write " + prefix + name + ": " + std::strerror(errno);
        } else {
            result = name;
        }
        break;
    }
    if (result.empty() && error.empty()) error = "all screenshot names are taken";
    ::unlink(temp.c_str());
    ::close(fd);
    return result;
}

ShotWriter::ShotWriter(std::string dir, std::function<void(std::string)> done)
    : dir_(std::move(dir)), done_(std::move(done)), thread_([this] { run(); }) {}

ShotWriter::~ShotWriter() {
    {
        std::lock_guard lk(mu_);
        quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

bool ShotWriter::take(const Picture& p) {
    if (p.px.empty()) return true;  // nothing shown yet: nothing to keep
    {
        std::lock_guard lk(mu_);
        if (waiting_.size() >= kShotsWaiting) return false;
        waiting_.push_back(p);
    }
    cv_.notify_all();
    return true;
}

void ShotWriter::run() {
    for (;;) {
        Picture p;
        {
            std::unique_lock lk(mu_);
            cv_.wait(lk, [this] { return quit_ || !waiting_.empty(); });
            if (waiting_.empty()) return;
            p = std::move(waiting_.front());
            waiting_.pop_front();
        }
        Scaler scaler;
        scaler.configure(p.w, p.h, kShotWidth, kShotHeight, (kShotWidth + p.w - 1) / p.w,
                         (kShotHeight + p.h - 1) / p.h, true);
        std::vector<std::uint32_t> px(static_cast<std::size_t>(kShotWidth) * kShotHeight);
        scaler.scale(p.px.data(), px.data(), kShotWidth);
        std::vector<std::uint8_t> rgb;
        screen::argb_to_rgb(px.data(), px.size(), rgb);
        std::string error;
        const std::string name = save_screenshot(dir_, kShotWidth, kShotHeight, rgb, error);
        done_(name.empty() ? "no screenshot: " + error : "saved " + name);
    }
}

}  // namespace frontend::sdl
