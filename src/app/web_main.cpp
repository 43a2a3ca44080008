// The WebAssembly module's entry and the calls the page makes into it. The page puts the sprite
// libraries into /game (and the kept HIGHSCOR.E, when there is one), then starts a game or the
// playback of a replay file at /replay/play.dfr. A game leaves its recording at /replay/last.dfr,
// in the format downfire-replay reads; the high-score table is written in /game as the program
// writes it, and the page keeps it from there.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "frontend/common/layout.hpp"
#include "frontend/web/web_host.hpp"
#include "game/game.hpp"
#include "replay/format.hpp"
#include "replay/link.hpp"
#include "replay/live_host.hpp"
#include "replay/session.hpp"
#include "run/scratch_dir.hpp"
#include "safefile/safe_file.hpp"

extern "C" {
// The page's side (web/library_downfire.js).
void web_present(const std::uint8_t* rgba, int w, int h, std::uint32_t retrace, int top,
                 int bottom);
void web_next_frame();
void web_ended(int code, const char* message);
void web_file_lock(const char* path, int held);
int web_file_locked();
}

namespace {

constexpr const char* kGameDir = "/game";
constexpr const char* kTable = "/game/HIGHSCOR.E";
constexpr const char* kLastReplay = "/replay/last.dfr";
constexpr const char* kPlayReplay = "/replay/play.dfr";

struct ModulePage final : frontend::web::Page {
    void present(const std::uint8_t* rgba, int w, int h, std::uint64_t retrace, int top,
                 int bottom) override {
        web_present(rgba, w, h, static_cast<std::uint32_t>(retrace), top, bottom);
    }
    void next_frame() override { web_next_frame(); }
    void file_lock(const std::string& path, bool held) override {
        web_file_lock(path.c_str(), held ? 1 : 0);
        asked = held;
    }
    // The table as the lock found it: what the game's entry went into, so it is the table the
    // recording starts from.
    bool file_locked() override {
        if (web_file_locked() == 0) return false;
        if (asked) table_at_lock = downfire::read_whole(kTable);
        asked = false;
        return true;
    }
    bool asked = false;
    std::optional<std::optional<std::vector<std::uint8_t>>> table_at_lock;
};

ModulePage g_page;
frontend::web::WebHost* g_host = nullptr;

// A game in /game, recorded as downfire-replay records one.
int play(frontend::web::WebHost& web, std::uint64_t seed, std::string& message) {
    replay::GameSetup setup;
    setup.library_dir = kGameDir;
    setup.seed = seed;
    setup.initial_highscores = downfire::read_whole(kTable);
    setup.in_place = true;
    g_page.table_at_lock.reset();
    replay::Recorded rec = replay::record(setup, web);
    if (rec.replay && g_page.table_at_lock) rec.replay->initial_highscores = *g_page.table_at_lock;
    message = rec.end.message;
    std::string error;
    if (rec.replay && !replay::write_replay(kLastReplay, *rec.replay, error) && message.empty())
        message = error;
    return rec.end.exit_code;
}

// The viewer of a playback: what the page asks for (web_view) and what it shows (web_view_state).
struct View {
    bool paused = false;
    int steps = 0;            // frames to play while paused
    std::uint64_t seek = 0;   // the frame to go to (0: none)
    bool restart = false;     // the seek goes back: the playback starts again
    std::uint64_t frame = 0;  // the frame shown
    std::uint64_t total = 0;
    std::uint64_t retrace = 0;
    std::int64_t score = 0;
};
View g_view;

// After every frame of a playback: where a seek ends, and the pause, frame by frame.
void view_frame(frontend::web::WebHost& web, pc::Machine& m, std::uint64_t f) {
    g_view.frame = f;
    g_view.retrace = m.retrace_count();
    g_view.score = Live.NuScore;
    bool show = false;
    if (g_view.seek != 0 && f >= g_view.seek) {
        g_view.seek = 0;
        web.set_fast_forward(false);
        show = true;
    }
    if (g_view.steps > 0) {
        --g_view.steps;
        show = true;
    }
    while (g_view.paused && g_view.steps == 0 && g_view.seek == 0 && !g_view.restart &&
           web.stop_requested() == 0) {
        web.hold(show ? &m.screen() : nullptr);
        show = false;
    }
    if (g_view.seek > f) web.set_fast_forward(true);
}

// The playback of /replay/play.dfr in a scratch copy of the libraries, compared frame by frame,
// under the viewer: a seek back plays it again from the start, without pictures up to the frame.
int play_back(frontend::web::WebHost& web, std::string& message) {
    std::string error;
    const auto r = replay::read_replay(kPlayReplay, error);
    if (!r) {
        message = error;
        return 2;
    }
    g_view = View{};
    g_view.total = r->frames.size();
    const replay::FrameJudge judge(*r, replay::library_digest(kGameDir) == r->library_digest);
    for (;;) {
        g_view.restart = false;
        web.clear_stop();
        web.set_fast_forward(g_view.seek > 1);
        replay::LiveHost host(web, &*r);
        std::uint64_t first_bad = 0;
        const replay::GameEnd end = replay::run_game(
            replay::setup_for(*r, kGameDir), host, [&](pc::Machine& m, std::uint64_t f) {
                if (first_bad == 0 && !judge.differs(m, f).empty()) first_bad = f;
                view_frame(web, m, f);
            });
        if (g_view.restart) continue;
        web.set_fast_forward(false);
        if (first_bad != 0) {
            message =
                "the playback parted from the recording at frame " + std::to_string(first_bad);
        } else if (end.frames < r->frames.size()) {
            message = "stopped at frame " + std::to_string(end.frames) + " of " +
                      std::to_string(r->frames.size());
        } else {
            message = "played " + std::to_string(end.frames) + " frames as recorded";
        }
        return end.exit_code;
    }
}

}  // namespace

extern "C" {

// Runs the game (mode 0) or the playback of /replay/play.dfr (mode 1) to its end, then calls
// web_ended. The seed is what the clock gives the program when it seeds its generator.
EMSCRIPTEN_KEEPALIVE void web_start(int mode, std::uint32_t seed_lo, std::uint32_t seed_hi) {
    frontend::web::WebHost host(g_page);
    g_host = &host;
    std::string message;
    const std::uint64_t seed = std::uint64_t{seed_hi} << 32 | seed_lo;
    int code = 1;
    try {
        code = mode == 1 ? play_back(host, message) : play(host, seed, message);
    } catch (const std::exception& e) {
        // A scratch directory or a file the memory file system refused: said on the page.
        message = e.what();
    }
    g_host = nullptr;
    web_ended(code, message.c_str());
}

EMSCRIPTEN_KEEPALIVE void web_key(const char* code, int down, int repeat) {
    if (g_host) g_host->key(code, down != 0, repeat != 0);
}

EMSCRIPTEN_KEEPALIVE void web_text(const char* utf8) {
    if (g_host) g_host->text(utf8);
}

EMSCRIPTEN_KEEPALIVE void web_blur() {
    if (g_host) g_host->blur();
}

// Pause (1) or go on (0): the program stands still at its next retrace.
EMSCRIPTEN_KEEPALIVE void web_pause(int paused) {
    if (g_host) g_host->pause(paused != 0);
}

// Ends the game under way at its next wait (the page plays a dropped replay instead).
EMSCRIPTEN_KEEPALIVE void web_stop() {
    if (g_host) g_host->request_stop(1);
}

// Why /replay/play.dfr cannot be played, or "" when it is a replay.
EMSCRIPTEN_KEEPALIVE const char* web_replay_error() {
    static std::string error;
    error.clear();
    if (replay::read_replay(kPlayReplay, error)) error.clear();
    return error.c_str();
}

EMSCRIPTEN_KEEPALIVE void web_pad_button(int pad, int button, int down) {
    if (g_host) g_host->pad_button(pad, button, down != 0);
}

EMSCRIPTEN_KEEPALIVE void web_pad_axis(int pad, int axis, int value) {
    if (g_host) g_host->pad_axis(pad, axis, value);
}

EMSCRIPTEN_KEEPALIVE void web_pad_removed(int pad) {
    if (g_host) g_host->pad_removed(pad);
}

// The viewer of a playback: 0 pause (arg 1) or play (0); 1 step one frame; 2 speed (1, 2, 4, 8,
// 0 as fast as it goes); 3 go to frame `arg` (from 1); 4 stop.
EMSCRIPTEN_KEEPALIVE void web_view(int cmd, int arg) {
    if (!g_host) return;
    switch (cmd) {
        case 0:
            g_view.paused = arg != 0;
            break;
        case 1:
            g_view.steps = g_view.paused ? g_view.steps + 1 : 0;
            break;
        case 2:
            g_host->set_speed(arg == 0 || arg == 2 || arg == 4 || arg == 8 ? arg : 1);
            break;
        case 3: {
            const std::uint64_t to =
                std::clamp<std::uint64_t>(static_cast<std::uint64_t>(std::max(arg, 1)), 1,
                                          std::max<std::uint64_t>(g_view.total, 1));
            if (to == g_view.frame) break;
            g_view.seek = to;
            if (to < g_view.frame) {
                g_view.restart = true;
                g_host->request_stop(3);
            }
            break;
        }
        case 4:
            g_host->request_stop(3);
            break;
        default:
            break;
    }
}

// The viewer as the page shows it: out[0..5] = frame, frames in all, score, retrace, paused,
// seeking.
EMSCRIPTEN_KEEPALIVE void web_view_state(double* out) {
    out[0] = static_cast<double>(g_view.frame);
    out[1] = static_cast<double>(g_view.total);
    out[2] = static_cast<double>(g_view.score);
    out[3] = static_cast<double>(g_view.retrace);
    out[4] = g_view.paused ? 1 : 0;
    out[5] = g_view.seek != 0 ? 1 : 0;
}

// Checks the recording at `path` headless, as fast as it goes, with the libraries of /game:
// the frames played when it checked identical, minus the first frame that differs when not
// (0 when the file is no good recording). No game may be under way.
EMSCRIPTEN_KEEPALIVE int web_check(const char* path) {
    if (g_host) return 0;
    std::string error;
    const auto r = replay::read_replay(path, error);
    if (!r) return 0;
    const replay::CheckResult c = replay::check_replay(*r, kGameDir);
    if (!c.identical) return -static_cast<int>(c.first_bad);
    return static_cast<int>(r->frames.size());
}

// Writes the link payload of the recording at `dfr` to `out`: its size, 0 when either file fails.
EMSCRIPTEN_KEEPALIVE int web_link_payload(const char* dfr, const char* out) {
    std::string error;
    const auto r = replay::read_replay(dfr, error);
    if (!r) return 0;
    const std::vector<std::uint8_t> payload = replay::link_payload(*r);
    if (!safefile::write_file(out, payload.data(), payload.size(), error)) return 0;
    return static_cast<int>(payload.size());
}

// Turns the link payload at `payload` into a recording at `out` by playing its game headless
// with the libraries of /game: "" when done, else what is wrong (valid until the next call).
EMSCRIPTEN_KEEPALIVE const char* web_unlink(const char* payload, const char* out) {
    static std::string error;
    error.clear();
    if (g_host) return error.assign("a game is under way").c_str();
    const auto bytes = downfire::read_whole(payload);
    if (!bytes) return error.assign("the link could not be read").c_str();
    try {
        const auto inputs = replay::parse_link_payload(*bytes, error);
        if (!inputs) return error.c_str();
        const auto r = replay::replay_from_inputs(*inputs, kGameDir, error);
        if (r && !replay::write_replay(out, *r, error) && error.empty())
            error = "the recording could not be written";
    } catch (const std::exception& e) {
        error = e.what();  // no scratch directory for the run
    }
    return error.c_str();
}

// The score of the game under way (the page's tests play until an alien is down).
EMSCRIPTEN_KEEPALIVE int web_score() {
    return g_host ? static_cast<int>(Live.NuScore) : 0;
}

// Where a src_w x src_h picture goes on an out_w x out_h canvas, as the window places it:
// out[0..6] = x, y, w, h, prescale x, prescale y, linear. mode 0: sharp, 1: integer.
EMSCRIPTEN_KEEPALIVE void web_layout(int out_w, int out_h, int src_w, int src_h, int mode,
                                     int* out) {
    const frontend::Layout l = frontend::layout_picture(
        out_w, out_h, src_w, src_h,
        mode == 1 ? frontend::ScaleMode::Integer : frontend::ScaleMode::Sharp);
    out[0] = l.dst.x;
    out[1] = l.dst.y;
    out[2] = l.dst.w;
    out[3] = l.dst.h;
    out[4] = l.prescale_x;
    out[5] = l.prescale_y;
    out[6] = l.linear ? 1 : 0;
}

}  // extern "C"
