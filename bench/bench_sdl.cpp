// The window's share of a frame: building the screen it is handed from the planes, turning that
// screen into window pixels (through the DAC's colours), beside a plain copy of the same number
// of output bytes, and scaling those pixels onto a
// window by the processor (the path taken where no graphics hardware draws). page-to-window:
// a frame of play all the way into a 960x720 window's pixels as the window does it (the page's
// indices, only the changed pixels converted and scaled), beside a copy of the window's bytes
// and beside the same done with whole frames of pixels.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "baseline.hpp"
#include "frontend/common/layout.hpp"
#include "frontend/sdl/picture.hpp"
#include "pc/machine.hpp"
#include "screen/pixels.hpp"
#include "support/null_host.hpp"

namespace {

using namespace frontend;
using namespace frontend::sdl;

constexpr int kW = 360, kH = 240;

// A page of the display: random colours everywhere (the worst case), or a page as the game
// shows it: cleared to colour 0, with 25 stars and a dozen 28x28 sprites.
struct Page {
    std::vector<std::uint8_t> planes[4];
    pc::Screen screen;  // the page as the display hands it over
    // `shift` moves the stars down and the sprites right by that many pixels (the next frame).
    explicit Page(bool like_the_game = false, std::uint32_t shift = 0) {
        std::uint32_t seed = 12345;
        auto next = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return seed >> 8;
        };
        for (auto& p : planes) {
            p.assign(65536, 0);
            if (!like_the_game)
                for (auto& b : p) b = static_cast<std::uint8_t>(next());
        }
        if (like_the_game) {
            auto put = [this](std::uint32_t x, std::uint32_t y, std::uint8_t c) {
                planes[x % 4][21600 + y * 90 + x / 4] = c;
            };
            for (int i = 0; i < 25; ++i) {
                const std::uint32_t x = next() % kW, y = next() % kH;
                put(x, (y + shift) % kH, 20);
            }
            for (int i = 0; i < 12; ++i) {
                const std::uint32_t x0 = next() % (kW - 32) + shift, y0 = next() % (kH - 28);
                for (std::uint32_t y = 0; y < 28; ++y)
                    for (std::uint32_t x = 0; x < 28; ++x)
                        if ((x + y) % 3) put(x0 + x, y0 + y, static_cast<std::uint8_t>(32 + x));
            }
        }
        screen.kind = pc::Screen::Kind::Graphics;
        screen.width = kW;
        screen.height = kH;
        screen.pixels.resize(kW * kH);
        for (std::uint32_t y = 0; y < kH; ++y)
            for (std::uint32_t x = 0; x < kW; ++x)
                screen.pixels[y * kW + x] = planes[x % 4][21600 + y * 90 + x / 4];
        const auto& dac = pc::default_palette();
        for (std::size_t i = 0; i < dac.size(); ++i) screen.colours[i] = pc::dac6_to_8(dac[i]);
    }
};

// What the emulated display does at each retrace for a host that wants screens: the 360x240
// page at the latched start address gathered from the four planes into a Screen, with the DAC's
// colours.
void BM_BuildScreen(benchmark::State& state) {
    test::NullHost host;
    pc::Machine m(host);
    m.bios_set_mode(0x13);
    m.out16(0x3C4, 0x0604);  // unchained
    m.out16(0x3D4, 0x0014);
    m.out16(0x3D4, 0xE317);
    m.out16(0x3D4, 0x2C11);
    m.out8(0x3C2, 0xE7);
    for (auto [r, v] : {std::pair{0x00, 0x6B},
                        {0x01, 0x59},
                        {0x13, 0x2D},
                        {0x06, 0x0D},
                        {0x07, 0x3E},
                        {0x10, 0xEA},
                        {0x11, 0xAC},
                        {0x12, 0xDF}})
        m.out16(0x3D4, static_cast<std::uint16_t>(v << 8 | r));
    pc::Screen s;
    for (auto _ : state) {
        m.vga().build_graphics(s);
        benchmark::DoNotOptimize(s.pixels.data());
        benchmark::ClobberMemory();
    }
    if (s.width != kW || s.height != kH) state.SkipWithError("not the 360x240 mode");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kW * kH);
}
BENCHMARK(BM_BuildScreen);

// One 360x240 screen through its colours into 32-bit window pixels; argument 1: a page as
// the game shows it, 0: random colours.
void BM_ConvertPage(benchmark::State& state) {
    Page page(state.range(0) != 0);
    std::vector<std::uint32_t> out(kW * kH);
    for (auto _ : state) {
        screen::to_argb(page.screen, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kW * kH * 4);
}
BENCHMARK(BM_ConvertPage)->Arg(0)->Arg(1);

// The yardstick: copying as many bytes as the conversion writes.
void BM_CopyOutputBytes(benchmark::State& state) {
    std::vector<std::uint32_t> in(kW * kH, 0x12345678), out(kW * kH);
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), out.size() * 4);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kW * kH * 4);
}
BENCHMARK(BM_CopyOutputBytes);

// A whole converted page scaled by the processor onto a window of the given size, every row
// (the worst case: a picture that changed everywhere).
void BM_ScaleToWindow(benchmark::State& state) {
    const int ww = static_cast<int>(state.range(0)), wh = static_cast<int>(state.range(1));
    const ScaleMode mode = state.range(2) ? ScaleMode::Integer : ScaleMode::Sharp;
    Page page;
    std::vector<std::uint32_t> src(kW * kH);
    screen::to_argb(page.screen, src.data());
    const Layout l = layout_picture(ww, wh, kW, kH, mode);
    Scaler scaler;
    scaler.configure(kW, kH, l.dst.w, l.dst.h, l.prescale_x, l.prescale_y, l.linear);
    std::vector<std::uint32_t> out(static_cast<std::size_t>(l.dst.w) * l.dst.h);
    for (auto _ : state) {
        scaler.scale(src.data(), out.data(), l.dst.w);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * l.dst.w * l.dst.h * 4);
}
BENCHMARK(BM_ScaleToWindow)
    ->Args({960, 720, 0})
    ->Args({1920, 1080, 0})
    ->Args({960, 720, 1})
    ->Args({1920, 1080, 1});

// Two frames of play in turn, each into a 960x720 window's pixels.
void BM_PageToWindow(benchmark::State& state) {
    const Page pages[2] = {Page(true, 0), Page(true, 1)};
    const Layout l = layout_picture(960, 720, kW, kH, ScaleMode::Sharp);
    Scaler scaler;
    scaler.configure(kW, kH, l.dst.w, l.dst.h, l.prescale_x, l.prescale_y, l.linear);
    const std::size_t out_n = static_cast<std::size_t>(l.dst.w) * l.dst.h;
    std::vector<std::uint32_t> window(out_n), copy_from(out_n, 0x12345678), copy_to(out_n);
    std::vector<Rect> rects;
    int turn = 0;

    // As the window does it: the page's indices handed over, then only what changed.
    Frame frames[2];
    Picture picture;
    Changes dirty;
    bool all = true;
    auto indices = [&] {
        const Page& page = pages[turn & 1];
        Frame& now = frames[turn & 1];
        now.resize(kW, kH, true);
        screen::palette(page.screen, now.palette);
        std::copy(page.screen.pixels.begin(), page.screen.pixels.end(), now.idx.begin());
        update_picture(&frames[(turn + 1) & 1], now, picture, dirty, all);
        scaler.scale(picture.px.data(), window.data(), l.dst.w, all ? nullptr : &dirty, &rects);
        dirty.clear();
        all = false;
        ++turn;
        benchmark::DoNotOptimize(window.data());
        benchmark::ClobberMemory();
    };
    // Whole frames of pixels, compared in pixels.
    Frame px[2];
    Picture whole_picture;
    Changes changed;
    bool whole_all = true;
    auto whole = [&] {
        const Page& page = pages[turn & 1];
        Frame& now = px[turn & 1];
        now.resize(kW, kH, false);
        screen::to_argb(page.screen, now.px.data());
        update_picture(&px[(turn + 1) & 1], now, whole_picture, changed, whole_all);
        scaler.scale(whole_picture.px.data(), window.data(), l.dst.w,
                     whole_all ? nullptr : &changed, &rects);
        changed.clear();
        whole_all = false;
        ++turn;
        benchmark::DoNotOptimize(window.data());
        benchmark::ClobberMemory();
    };
    auto copy = [&] {
        std::memcpy(copy_to.data(), copy_from.data(), out_n * 4);
        benchmark::DoNotOptimize(copy_to.data());
        benchmark::ClobberMemory();
    };
    for (auto _ : state) {
        indices();
        indices();  // both frames once, so that the figures below start from a shown picture
        const double figure = bench::seconds_per_call(indices);
        const double base = bench::seconds_per_call(copy);
        whole();
        whole();
        const double before = bench::seconds_per_call(whole);
        bench::report(state, "page_to_window_us", figure * 1e6, base * 1e6, "copy_us");
        bench::print_line("page-to-window", figure * 1e6, "us", "copy-output-bytes", base * 1e6,
                          "us");
        bench::print_line("page-to-window", figure * 1e6, "us", "whole-frames", before * 1e6, "us");
    }
}
BENCHMARK(BM_PageToWindow)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
