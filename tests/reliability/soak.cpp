// downfire_soak: whole games headless, one after another, with random keys, until the given
// number of frames has been played. Fire and the arrows are held down and let go in runs of
// random length (with typematic repeats and the grey arrows' E0h prefix now and then); Esc is
// pressed in play only near the end. At every frame it checks that
//   - no pool uses slot 0, outside its slots, no position or speed
//     is other than a finite number and no string is longer than its room (every pool and field
//     as the program's state walk visits them),
//   - no write leaves the draw page: the page on show is never written while it is shown, and
//     the video memory beyond the two pages is never written at all,
//   - nothing is allocated after loading (the program's heap and the C++ heap) until the
//     high-score screen,
//   - the keyboard handler's count of keys held matches its table.
// After every game: exit code 0, the exit chain run, a whole high-score file and no temporary
// file beside it.
//
//   downfire_soak [--frames N] [--seed S] [--quiet]
// Exit code 0 when every check held, 1 otherwise (2 for bad arguments).
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "game/game.hpp"
#include "game/state_walk.hpp"
#include "input/gamekey.hpp"
#include "pc/machine.hpp"
#include "replay/scripted_host.hpp"
#include "run/run.hpp"
#include "run/scratch_dir.hpp"
#include "video/vgamodex.hpp"

// ---- every C++ allocation is counted while `g_counting` is on
namespace {
std::uint64_t g_news = 0;
bool g_counting = true;
}  // namespace

// Kept out of line, so that a memory checker can put its own in their place.
[[gnu::noinline]] void* operator new(std::size_t n) {
    if (g_counting) ++g_news;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t n) {
    if (g_counting) ++g_news;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

namespace fs = std::filesystem;

// Our own generator for the keys, apart from the game's.
struct SplitMix {
    std::uint64_t s;
    std::uint64_t next() {
        std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
};

constexpr std::uint8_t kEsc = 0x01, kSpace = 0x39, kUp = 0x48, kLeft = 0x4B, kRight = 0x4D,
                       kDown = 0x50;
constexpr std::uint8_t kHeld[] = {kSpace, kUp, kLeft, kRight, kDown};

struct Failure {
    std::uint64_t frame;
    std::string what;
};

struct Soak {
    std::uint64_t frames_wanted = 1'000'000;
    std::uint64_t frames = 0;  // flips in play, all games together
    std::uint64_t retraces = 0;
    std::uint64_t games = 0;
    std::uint64_t seed = 1;
    bool quiet = false;
    std::vector<Failure> failures;
    SplitMix rng{1};

    // The game under way.
    pc::Machine* m = nullptr;
    bool loaded = false;
    std::uint64_t heap_at_load = 0, news_at_load = 0;
    std::array<int, 5> run_left{};
    std::array<bool, 5> down{};
    bool esc_sent = false;
    int end_retraces = 0;
    std::uint16_t shown_start = 0xFFFF;
    std::vector<std::uint8_t> shown_copy;  // the page on show, all four planes
    std::vector<std::uint8_t> beyond;      // what lies beyond the two pages, all four planes
    // The pools, named as the state walk names them, and the most slots in use at once in each.
    static constexpr const char* kPools[6] = {"shots",   "aliens",   "explosions",
                                              "scenery", "capsules", "pop-ups"};
    std::array<int, 6> most{};

    void fail(const std::string& what) {
        g_counting = false;  // the report's own strings are not the program's
        if (failures.size() < 50) failures.push_back({frames, what});
        g_counting = true;
    }

    // Key bytes arrive without an allocation: the keyboard controller's buffer is fixed.
    void send(std::initializer_list<std::uint8_t> bytes) {
        m->key_bytes(std::span<const std::uint8_t>(bytes.begin(), bytes.size()));
    }

    std::size_t page_bytes() const { return MaxSize; }

    void copy_page(std::uint16_t start, std::vector<std::uint8_t>& out) {
        out.resize(4 * page_bytes());
        for (int p = 0; p < 4; ++p) {
            if (start + page_bytes() <= 65536) {
                std::memcpy(out.data() + p * page_bytes(), m->vga().plane(p) + start, page_bytes());
                continue;
            }
            for (std::size_t i = 0; i < page_bytes(); ++i)
                out[p * page_bytes() + i] = m->vga().plane(p)[(start + i) & 0xFFFF];
        }
    }

    bool same_page(std::uint16_t start, const std::vector<std::uint8_t>& copy) {
        for (int p = 0; p < 4; ++p) {
            const std::uint8_t* pl = m->vga().plane(p);
            if (start + page_bytes() <= 65536) {
                if (std::memcmp(pl + start, copy.data() + p * page_bytes(), page_bytes()) != 0)
                    return false;
                continue;
            }
            for (std::size_t i = 0; i < page_bytes(); ++i)
                if (pl[(start + i) & 0xFFFF] != copy[p * page_bytes() + i]) return false;
        }
        return true;
    }

    std::size_t beyond_at() const { return 2 * page_bytes(); }

    void mark_beyond() {
        const std::size_t n = 65536 - beyond_at();
        beyond.resize(4 * n);
        for (int p = 0; p < 4; ++p)
            for (std::size_t i = 0; i < n; ++i) {
                const auto v = static_cast<std::uint8_t>(0xA5 ^ (i * 7 + p));
                m->vga().plane_mut(p)[beyond_at() + i] = v;
                beyond[p * n + i] = v;
            }
    }

    bool beyond_intact() {
        const std::size_t n = 65536 - beyond_at();
        for (int p = 0; p < 4; ++p)
            if (std::memcmp(m->vga().plane(p) + beyond_at(), beyond.data() + p * n, n) != 0)
                return false;
        return true;
    }

    // The pools and the fields of the state, as the program's state walk visits them.
    struct StateCheck : StateVisitor {
        Soak& soak;
        explicit StateCheck(Soak& s) : soak(s) {}
        template <typename T>
        void field(const T& x) {
            if constexpr (std::is_floating_point_v<T>) {
                if (!std::isfinite(x)) soak.fail("a position or speed is not a finite number");
            }
        }
        template <int N>
        void field(const ShortString<N>& s) {
            if (s.len > N) soak.fail("a string is longer than its room");
        }
        template <typename Rec, std::size_t N>
        void pool(const char* name, Rec (&slots)[N]) {
            if (slots[0].Active)
                soak.fail(std::string(name) + ": slot 0, outside the pool, is in use");
            int used = 0;
            for (std::size_t i = 1; i < N; ++i) used += slots[i].Active ? 1 : 0;
            for (std::size_t k = 0; k < std::size(kPools); ++k)
                if (std::strcmp(name, kPools[k]) == 0 && used > soak.most[k]) soak.most[k] = used;
        }
    };

    void check_frame() {
        StateCheck check(*this);
        WalkState(check);
        for (int i = 1; i <= 50; ++i) {
            const TAlienRec& a = Aliens.Exp[i];
            if (a.Active && (a.Track < 1 || a.Track > 25))
                fail("alien " + std::to_string(i) + " follows waypoint " + std::to_string(a.Track));
        }
        int held = 0;
        for (bool k : keys) held += k ? 1 : 0;
        if (held != keydown)
            fail("keydown " + std::to_string(keydown) + " for " + std::to_string(held) +
                 " keys held");
        if (!beyond_intact()) {
            fail("a write landed beyond the two pages");
            mark_beyond();
        }
        const bool playing = DeadCount < 102;
        if (playing && m->runtime().heap_allocations() != heap_at_load)
            fail("the program's heap was used after loading");
        if (playing && g_news != news_at_load) {
            fail("the C++ heap was used after loading");
            news_at_load = g_news;
        }
    }

    void random_keys() {
        for (std::size_t k = 0; k < 5; ++k) {
            if (--run_left[k] > 0) {
                // A held key repeats at the typematic rate now and then.
                if (down[k] && rng.below(12) == 0) send({kHeld[k]});
                continue;
            }
            down[k] = !down[k];
            run_left[k] = 1 + rng.below(down[k] ? 90 : 40);
            const auto byte = static_cast<std::uint8_t>(kHeld[k] | (down[k] ? 0 : 0x80));
            if (k > 0 && rng.below(3) == 0) {
                send({0xE0, byte});  // the grey arrows
            } else {
                send({byte});
            }
        }
    }

    // At the end of every SwapPage.
    void on_flip() {
        // The page just latched is the one on show until the next flip.
        shown_start = m->vga().latched_start();
        copy_page(shown_start, shown_copy);
        if (!loaded) {
            // Loading is over at the first flip: from here on nothing is allocated.
            loaded = true;
            mark_beyond();
            heap_at_load = m->runtime().heap_allocations();
            news_at_load = g_news;
        }
        if (DeadCount >= 102) return;  // the table's own two flips
        ++frames;
        check_frame();
        const bool near_end = frames + 600 >= frames_wanted;
        if (near_end && !esc_sent && Live.Over > 0) {
            send({kEsc});
            esc_sent = true;
        } else {
            random_keys();
        }
    }

    // At every retrace.
    void on_retrace() {
        ++retraces;
        if (!loaded) return;
        // A new page is about to be shown: the one shown until now must be as it was at its
        // flip, since drawing goes to the other page.
        if (m->vga().latched_start() != shown_start && shown_start != 0xFFFF) {
            if (!same_page(shown_start, shown_copy)) fail("the page on show was written");
            shown_start = 0xFFFF;
        }
        if (DeadCount >= 102) {
            // The game is over: let go of every key, then leave the table with Esc.
            ++end_retraces;
            if (end_retraces == 1) {
                for (std::size_t k = 0; k < 5; ++k)
                    if (down[k]) send({static_cast<std::uint8_t>(kHeld[k] | 0x80)});
                down = {};
                send({static_cast<std::uint8_t>(kEsc | 0x80)});
            }
            if (end_retraces == 40) send({kEsc});
        }
    }

    static inline Soak* current = nullptr;

    bool play_one(const fs::path& dir) {
        replay::ScriptedHost host;
        downfire::Run run(host, {dir, seed * 1000003ull + games});
        pc::Machine& machine = run.machine();
        m = &machine;
        loaded = false;
        esc_sent = false;
        end_retraces = 0;
        shown_start = 0xFFFF;
        for (std::size_t k = 0; k < 5; ++k) {
            down[k] = false;
            run_left[k] = 1 + rng.below(30);
        }
        host.script_line("SOAK " + std::to_string(games));
        // A game that neither ends nor moves on is stopped and counted as a failure.
        host.set_retrace_limit(3 * (frames_wanted - frames) + 100'000, 99);
        host.on_retrace = [](std::uint64_t) { current->on_retrace(); };
        run.observe_frames([](pc::Machine&, std::uint64_t) { current->on_flip(); });
        const std::uint64_t before = frames;
        const int code = run.run();
        const std::string& message = run.message();
        ++games;
        if (code != 0)
            fail("game " + std::to_string(games) + " ended with " + std::to_string(code) + " " +
                 message);
        if (machine.exit_proc() != nullptr || machine.get_int_vec(9) != nullptr)
            fail("the exit chain did not run to its end");
        std::error_code ec;
        const auto size = fs::file_size(dir / "HIGHSCOR.E", ec);
        if (ec || (size != 420 && size != 455)) fail("the high-score file is not whole");
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().rfind("HIGHSCOR.E.", 0) == 0)
                fail("a temporary file was left: " + e.path().filename().string());
        m = nullptr;
        return frames > before;
    }
};

}  // namespace

int main(int argc, char** argv) {
    Soak soak;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--frames" && i + 1 < argc) {
            soak.frames_wanted = std::strtoull(argv[++i], nullptr, 10);
        } else if (a == "--seed" && i + 1 < argc) {
            soak.seed = std::strtoull(argv[++i], nullptr, 10);
        } else if (a == "--quiet") {
            soak.quiet = true;
        } else {
            std::fprintf(stderr, "usage: downfire_soak [--frames N] [--seed S] [--quiet]\n");
            return 2;
        }
    }
    soak.rng.s = soak.seed;
    Soak::current = &soak;

    const downfire::ScratchDir scratch(DOWNFIRE_GAME_DIR);
    const fs::path dir = scratch.path();

    while (soak.frames < soak.frames_wanted && soak.failures.size() < 50) {
        if (!soak.play_one(dir)) {
            soak.fail("a game played no frame");
            break;
        }
        if (!soak.quiet && soak.games % 100 == 0)
            std::fprintf(stderr, "soak: %llu games, %llu frames\n",
                         static_cast<unsigned long long>(soak.games),
                         static_cast<unsigned long long>(soak.frames));
    }

    std::printf("soak: %llu frames in play (%llu retraces) in %llu games, seed %llu\n",
                static_cast<unsigned long long>(soak.frames),
                static_cast<unsigned long long>(soak.retraces),
                static_cast<unsigned long long>(soak.games),
                static_cast<unsigned long long>(soak.seed));
    std::printf(
        "soak: most slots in use: shots %d/25, aliens %d/50, explosions %d/25, "
        "scenery %d/25, capsules %d/5, pop-ups %d/20\n",
        soak.most[0], soak.most[1], soak.most[2], soak.most[3], soak.most[4], soak.most[5]);
    for (const Failure& f : soak.failures)
        std::printf("soak: FAILED at frame %llu: %s\n", static_cast<unsigned long long>(f.frame),
                    f.what.c_str());
    if (!soak.failures.empty()) return 1;
    std::printf("soak: every check held\n");
    return 0;
}
