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

#include "replay/format.hpp"
#include "replay/scripted_host.hpp"
#include "replay/session.hpp"
#include "screen/pixels.hpp"
#include "wad/png.hpp"

namespace {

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
    const std::uint64_t at = std::stoull(argv[3]);
    replay::ScriptedHost host(*r);
    std::vector<std::uint8_t> rgb;
    int w = 0, h = 0;
    host.on_present = [&](const pc::Screen& s) {
        if (s.retrace != at || !rgb.empty()) return;
        screen::to_rgb(s, rgb);
        w = s.picture_width();
        h = s.picture_height();
    };
    replay::run_game(replay::setup_for(*r, argv[2]), host, {});
    if (rgb.empty()) {
        std::fprintf(stderr, "downfire_screenshot: no screen at retrace %s\n", argv[3]);
        return 1;
    }
    if (!wad::write_png_rgb(argv[4], w * 2, h * 2, doubled(rgb, w, h), error)) {
        std::fprintf(stderr, "downfire_screenshot: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
