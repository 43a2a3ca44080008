// The window's share of a frame: turning the displayed page into window pixels (through the
// DAC), beside a plain copy of the same number of output bytes, and scaling those pixels onto a
// window by the processor (the path taken where no graphics hardware draws).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "frontend/sdl/layout.hpp"
#include "frontend/sdl/picture.hpp"
#include "pc/machine.hpp"

namespace {

using namespace frontend::sdl;

constexpr int kW = 360, kH = 240;

// A page of the display: random colours everywhere (the worst case), or a page as the game
// shows it: cleared to colour 0, with 25 stars and a dozen 28x28 sprites.
struct Page {
    std::vector<std::uint8_t> planes[4];
    PageView view;
    Palette32 palette{};
    explicit Page(bool like_the_game = false) {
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
            for (int i = 0; i < 25; ++i) put(next() % kW, next() % kH, 20);
            for (int i = 0; i < 12; ++i) {
                const std::uint32_t x0 = next() % (kW - 28), y0 = next() % (kH - 28);
                for (std::uint32_t y = 0; y < 28; ++y)
                    for (std::uint32_t x = 0; x < 28; ++x)
                        if ((x + y) % 3) put(x0 + x, y0 + y, static_cast<std::uint8_t>(32 + x));
            }
        }
        for (int i = 0; i < 4; ++i) view.planes[i] = planes[i].data();
        view.start = 21600;
        view.width = kW;
        view.height = kH;
        view.row_pitch = 90;
        palette_from_dac(pc::default_palette(), palette);
    }
};

// One displayed 360x240 page through the DAC into 32-bit window pixels; argument 1: a page as
// the game shows it, 0: random colours.
void BM_ConvertPage(benchmark::State& state) {
    Page page(state.range(0) != 0);
    std::vector<std::uint32_t> out(kW * kH);
    for (auto _ : state) {
        palette_from_dac(pc::default_palette(), page.palette);
        convert_page(page.view, page.palette, out.data());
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
    convert_page(page.view, page.palette, src.data());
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

}  // namespace

BENCHMARK_MAIN();
