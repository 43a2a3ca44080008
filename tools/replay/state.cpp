/*
 * Turns the game's global state into bytes and hashes, and works out what happened in each frame
 * by comparing the live globals with a snapshot of the frame before. The state hash writes its
 * fields in a fixed order into one buffer, while the picture and the palette are hashed straight
 * from the machine. Tracker::next reads the globals, derives the frame's events from the previous
 * snapshot, adds them to the coverage totals and only then takes a new snapshot. It must therefore
 * be called once for each frame, in order, after the game has finished that frame. The text
 * functions turn the results into report lines.
 */
#include "state.hpp"

#include <cstdio>

#include "hash.hpp"
#include "input/gamekey.hpp"
#include "video/fade.hpp"
#include "video/vgamodex.hpp"

namespace replay {

namespace {

// Frames of the opening when nothing cuts it short.
constexpr std::uint64_t kFullOpening = 167;
// DeadCount after the frame loop: the frames drawn then are the end sequence's.
constexpr Longint kEndSequence = 102;

template <int N>
void put_string(FieldBuffer& f, const ShortString<N>& s) {
    // The length goes in first so that neighbouring strings cannot run together: "AB" then "C"
    // gives other bytes than "A" then "BC". Characters beyond the length are left out, so
    // leftovers there do not change the hash.
    f.put(s.len);
    f.put_bytes(s.ch, s.len);
}

// Every field on its own, in a fixed order.
void put_state(FieldBuffer& f, const pc::Machine& m) {
    // The ship.
    f.put(MainShip.X);
    f.put(MainShip.Y);
    f.put(MainShip.LastOperate);
    f.put(MainShip.Count);
    f.put(MainShip.Count2);
    f.put(MainShip.LeftTurret);
    f.put(MainShip.PowerUp);
    f.put(MainShip.S00.Current);
    // The aliens, every slot.
    for (int i = 1; i <= 50; ++i) {
        // Inactive slots are written as well, so a stale value in an unused slot counts as a
        // difference between two states. Slots are numbered from 1 here and in the other pools.
        const TAlienRec& a = Aliens.Exp[i];
        f.put(a.X);
        f.put(a.Y);
        f.put(a.XVel);
        f.put(a.YVel);
        f.put(a.Soort);
        f.put(a.Active);
        f.put(a.Tracking);
        f.put(a.Score_);
        f.put(a.Track);
        f.put(a.CannonX);
        f.put(a.CannonY);
        f.put(a.CannonType);
        for (int p = 1; p <= 25; ++p) {
            f.put(a.Poss[p].X);
            f.put(a.Poss[p].Y);
        }
    }
    f.put(Aliens.Count);
    f.put(Aliens.S00.Current);
    // The shots.
    for (int i = 1; i <= 25; ++i) {
        const TBullRec& b = Bullets.Bul[i];
        f.put(b.X);
        f.put(b.Y);
        f.put(b.XVelo);
        f.put(b.YVelo);
        f.put(b.Soort);
        f.put(b.Tracking);
        f.put(b.Active);
    }
    f.put(Bullets.S00.Current);
    // The capsules.
    for (int i = 1; i <= 5; ++i) {
        const TBonusRec& b = Bonus.Bul[i];
        f.put(b.X);
        f.put(b.Y);
        f.put(b.XVelo);
        f.put(b.YVelo);
        f.put(b.Soort);
        f.put(b.Active);
        f.put(b.Count);
        f.put(b.Count2);
    }
    f.put(Bonus.S00.Current);
    // The explosions.
    for (int i = 1; i <= 25; ++i) {
        const TExplRec& e = Explosions.Exp[i];
        f.put(e.X);
        f.put(e.Y);
        f.put(e.Soort);
        f.put(e.Active);
    }
    f.put(Explosions.Count);
    f.put(Explosions.S00.Current);
    // The stars.
    for (int i = 1; i <= TotalStars; ++i) {
        const TStarRec& s = Stars.Star[i];
        f.put(s.X);
        f.put(s.Y);
        f.put(s.Color);
        f.put(s.YVelo);
    }
    // The scenery.
    for (int i = 1; i <= 25; ++i) {
        const TScenRec& s = Scenary.Bul[i];
        f.put(s.X);
        f.put(s.Y);
        f.put(s.Soort);
        f.put(s.Active);
    }
    f.put(Scenary.S00.Current);
    // The status bar.
    f.put(Live.Over);
    f.put(Live.NuScore);
    f.put(Live.Speed);
    f.put(Live.S00.Current);
    // The pop-ups.
    for (int i = 1; i <= 20; ++i) {
        const TNumberRec& n = LittleNumbers.Number[i];
        f.put(n.X);
        f.put(n.Y);
        f.put(n.Frames);
        f.put(n.Active);
        put_string(f, n.Value);
    }
    // The high-score table.
    for (int i = 1; i <= 12; ++i) {
        put_string(f, HighScore.Data[i].Name);
        f.put(HighScore.Data[i].Score);
    }
    put_string(f, HighScore.Swap.Name);
    f.put(HighScore.Swap.Score);
    f.put(HighScore.Spr00.Current);
    f.put(PowerUpje.Current);
    // The main program's globals.
    put_string(f, Naam);
    f.put(TrackX);
    f.put(TrackY);
    f.put(PPage);
    f.put(DeadCount);
    // The screen layer, the keyboard table and the fade's copy of the palette.
    f.put(Page);
    f.put(Screen_Width);
    f.put(Screen_Height);
    f.put(MaxSize);
    for (Boolean k : keys) f.put(k);
    f.put(keydown);
    f.put(scan);
    f.put(lastkey);
    for (const RGB& c : Col) {
        f.put(c.R);
        f.put(c.G);
        f.put(c.B);
    }
    // The machine: the generator, the clock in retraces, the display's start address and colours.
    f.put(m.rand_seed());
    f.put(m.random_draws());
    f.put(m.retrace_count());
    f.put(m.crtc_start());
    f.put(m.latched_start());
    f.put_bytes(m.dac().data(), m.dac().size());
}

// The fields of the state, hashed as one run of bytes.
std::uint64_t hash_state(const pc::Machine& m) {
    // The buffer is shared by all calls, so two threads must not hash at the same time, and
    // without the clear the bytes of the last state would come before this one's. Adding, dropping
    // or reordering a field in put_state changes the hashed bytes, and hashes stored earlier no
    // longer match.
    static FieldBuffer fields;
    fields.clear();
    put_state(fields, m);
    Hasher h(1);
    h.add_bytes(fields.bytes());
    return h.value();
}

// Asks the predicate about slots 1 to n and lists those in use: with 2 and 5 active the result is
// "aliens 2,5", with none it is "aliens -".
std::string slots(const char* name, const auto& active, int n) {
    std::string s = name;
    s += ' ';
    bool any = false;
    for (int i = 1; i <= n; ++i) {
        if (!active(i)) continue;
        if (any) s += ',';
        s += std::to_string(i);
        any = true;
    }
    if (!any) s += '-';
    return s;
}

// Pads to 16 digits, so every hash has the same width; the 17th byte of the buffer is for the
// terminating zero.
std::string hex(std::uint64_t v) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

// In the order of the indices Tracker::next uses for Events::capsules.
const char* const kCapsuleNames[3] = {"guns", "energy", "speed"};

}  // namespace

std::uint64_t state_hash(const pc::Machine& m) {
    return hash_state(m);
}

std::uint64_t picture_hash(pc::Machine& m) {
    Hasher h(2);
    const pc::DisplayTiming& t = m.timing();
    // The size is hashed before the pixels, so equal bytes in another shape give another input.
    // The height is cast to 32 unsigned bits to keep it out of the upper half, which holds the
    // width.
    h.add(static_cast<std::uint64_t>(t.width) << 32 | static_cast<std::uint32_t>(t.height));
    if (m.chain4() || m.video_kind() != pc::VideoKind::Graphics256) {
        std::vector<std::uint8_t> px;
        m.scanout(px);
        h.add_bytes(px);
        return h.value();
    }
    // Pixel (x, y) lies in plane x mod 4 at start + y * pitch + x / 4: hash plane by plane.
    const std::size_t row = static_cast<std::size_t>(t.width / 4);
    const std::size_t start = m.latched_start();
    const std::size_t pitch = static_cast<std::size_t>(t.row_pitch);
    const std::size_t rows = static_cast<std::size_t>(t.height);
    for (int p = 0; p < 4; ++p) {
        const std::uint8_t* plane = m.plane(p);
        // With no gap between rows and no wrap at 64K, a plane's visible part is a single run,
        // holding the same bytes in the same order as the row loop below. For 200 rows of 80 bytes
        // that is 16000 bytes, and 49536 is the last start that fits.
        if (pitch == row && start + rows * row <= 65536) {
            h.add_bytes(plane + start, rows * row);
            continue;
        }
        for (std::size_t y = 0; y < rows; ++y) {
            // Display addresses wrap within the 64K of a plane.
            const std::size_t off = (start + y * pitch) & 0xFFFF;
            if (off + row <= 65536) {
                h.add_bytes(plane + off, row);
            } else {
                // A row across the end is hashed in two pieces: at offset 65500 with 80 bytes to a
                // row, 36 come from the end of the plane and 44 from its beginning.
                const std::size_t first = 65536 - off;
                h.add_bytes(plane + off, first);
                h.add_bytes(plane, row - first);
            }
        }
    }
    return h.value();
}

std::uint64_t dac_hash(const pc::Machine& m) {
    Hasher h(3);
    h.add_bytes(m.dac().data(), m.dac().size());
    return h.value();
}

std::uint64_t end_checksum(const pc::Machine& m, int exit_code, std::uint64_t frames,
                           const std::optional<std::vector<std::uint8_t>>& highscores) {
    Hasher h(4);
    h.add(state_hash(m));
    // Through 32 unsigned bits, so a negative exit code is not sign-extended: -1 goes in as
    // 0xFFFFFFFF.
    h.add(static_cast<std::uint32_t>(exit_code));
    h.add(frames);
    // Whether there is a table at all goes in before its bytes, which keeps a missing one distinct
    // from an empty one.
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
    // An event is named once for each time it happened: two launches and one downed alien of kind
    // 1 give "launch,launch,down1". A count of zero adds nothing.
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
    // If both flags are set over a run, "died" is the one shown.
    s += died ? " died" : (esc_death ? " esc-death" : " alive");
    s += highscore_screen ? " highscore-screen" : "";
    return s;
}

FrameInfo Tracker::next(pc::Machine& m) {
    FrameInfo f;
    // Frames are numbered from 1.
    f.frame = ++cov_.frames;
    f.retrace = m.retrace_count();
    f.score = Live.NuScore;
    f.energy = Live.Over;
    f.speed = Live.Speed;
    f.gun = MainShip.PowerUp;
    f.dead_count = DeadCount;
    f.page = picture_hash(m);
    f.dac = dac_hash(m);
    f.pools = slots(
                  "aliens", [](int i) { return Aliens.Exp[i].Active; }, 50) +
              ' ' +
              slots(
                  "shots", [](int i) { return Bullets.Bul[i].Active; }, 25) +
              ' ' +
              slots(
                  "expl", [](int i) { return Explosions.Exp[i].Active; }, 25) +
              ' ' +
              slots(
                  "caps", [](int i) { return Bonus.Bul[i].Active; }, 5) +
              ' ' +
              slots(
                  "scen", [](int i) { return Scenary.Bul[i].Active; }, 25) +
              ' ' +
              slots(
                  "pops", [](int i) { return LittleNumbers.Number[i].Active; }, 20);

    // Taken before the flag changes, so the first frame of play yields no events: its snapshot
    // still belongs to the opening.
    const bool was_playing = playing_;
    // The first frame of play is the first whose ship has counted a frame.
    if (!playing_ && MainShip.Count != 0) {
        playing_ = true;
        // The frames before this one: if play starts at frame 168 the opening had 167 and was
        // played out, if at frame 100 it had 99 and was cut.
        cov_.opening_frames = f.frame - 1;
        cov_.opening_cut = cov_.opening_frames < kFullOpening;
    }
    Events& ev = f.events;
    if (was_playing && prev_ && DeadCount < kEndSequence) {
        const Prev& p = *prev_;
        // Esc after the frame before: the ship was destroyed before this frame began.
        ev.esc_death = p.esc && p.energy > 0;
        const bool intact = p.energy >= 1 && !ev.esc_death;
        // Capsules move first, then the ship tests them, the shots and the aliens, all at their
        // places after the frame before.
        if (intact) {
            // The move is made on a copy, because the snapshot holds the capsules one step before
            // the places at which the ship tests them.
            TBonus moved = p.bonus;
            moved.MoveAll();
            for (int i = 1; i <= 5; ++i) {
                const TBonusRec& b = moved.Bul[i];
                if (!b.Active || !InsideShipBox(p.ship_x, p.ship_y, b.X, b.Y)) continue;
                // Count2 after the move decides the kind: up to 4 is guns, 5 to 8 energy, 9 to 16
                // speed. A higher value is not counted.
                if (b.Count2 <= 4) {
                    ++ev.capsules[0];
                } else if (b.Count2 <= 8) {
                    ++ev.capsules[1];
                } else if (b.Count2 <= 16) {
                    ++ev.capsules[2];
                }
            }
            for (int i = 1; i <= 25; ++i) {
                const TBullRec& b = p.bullets.Bul[i];
                // Unlike the capsules, the shots are tested where the snapshot has them, without a
                // move first.
                if (b.Active && InsideShipBox(p.ship_x, p.ship_y, static_cast<Integer>(Round(b.X)),
                                              static_cast<Integer>(Round(b.Y))))
                    ++ev.shot_hits;
            }
        }
        for (int i = 1; i <= 50; ++i) {
            const TAlienRec& a = p.aliens.Exp[i];
            const TAlienRec& now = Aliens.Exp[i];
            if (!a.Active) {
                if (now.Active) ++ev.launched;
                continue;
            }
            // Ramming is decided from the old positions before the slot's present state is looked
            // at, since a new alien may already be in it.
            const bool rammed =
                intact &&
                InsideAlienBox(static_cast<Integer>(Round(a.X)), static_cast<Integer>(Round(a.Y)),
                               static_cast<Integer>(p.ship_x + 15), p.ship_y);
            if (rammed) {
                ++ev.alien_hits;
                if (now.Active) ++ev.launched;  // its slot was taken again in the same frame
                continue;
            }
            if (now.Active) continue;
            // A slot that has emptied without a ram is either an alien that reached the -1 mark in
            // its path or one that was shot down. The bound is tested first, to keep Track within
            // the 25 path entries.
            if (now.Track <= 25 && now.Poss[now.Track].X == -1) {
                ++ev.aliens_left;
            } else if (a.Soort >= 1 && a.Soort <= 3) {
                ++ev.downed[a.Soort];
            }
        }
        for (int k = 1; k <= 3; ++k) cov_.downed[k] += ev.downed[k];
        for (int c = 0; c < 3; ++c) cov_.capsules[c] += ev.capsules[c];
        cov_.shot_hits += ev.shot_hits;
        cov_.alien_hits += ev.alien_hits;
        cov_.esc_death = cov_.esc_death || ev.esc_death;
        // Counts only the frame in which the energy falls from at least 1 to below 1, and leaves
        // deaths by Esc to their own flag.
        if (p.energy >= 1 && Live.Over < 1 && !ev.esc_death) cov_.died = true;
    }
    // The end sequence draws two frames: the blank one, then the table.
    if (DeadCount == kEndSequence && prev_ && prev_->dead_count == kEndSequence)
        cov_.highscore_screen = true;

    // Has to come last, as everything above compares against the older snapshot. keys[1] is kept
    // because an Esc held now shows its effect in the next frame.
    prev_.emplace(
        Prev{Aliens, Bullets, Bonus, MainShip.X, MainShip.Y, Live.Over, keys[1], DeadCount});
    return f;
}

std::string Tracker::line(const FrameInfo& f) {
    char head[160];
    // The numbers take at most 142 characters, so the buffer holds them all; check this again when
    // adding a field. The pools and events vary in length and are appended as strings.
    std::snprintf(
        head, sizeof head, "frame %llu retrace %llu score %010d energy %d speed %u gun %u dead %d ",
        static_cast<unsigned long long>(f.frame), static_cast<unsigned long long>(f.retrace),
        static_cast<int>(f.score), static_cast<int>(f.energy), static_cast<unsigned>(f.speed),
        static_cast<unsigned>(f.gun), static_cast<int>(f.dead_count));
    return head + f.pools + " page " + hex(f.page) + " dac " + hex(f.dac) + " events " +
           f.events.text();
}

}  // namespace replay
