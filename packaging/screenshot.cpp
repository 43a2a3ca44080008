// downfire_screenshot: the AppStream screenshot, a picture of a recorded game.
//
//   downfire_screenshot REPLAY LIBRARY_DIR RETRACE OUT.png
//
// Plays REPLAY headless with the sprite libraries of LIBRARY_DIR and writes the screen shown at
// retrace RETRACE as a PNG, each pixel doubled (so a 360x240 picture gives 720x480).
// Exit codes: 0 written, 1 no such screen or the file could not be written, 2 wrong arguments or
// no good replay.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "frontend/headless/headless_host.hpp"
#include "replay/format.hpp"
#include "replay/runner.hpp"
#include "wad/png.hpp"

namespace {

class ShotHost final : public replay::ReplayHost {
public:
    ShotHost(const replay::Replay& r, std::uint64_t at) : ReplayHost(r), at_(at) {}
    bool wants_screens() const override { return true; }
    void present(const pc::Screen& s) override {
        if (s.retrace != at_ || done) return;
        frontend::HeadlessHost::capture_rgb(s, rgb, w, h);
        done = true;
    }
    std::vector<std::uint8_t> rgb;
    int w = 0, h = 0;
    bool done = false;

private:
    std::uint64_t at_;
};

std::vector<std::uint8_t> doubled(const std::vector<std::uint8_t>& rgb, int w, int h) {
    std::vector<std::uint8_t> out(rgb.size() * 4);
    const auto row = static_cast<std::size_t>(w) * 3;
    for (int y = 0; y < 2 * h; ++y)
        for (int x = 0; x < 2 * w; ++x)
            for (int c = 0; c < 3; ++c)
                out[static_cast<std::size_t>(y) * row * 2 + static_cast<std::size_t>(x) * 3 + c] =
                    rgb[static_cast<std::size_t>(y / 2) * row +
                        static_cast<std::size_t>(x / 2) * 3 + c];
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: downfire_screenshot REPLAY LIBRARY_DIR RETRACE OUT.png\n");
        return 2;
    }
    std::string error;
    const auto r = replay::read_replay(argv[1], error);
    if (!r) {
        std::fprintf(stderr, "downfire_screenshot: %s\n", error.c_str());
        return 2;
    }
    ShotHost host(*r, std::stoull(argv[3]));
    replay::run_game(replay::setup_for(*r, argv[2]), host, {});
    if (!host.done) {
        std::fprintf(stderr, "downfire_screenshot: no screen at retrace %s\n", argv[3]);
        return 1;
    }
    if (!wad::write_png_rgb(argv[4], host.w * 2, host.h * 2, doubled(host.rgb, host.w, host.h),
                            error)) {
        std::fprintf(stderr, "downfire_screenshot: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
