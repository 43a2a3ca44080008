#include "frontend/sdl/screenshot.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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

}  // namespace frontend::sdl
