// One frame of play in a heavy scene, from Stars.Draw to SwapPage: all 50 alien slots, 25 shots,
// 25 explosions, 5 capsules, 20 pop-ups, four scenery objects, the ship with six turrets and the
// status bar. The scene is put back before every frame, so every frame draws the same. Beside
// it, the same frame with every sprite drawn by the reference column loop, and a memset of the
// bytes the page clear writes.
#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "baseline.hpp"
#include "game/game.hpp"
#include "input/gamekey.hpp"
#include "pc/machine.hpp"
#include "replay/scripted_host.hpp"
#include "run/run.hpp"
#include "screen/pixels.hpp"
#include "video/fade.hpp"
#include "video/vgamodex.hpp"
#include "wad/png.hpp"

namespace {

// The globals a frame changes, as the scene had them (the pages go on alternating).
struct Scene {
    TShip ship;
    TAliens aliens;
    TBull bullets;
    TBonus bonus;
    TExpl explosions;
    TStars stars;
    TScenary scenery;
    TLIVE live;
    TLittleNumbers numbers;
    Integer track_x, track_y;

    void save() {
        ship = MainShip, aliens = Aliens, bullets = Bullets, bonus = Bonus;
        explosions = Explosions, stars = Stars, scenery = Scenary, live = Live;
        numbers = LittleNumbers, track_x = TrackX, track_y = TrackY;
    }
    // Every sprite a frame draws, as the scene keeps it (the capsules' pop-ups are plotted).
    std::array<TSprite*, 8> sprites() {
        return {&ship.S00,       &aliens.S00,  &bullets.S00, &bonus.S00,
                &explosions.S00, &scenery.S00, &live.S00,    &PowerUpje};
    }
    void restore() const {
        MainShip = ship, Aliens = aliens, Bullets = bullets, Bonus = bonus;
        Explosions = explosions, Stars = stars, Scenary = scenery, Live = live;
        LittleNumbers = numbers, TrackX = track_x, TrackY = track_y;
    }
};

// The game loaded in its run directory, on a headless machine, with the heavy scene set up.
class HeavyScene {
public:
    HeavyScene() : run_(host_, {DOWNFIRE_GAME_DIR, 1}) {
        VgaModeX_Init();
        ModeX(360, 240);
        LoadImages();
        FadeGetOld();
        // Drawn into page PPage, shown by the flip, as every frame after the game's first.
        PPage = 1;
        SetDrawPage(1);
        SetVisualPage(0);
        populate();
        scene_.save();
    }
    // Steps 1 to 17 of a frame of play.
    void frame() {
        scene_.restore();
        PlayFrame();
    }

    // With the sprites' caches put aside, every sprite is drawn by the reference column loop.
    void use_reference_loop(bool on) {
        auto sprites = scene_.sprites();
        if (on && kept_.empty()) {
            for (TSprite* s : sprites) kept_.push_back(std::move(s->cache));
        } else if (!on && !kept_.empty()) {
            for (std::size_t i = 0; i < sprites.size(); ++i)
                sprites[i]->cache = std::move(kept_[i]);
            kept_.clear();
        }
    }

    // The four planes after a frame on each page.
    std::vector<std::uint8_t> two_frames() {
        std::vector<std::uint8_t> out;
        for (int i = 0; i < 2; ++i) frame();
        for (int p = 0; p < 4; ++p)
            out.insert(out.end(), pc::M().vga().plane(p), pc::M().vga().plane(p) + 65536);
        return out;
    }

    // How many slots are in use after a frame: the scene must stay full.
    int active() const {
        int n = 0;
        for (int i = 1; i <= 50; ++i) n += Aliens.Exp[i].Active;
        for (int i = 1; i <= 25; ++i) n += Bullets.Bul[i].Active + Explosions.Exp[i].Active;
        for (int i = 1; i <= 5; ++i) n += Bonus.Bul[i].Active;
        for (int i = 1; i <= 20; ++i) n += LittleNumbers.Number[i].Active;
        for (int i = 1; i <= 25; ++i) n += Scenary.Bul[i].Active;
        return n;
    }
    static constexpr int kFull = 50 + 25 + 25 + 5 + 20 + 4;

private:
    static void populate() {
        MainShip.X = 166;
        MainShip.Y = 20;
        MainShip.PowerUp = 4;
        Live.NuScore = 1234567;
        // Aliens on a grid of 34-pixel steps below the ship, flying toward far waypoints.
        for (int i = 1; i <= 50; ++i) {
            TAlienRec& a = Aliens.Exp[i];
            const int kind = 1 + i % 3;
            a.Active = true;
            a.Soort = static_cast<Word>(kind);
            a.X = 4 + ((i - 1) % 10) * 34;
            a.Y = 52 + ((i - 1) / 10) * 34;
            a.XVel = 0.5;
            a.YVel = -0.5;
            a.Track = 1;
            a.Poss[1] = {static_cast<Integer>(a.X + 300), static_cast<Integer>(a.Y - 300)};
            a.Poss[2] = {0, 0};
            a.Poss[4] = {-1, 0};
            a.CannonType = static_cast<Byte>(kind);
            a.CannonX = 2;
            a.CannonY = 2;
            a.Score_ = 100;
            a.Tracking = kind == 3;
        }
        // Shots in the gaps between the aliens' columns, flying down or up.
        for (int i = 1; i <= 25; ++i) {
            TBullRec& b = Bullets.Bul[i];
            static constexpr Word kSorts[] = {5, 6, 8, 9, 10, 11};
            b.Active = true;
            b.Soort = kSorts[i % 6];
            b.X = 4 + ((i - 1) % 9) * 34 + 31;
            b.Y = 70 + ((i - 1) / 9) * 50;
            b.XVelo = 0;
            b.YVelo = i % 2 ? 3 : -2;
        }
        for (int i = 1; i <= 25; ++i)
            Explosions.Exp[i] = {static_cast<Integer>(14 * i), static_cast<Integer>(60 + 6 * i),
                                 static_cast<Word>(i % 2 ? 9 + i % 5 : 1 + i % 6), true};
        for (int i = 1; i <= 5; ++i) {
            Bonus.Create(40 + 60 * i, static_cast<Integer>(150 + 10 * i), 0, -1,
                         static_cast<Word>(1 + 4 * (i % 3)));
        }
        for (int i = 1; i <= 20; ++i)
            LittleNumbers.Create(static_cast<Integer>(16 * i), static_cast<Integer>(100 + 5 * i),
                                 30, "5000");
        for (int i = 1; i <= 4; ++i)
            Scenary.Shoot(80 * i - 60, static_cast<Integer>(40 + 40 * i), 1);
    }

    replay::ScriptedHost host_;
    downfire::Run run_;
    Scene scene_;
    std::vector<std::shared_ptr<const video::SpriteCache>> kept_;
};

void BM_PageClearMemset(benchmark::State& state) {
    std::vector<std::uint8_t> page(bench::kPageClearBytes);
    for (auto _ : state) {
        std::memset(page.data(), 0, page.size());
        benchmark::DoNotOptimize(page.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_PageClearMemset);

// The heavy scene, checked: full after a frame, and drawn the same by the cache and the
// reference loop. Null (and the state skipped) otherwise.
std::unique_ptr<HeavyScene> checked_scene(benchmark::State& state) {
    auto scene = std::make_unique<HeavyScene>();
    scene->frame();
    if (scene->active() != HeavyScene::kFull) {
        state.SkipWithError("the heavy scene lost slots in its frame");
        return nullptr;
    }
    const auto drawn = scene->two_frames();
    scene->use_reference_loop(true);
    const bool same = scene->two_frames() == drawn;
    scene->use_reference_loop(false);
    if (!same) {
        state.SkipWithError("the sprite cache and the reference loop draw different pages");
        return nullptr;
    }
    return scene;
}

// The frame alone, with the sprite cache (argument 0) or the reference loop (1): what a profile
// of the game's own frame should run (--benchmark_filter=BM_HeavyFrame/0).
void BM_HeavyFrame(benchmark::State& state) {
    auto scene = checked_scene(state);
    if (!scene) return;
    scene->use_reference_loop(state.range(0) != 0);
    for (auto _ : state) scene->frame();
}
BENCHMARK(BM_HeavyFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The figure and its baselines, once: the reference loop on the same scene (rounds taken in turn
// with the cache's) and the page clear's memset.
void BM_HeavyFrameFigures(benchmark::State& state) {
    auto scene = checked_scene(state);
    if (!scene) return;
    // DOWNFIRE_HEAVY_PNG=file.png: the scene as shown, to look at.
    if (const char* png = std::getenv("DOWNFIRE_HEAVY_PNG")) {
        std::string error;
        const pc::Screen& shown = pc::M().screen();
        std::vector<std::uint8_t> rgb;
        screen::to_rgb(shown, rgb);
        if (!wad::write_png_rgb(png, shown.picture_width(), shown.picture_height(), rgb, error))
            state.SkipWithError(error.c_str());
    }
    double frame_s = 1e9, reference_s = 1e9;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            frame_s = std::min(frame_s, bench::seconds_per_call([&scene] { scene->frame(); }));
            scene->use_reference_loop(true);
            reference_s =
                std::min(reference_s, bench::seconds_per_call([&scene] { scene->frame(); }));
            scene->use_reference_loop(false);
        }
    }
    const double memset_s = bench::memset_seconds();
    bench::report(state, "frame_us", frame_s * 1e6, memset_s * 1e6, "memset_us");
    state.counters["reference_us"] = reference_s * 1e6;
    bench::print_line("heavy-frame", frame_s * 1e6, "us", "reference-loop", reference_s * 1e6,
                      "us");
    bench::print_line("heavy-frame", frame_s * 1e6, "us", "page-clear-memset", memset_s * 1e6,
                      "us");
}
BENCHMARK(BM_HeavyFrameFigures)->Iterations(1)->Unit(benchmark::kMicrosecond);

}  // namespace
