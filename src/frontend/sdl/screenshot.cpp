#include "frontend/sdl/screenshot.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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
    const std::string temp = prefix + ".downfire-shot-" + std::to_string(::getpid()) + ".tmp";
    if (!wad::write_png_rgb(temp, w, h, rgb, error)) {
        ::unlink(temp.c_str());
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
    return result;
}

}  // namespace frontend::sdl
