// downfire-web-capture REPLAY RETRACE OUT.ppm: plays a recording headless with the sprite
// libraries beside this program and writes the screen shown from retrace RETRACE on as a binary
// PPM, converted as every frontend converts it. The browser test compares it with the page's
// picture.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "replay/scripted_host.hpp"
#include "replay/session.hpp"
#include "screen/pixels.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: downfire-web-capture REPLAY RETRACE OUT.ppm\n");
        return 2;
    }
    std::string error;
    const auto r = replay::read_replay(argv[1], error);
    if (!r) {
        std::fprintf(stderr, "downfire-web-capture: %s\n", error.c_str());
        return 2;
    }
    const std::uint64_t at = std::stoull(argv[2]);
    replay::ScriptedHost host(*r);
    std::vector<std::uint8_t> rgb;
    int w = 0, h = 0;
    bool done = false;
    host.on_present = [&](const pc::Screen& s) {
        if (s.retrace != at || done) return;
        screen::to_rgb(s, rgb);
        w = s.picture_width();
        h = s.picture_height();
        done = true;
    };
    replay::run_game(replay::setup_for(*r, replay::executable_dir()), host, {});
    if (!done) {
        std::fprintf(stderr, "downfire-web-capture: no screen at retrace %s\n", argv[2]);
        return 1;
    }
    std::ofstream out(argv[3], std::ios::binary);
    out << "P6\n" << w << ' ' << h << "\n255\n";
    out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    return out ? 0 : 1;
}
