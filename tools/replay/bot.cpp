#include "bot.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "game/game.hpp"
#include "replay/session.hpp"

namespace replay {

namespace {

// Set-1 scan codes.
constexpr std::uint8_t kEsc = 0x01, kD = 0x20, kSpace = 0x39, kUp = 0x48, kLeft = 0x4B,
                       kRight = 0x4D, kDown = 0x50;
// The opening's approach and descent: the hold frames, which a key can cut, come after.
constexpr std::uint64_t kHoldStarts = 67;
constexpr Longint kEndSequence = 102;
// Retraces the bot looks at the table before it leaves it (the fade-in takes about 62).
constexpr std::uint64_t kTableRetraces = 150;

// The ship's box and the point the aliens test, as the game tests them.
bool in_ship_box(double sx, double sy, double px, double py, double margin) {
    return sx - margin < px && px < sx + 28 + margin && sy - margin < py && py < sy + 20 + margin;
}

class BotHost : public pc::Host {
public:
    BotHost(Bot& bot, const std::string& name, std::uint64_t limit)
        : bot_(bot), name_(name), limit_(limit) {}
    void retrace(std::uint64_t n) override {
        if (n > limit_) stop_ = 3;
    }
    bool wants_screens() const override { return false; }
    // The bot looks at the game itself, as a player looks at the screen.
    void poll_input(pc::KeyBytes& keys) override {
        bytes_.clear();
        bot_.keys(pc::M(), bytes_);
        keys.push(bytes_);
    }
    std::optional<std::string> read_line(pc::LineInput&) override {
        if (given_) return std::nullopt;
        given_ = true;
        return name_;
    }
    int stop_requested() override { return stop_; }

private:
    Bot& bot_;
    std::string name_;
    std::uint64_t limit_;
    bool given_ = false;
    int stop_ = 0;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace

Bot::Bot(const BotOptions& o)
    : o_(o), rng_(o.seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}

std::uint32_t Bot::next_random() {
    // splitmix64
    std::uint64_t z = (rng_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<std::uint32_t>((z ^ (z >> 31)) >> 32);
}

void Bot::frame_done() {
    ++frames_;
    if (!playing_ && MainShip.Count != 0) playing_ = true;
    if (playing_) ++play_frames_;
}

void Bot::keys(pc::Machine& m, std::vector<std::uint8_t>& out) {
    std::fill(std::begin(want_), std::end(want_), false);
    if (m.vga().kind() == pc::VideoKind::Graphics256) {
        // The frame whose flip this retrace ends.
        const std::uint64_t frame = frames_ + 1;
        if (DeadCount >= kEndSequence) {
            // The table: look at it for a while, then leave it.
            if (++end_retraces_ > kTableRetraces) want(kEsc);
        } else if (!playing_) {
            if (o_.cut == BotOptions::Cut::D && frame >= kHoldStarts + o_.cut_after) want(kD);
            // Esc for one retrace only: still held at the first frame of play, it would destroy
            // the ship.
            if (o_.cut == BotOptions::Cut::Esc && frame == kHoldStarts + o_.cut_after) want(kEsc);
        } else if (Live.Over < 1) {
            // Dying: hands off.
        } else if (play_frames_ >= o_.frames) {
            want(kEsc);
        } else {
            play(m);
        }
    }
    for (int k = 0; k < 128; ++k) {
        if (want_[k] == held_[k]) continue;
        held_[k] = want_[k];
        out.push_back(static_cast<std::uint8_t>(want_[k] ? k : (k | 0x80)));
    }
}

void Bot::play(pc::Machine& m) {
    (void)m;
    const double sx = MainShip.X, sy = MainShip.Y;
    const double speed = Live.Speed;
    double tx = 166, ty = 36;

    // Threats: shots flying up and aliens on their way, a few frames ahead.
    if (dodge_left_ > 0) {
        --dodge_left_;
    } else {
        dodge_dir_ = 0;
        for (int i = 1; i <= 25 && dodge_dir_ == 0; ++i) {
            const TBullRec& b = Bullets.Bul[i];
            if (!b.Active || b.YVelo >= 0) continue;
            for (int t = 1; t <= 8; ++t) {
                const double bx = b.X + b.XVelo * t, by = b.Y + b.YVelo * t;
                if (in_ship_box(sx, sy, bx, by, 4)) {
                    dodge_dir_ = bx < sx + 14 ? 1 : -1;
                    break;
                }
            }
        }
        for (int i = 1; i <= 50 && dodge_dir_ == 0; ++i) {
            const TAlienRec& a = Aliens.Exp[i];
            if (!a.Active) continue;
            for (int t = 0; t <= 10; ++t) {
                const double ax = a.X + a.XVel * t, ay = a.Y + a.YVel * t;
                if (ax - 6 < sx + 15 && sx + 15 < ax + 34 && ay - 6 < sy && sy < ay + 34) {
                    dodge_dir_ = ax + 14 < sx + 15 ? 1 : -1;
                    break;
                }
            }
        }
        if (dodge_dir_ != 0) {
            if (static_cast<int>(next_random() % 100) < o_.dodge_percent) {
                dodge_left_ = 6;
                if (sx > 300) dodge_dir_ = -1;
                if (sx < 30) dodge_dir_ = 1;
            } else {
                dodge_dir_ = 0;
                dodge_left_ = 4;  // did not see it
            }
        }
    }

    // Goals: the nearest capsule still below the ship's top, else the alien nearest in X
    // below the ship.
    double best = 1e9;
    bool chasing = false;
    for (int i = 1; i <= 5; ++i) {
        const TBonusRec& b = Bonus.Bul[i];
        if (!b.Active || b.Y < sy - 4 || b.Y > 235) continue;
        const double d = std::abs(b.X - (sx + 14)) + std::abs(b.Y - (sy + 10));
        if (d < best) {
            best = d;
            tx = b.X - 14;
            ty = std::clamp(b.Y - 12.0, 10.0, 200.0);
            chasing = true;
        }
    }
    bool target_below = false;
    best = 1e9;
    for (int i = 1; i <= 50; ++i) {
        const TAlienRec& a = Aliens.Exp[i];
        if (!a.Active || a.Y < sy + 24 || a.Y > 236 || a.X < -20 || a.X > 350) continue;
        // The shots take (a.Y - sy) / 4 frames to get there.
        const double lead = a.XVel * (a.Y - sy) / 4.0;
        const double want_x = a.X + 4 + lead;
        const double d = std::abs(want_x - sx);
        if (d < best) {
            best = d;
            if (!chasing) tx = want_x;
        }
        if (std::abs(a.X + 14 + lead - (sx + 10)) < 18) target_below = true;
    }

    if (dodge_dir_ != 0) {
        want(dodge_dir_ > 0 ? kRight : kLeft);
    } else if (tx > sx + speed / 2 + 0.5 && sx < 322) {
        want(kRight);
    } else if (tx < sx - speed / 2 - 0.5 && sx > 10) {
        want(kLeft);
    }
    if (ty > sy + speed / 2 + 0.5 && sy < 200) {
        want(kDown);
    } else if (ty < sy - speed / 2 - 0.5 && sy > 10) {
        want(kUp);
    }
    // Tapping fire shoots every second frame; holding it only every fifteenth.
    fire_phase_ = !fire_phase_;
    if (target_below && fire_phase_) want(kSpace);
}

BotResult record_bot(const BotOptions& o, const std::filesystem::path& library_dir) {
    Bot bot(o);
    // A game that goes on far longer than asked is stopped.
    BotHost host(bot, o.name, o.frames * 2 + 20000);
    GameSetup setup;
    setup.library_dir = library_dir;
    setup.seed = o.seed;
    setup.initial_highscores = o.initial_highscores;
    Tracker tracker;
    Longint score = 0;
    const FrameCall call = [&](pc::Machine& m, std::uint64_t) {
        tracker.next(m);
        score = std::max(score, Live.NuScore);
        bot.frame_done();
    };
    Recorded rec = record(setup, host, call);
    if (!rec.replay) throw std::runtime_error("the bot's game ended before its name was read");
    BotResult res;
    res.replay = std::move(*rec.replay);
    res.coverage = tracker.coverage();
    res.score = score;
    return res;
}

}  // namespace replay
