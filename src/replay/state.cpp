// SPDX-License-Identifier: MIT
#include "replay/state.hpp"

#include <bit>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "game/state_walk.hpp"
#include "input/gamekey.hpp"
#include "replay/hash.hpp"
#include "video/fade.hpp"
#include "video/vgamodex.hpp"

namespace replay {

namespace {

// Frames of the opening when nothing cuts it short.
constexpr std::uint64_t kFullOpening = 167;
// DeadCount after the frame loop: the frames drawn then are the end sequence's.
constexpr Longint kEndSequence = 102;
// Where a capsule enters the play field, below its bottom edge.
constexpr Integer kCapsuleEntryY = 300;

// A capsule put into its slot in this frame: at its entry row, its colour not yet moved on
// from its kind. Every capsule rises, so one that was there the frame before is above that row.
bool is_new_capsule(const TBonusRec& b) {
    return b.Y == kCapsuleEntryY && b.Count2 == b.Soort;
}

// The state's fields one after another, little-endian, each with its own width: a Boolean as
// one byte 0 or 1, a Real as its 64 bits, a string as its length and the characters in use.
class StateBytes : public StateVisitor {
public:
    explicit StateBytes(std::uint8_t* out) : p_(out) {}

    template <typename T>
    void field(const T& x) {
        if constexpr (std::is_same_v<T, bool>) {
            *p_++ = x ? 1 : 0;
        } else if constexpr (std::is_same_v<T, double>) {
            store(double_bits(x));
        } else {
            static_assert(std::is_integral_v<T>);
            store(static_cast<std::make_unsigned_t<T>>(x));
        }
    }
    template <int N>
    void field(const ShortString<N>& s) {
        *p_++ = s.len;
        const std::size_t n = s.len < N ? s.len : N;  // a length past the end reads no further
        std::memcpy(p_, s.ch, n);
        p_ += n;
    }
    template <typename Rec>
    bool plain(const Rec* first, std::size_t n) {
        if constexpr (std::endian::native != std::endian::little) return false;
        bytes(reinterpret_cast<const std::uint8_t*>(first), n * sizeof(Rec));
        return true;
    }
    // Raw bytes, as they are.
    void bytes(const std::uint8_t* b, std::size_t n) {
        std::memcpy(p_, b, n);
        p_ += n;
    }
    std::uint8_t* end() const { return p_; }

private:
    template <typename U>
    void store(U u) {
        if constexpr (sizeof(U) > 1 && std::endian::native == std::endian::big) {
            for (std::size_t i = 0; i < sizeof(U); ++i)
                p_[i] = static_cast<std::uint8_t>(u >> 8 * i);
        } else {
            std::memcpy(p_, &u, sizeof u);
        }
        p_ += sizeof u;
    }
    std::uint8_t* p_;
};

// The most bytes the walk can write: every string at its full length.
struct MostBytes : StateVisitor {
    std::size_t n = 0;
    template <typename T>
    void field(const T&) {
        n += std::is_same_v<T, double> ? 8 : sizeof(T);
    }
    template <int N>
    void field(const ShortString<N>&) {
        n += 1 + N;
    }
};

// The machine's part of the state: the generator, the clock in retraces, the display's start
// address and colours.
constexpr std::size_t kMachineBytes = 8 + 8 + 8 + 2 + 2 + 768;

void machine_bytes(StateBytes& out, const pc::Machine& m) {
    out.field(m.runtime().rand_seed());
    out.field(m.runtime().random_draws());
    out.field(m.retrace_count());
    out.field(m.vga().crtc_start());
    out.field(m.vga().latched_start());
    out.bytes(m.vga().dac().data(), m.vga().dac().size());
}

// The fields of the state, hashed as one run of bytes.
std::uint64_t hash_state(const pc::Machine& m) {
    static std::vector<std::uint8_t> buffer = [] {
        MostBytes most;
        WalkState(most);
        return std::vector<std::uint8_t>(most.n + kMachineBytes);
    }();
    StateBytes out(buffer.data());
    WalkState(out);
    machine_bytes(out, m);
    Hasher h(1);
    h.add_bytes(buffer.data(), static_cast<std::size_t>(out.end() - buffer.data()));
    return h.value();
}

// The pools as the walk finds them: the slots in use of each, and a copy of the slots whose
// changes tell the events.
struct PoolView : StateVisitor {
    // The dump's order and short names.
    static constexpr const char* kPools[6][2] = {{"aliens", "aliens"},   {"shots", "shots"},
                                                 {"explosions", "expl"}, {"capsules", "caps"},
                                                 {"scenery", "scen"},    {"pop-ups", "pops"}};
    std::string in_use[6];
    PoolSlots* copy = nullptr;

    template <typename T>
    void field(const T&) {}
    template <typename Rec, std::size_t N>
    void pool(const char* name, Rec (&slots)[N]) {
        for (int k = 0; k < 6; ++k) {
            if (std::strcmp(name, kPools[k][0]) != 0) continue;
            std::string& s = in_use[k];
            s = kPools[k][1];
            s += ' ';
            bool any = false;
            for (std::size_t i = 1; i < N; ++i) {
                if (!slots[i].Active) continue;
                if (any) s += ',';
                s += std::to_string(i);
                any = true;
            }
            if (!any) s += '-';
        }
        if (copy) keep(slots);
    }
    void keep(const TAlienRec (&slots)[51]) { std::copy(slots, slots + 51, copy->aliens.begin()); }
    void keep(const TBullRec (&slots)[26]) { std::copy(slots, slots + 26, copy->shots.begin()); }
    void keep(const TBonusRec (&slots)[6]) { std::copy(slots, slots + 6, copy->capsules.begin()); }
    template <typename Rec, std::size_t N>
    void keep(const Rec (&)[N]) {}

    std::string line() const {
        std::string s = in_use[0];
        for (int k = 1; k < 6; ++k) (s += ' ') += in_use[k];
        return s;
    }
};

std::string hex(std::uint64_t v) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

const char* const kCapsuleNames[3] = {"guns", "energy", "speed"};

}  // namespace

std::uint64_t state_hash(const pc::Machine& m) {
    return hash_state(m);
}

namespace {

std::uint64_t graphics_size(int width, int height) {
    return static_cast<std::uint64_t>(width) << 32 | static_cast<std::uint32_t>(height);
}

}  // namespace

std::uint64_t picture_hash(const pc::Screen& s) {
    Hasher h(2);
    if (s.kind != pc::Screen::Kind::Graphics) {
        // The text screen: its cells and the cursor.
        h.add(static_cast<std::uint64_t>(pc::Screen::kCols) << 32 | pc::Screen::kRows);
        h.add_bytes(s.cells.data(), s.cells.size());
        h.add(static_cast<std::uint64_t>(s.cursor_row) << 32 |
              static_cast<std::uint32_t>(s.cursor_col));
        return h.value();
    }
    h.add(graphics_size(s.width, s.height));
    // Column by column of each group of four (the four planes of the unchained modes): the
    // pixels x = p, p + 4, ... of every row, for p = 0 to 3, one run of bytes each.
    const auto w = static_cast<std::size_t>(s.width);
    const auto rows = static_cast<std::size_t>(s.height);
    thread_local std::vector<std::uint8_t> run;
    for (std::size_t p = 0; p < 4; ++p) {
        run.resize(rows * ((w + 3 - p) / 4));
        std::uint8_t* out = run.data();
        for (std::size_t y = 0; y < rows; ++y) {
            const std::uint8_t* row = s.pixels.data() + y * w;
            for (std::size_t x = p; x < w; x += 4) *out++ = row[x];
        }
        h.add_bytes(run);
    }
    return h.value();
}

std::uint64_t picture_hash(pc::Machine& m) {
    // Worked out as the screen would be, so that a new timing reaches the clock all the same.
    const pc::DisplayTiming& t = m.timing();
    if (const auto runs = m.vga().plane_runs(m.vga().latched_start())) {
        Hasher h(2);
        h.add(graphics_size(t.width, t.height));
        for (const auto& run : *runs) h.add_bytes(run);
        return h.value();
    }
    return picture_hash(m.screen());
}

std::uint64_t dac_hash(const pc::Machine& m) {
    Hasher h(3);
    h.add_bytes(m.vga().dac().data(), m.vga().dac().size());
    return h.value();
}

std::uint64_t end_checksum(const pc::Machine& m, int exit_code, std::uint64_t frames,
                           const std::optional<std::vector<std::uint8_t>>& highscores) {
    Hasher h(4);
    h.add(state_hash(m));
    h.add(static_cast<std::uint32_t>(exit_code));
    h.add(frames);
    h.add(highscores.has_value());
    if (highscores) h.add_bytes(*highscores);
    return h.value();
}

int Events::total() const {
    int n = shot_hits + alien_hits + aliens_left + launched + (esc_death ? 1 : 0);
    for (int d : downed) n += d;
    for (int c : capsules) n += c;
    return n;
}

std::string Events::text() const {
    std::string s;
    auto add = [&s](const std::string& what, int count) {
        for (int i = 0; i < count; ++i) {
            if (!s.empty()) s += ',';
            s += what;
        }
    };
    add("launch", launched);
    for (int k = 1; k <= 3; ++k) add("down" + std::to_string(k), downed[k]);
    add("left", aliens_left);
    for (int c = 0; c < 3; ++c) add(std::string("cap-") + kCapsuleNames[c], capsules[c]);
    add("hit-shot", shot_hits);
    add("hit-alien", alien_hits);
    add("esc", esc_death ? 1 : 0);
    return s.empty() ? "-" : s;
}

std::string Coverage::text() const {
    std::string s = "frames " + std::to_string(frames) + " opening " +
                    std::to_string(opening_frames) + (opening_cut ? " (cut)" : " (played out)");
    s += " downed";
    for (int k = 1; k <= 3; ++k) (s += ' ') += std::to_string(downed[k]);
    s += " capsules";
    for (int c = 0; c < 3; ++c) (s += ' ') += std::to_string(capsules[c]);
    s += " hits-by-shots " + std::to_string(shot_hits) + " hits-by-aliens " +
         std::to_string(alien_hits);
    s += died ? " died" : (esc_death ? " esc-death" : " alive");
    s += highscore_screen ? " highscore-screen" : "";
    return s;
}

namespace {

// The capsules taken and the shots that hit an intact ship at (ship_x, ship_y), from the pools
// of the frame before and of this one.
void count_ship_hits(const PoolSlots& before, const PoolSlots& now, Integer ship_x, Integer ship_y,
                     Events& ev) {
    for (int i = 1; i <= 5; ++i) {
        const TBonusRec& was = before.capsules[i];
        const TBonusRec& b = now.capsules[i];
        if (!was.Active) continue;
        TBonusRec tested = b;
        if (b.Active) {
            if (!is_new_capsule(b)) continue;
            tested = was;
            tested.X = static_cast<Integer>(was.X + was.XVelo);
            tested.Y = static_cast<Integer>(was.Y + was.YVelo);
        }
        if (!InsideShipBox(ship_x, ship_y, tested.X, tested.Y)) continue;
        if (tested.Count2 <= 4) {
            ++ev.capsules[0];
        } else if (tested.Count2 <= 8) {
            ++ev.capsules[1];
        } else if (tested.Count2 <= 16) {
            ++ev.capsules[2];
        }
    }
    for (int i = 1; i <= 25; ++i) {
        const TBullRec& b = before.shots[i];
        if (b.Active && InsideShipBox(ship_x, ship_y, static_cast<Integer>(Round(b.X)),
                                      static_cast<Integer>(Round(b.Y))))
            ++ev.shot_hits;
    }
}

// The aliens launched, rammed into the ship (when it was intact), at the end of their path or
// downed, from the pools of the frame before and of this one.
void count_aliens(const PoolSlots& before, const PoolSlots& now, bool intact, Integer ship_x,
                  Integer ship_y, Events& ev) {
    for (int i = 1; i <= 50; ++i) {
        const TAlienRec& a = before.aliens[i];
        const TAlienRec& after = now.aliens[i];
        if (!a.Active) {
            if (after.Active) ++ev.launched;
            continue;
        }
        const bool rammed = intact && InsideAlienBox(static_cast<Integer>(Round(a.X)),
                                                     static_cast<Integer>(Round(a.Y)),
                                                     static_cast<Integer>(ship_x + 15), ship_y);
        if (rammed) {
            ++ev.alien_hits;
            if (after.Active) ++ev.launched;  // its slot was taken again in the same frame
            continue;
        }
        if (after.Active) continue;
        if (after.Track <= 25 && after.Poss[after.Track].X == -1) {
            ++ev.aliens_left;
        } else if (a.Soort >= 1 && a.Soort <= 3) {
            ++ev.downed[a.Soort];
        }
    }
}

}  // namespace

FrameInfo Tracker::next(pc::Machine& m) {
    FrameInfo f;
    f.frame = ++cov_.frames;
    f.retrace = m.retrace_count();
    f.score = Live.NuScore;
    f.energy = Live.Over;
    f.speed = Live.Speed;
    f.gun = MainShip.PowerUp;
    f.dead_count = DeadCount;
    f.page = picture_hash(m);
    f.dac = dac_hash(m);
    PoolSlots now;
    PoolView view;
    view.copy = &now;
    WalkState(view);
    f.pools = view.line();

    const bool was_playing = playing_;
    // The first frame of play is the first whose ship has counted a frame.
    if (!playing_ && MainShip.Count != 0) {
        playing_ = true;
        cov_.opening_frames = f.frame - 1;
        cov_.opening_cut = cov_.opening_frames < kFullOpening;
    }
    Events& ev = f.events;
    if (was_playing && prev_ && DeadCount < kEndSequence) {
        const Prev& p = *prev_;
        // Esc after the frame before: the ship was destroyed before this frame began.
        ev.esc_death = p.esc && p.energy > 0;
        const bool intact = p.energy >= 1 && !ev.esc_death;
        // The ship tests the capsules where they have moved to, then the shots and the aliens where
        // the frame before left them. A capsule taken leaves its slot free, and its record keeps
        // where it was taken and its colour then, unless a new capsule took the slot later in the
        // same frame: then the capsule taken was where its own velocity took it from the frame
        // before.
        if (intact) count_ship_hits(p.slots, now, p.ship_x, p.ship_y, ev);
        count_aliens(p.slots, now, intact, p.ship_x, p.ship_y, ev);
        for (int k = 1; k <= 3; ++k) cov_.downed[k] += ev.downed[k];
        for (int c = 0; c < 3; ++c) cov_.capsules[c] += ev.capsules[c];
        cov_.shot_hits += ev.shot_hits;
        cov_.alien_hits += ev.alien_hits;
        cov_.esc_death = cov_.esc_death || ev.esc_death;
        if (p.energy >= 1 && Live.Over < 1 && !ev.esc_death) cov_.died = true;
    }
    // The end sequence draws two frames: the blank one, then the table.
    if (DeadCount == kEndSequence && prev_ && prev_->dead_count == kEndSequence)
        cov_.highscore_screen = true;

    prev_.emplace(Prev{now, MainShip.X, MainShip.Y, Live.Over, keys[1], DeadCount});
    return f;
}

std::string Tracker::line(const FrameInfo& f) {
    char head[160];
    std::snprintf(
        head, sizeof head, "frame %llu retrace %llu score %010d energy %d speed %u gun %u dead %d ",
        static_cast<unsigned long long>(f.frame), static_cast<unsigned long long>(f.retrace),
        static_cast<int>(f.score), static_cast<int>(f.energy), static_cast<unsigned>(f.speed),
        static_cast<unsigned>(f.gun), static_cast<int>(f.dead_count));
    return head + f.pools + " page " + hex(f.page) + " dac " + hex(f.dac) + " events " +
           f.events.text();
}

}  // namespace replay
