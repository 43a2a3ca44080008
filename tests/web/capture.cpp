// downfire-web-capture REPLAY RETRACE OUT.ppm: plays a recording headless with the sprite
// libraries beside this program and writes the screen shown from retrace RETRACE on as a binary
// PPM, converted by the headless frontend. The browser test compares it with the page's picture.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "frontend/headless/headless_host.hpp"
#include "replay/runner.hpp"

namespace {

class CaptureHost final : public replay::ReplayHost {
public:
    CaptureHost(const replay::Replay& r, std::uint64_t at) : ReplayHost(r), at_(at) {}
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

}  // namespace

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
    CaptureHost host(*r, std::stoull(argv[2]));
    replay::run_game(replay::setup_for(*r, replay::executable_dir()), host, {});
    if (!host.done) {
        std::fprintf(stderr, "downfire-web-capture: no screen at retrace %s\n", argv[2]);
        return 1;
    }
    std::ofstream out(argv[3], std::ios::binary);
    out << "P6\n" << host.w << ' ' << host.h << "\n255\n";
    out.write(reinterpret_cast<const char*>(host.rgb.data()),
              static_cast<std::streamsize>(host.rgb.size()));
    return out ? 0 : 1;
}
