// Sprite drawing through the cache against the reference column loop: two machines in the same
// state, the reference loop on one and Draw on the other, then every byte of the four planes, the
// emulated time, the port writes and the sequencer compared.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "replay/scripted_host.hpp"
#include "support/harness.hpp"
#include "video/sprite.hpp"
#include "video/vgamodex.hpp"

namespace {

using test::Harness;

enum class Pixels { Gradient, Holes, Zeros, Sparse };

// A library of one set of `cells` cells, w x h each, column by column.
std::vector<std::uint8_t> library(int w, int h, int cells, Pixels kind, std::uint32_t seed = 1) {
    std::vector<std::uint8_t> b = {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8),
                                   static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(h >> 8),
                                   static_cast<std::uint8_t>(cells)};
    std::mt19937 rng(seed);
    for (int c = 1; c <= cells; ++c)
        for (int x = 0; x < w; ++x)
            for (int y = 0; y < h; ++y) {
                const auto any = static_cast<std::uint8_t>(1 + (c * 16 + x + y) % 250);
                switch (kind) {
                    case Pixels::Gradient:
                        b.push_back(any);
                        break;
                    case Pixels::Holes:
                        b.push_back(rng() % 2 ? any : std::uint8_t{0});
                        break;
                    case Pixels::Zeros:
                        b.push_back(0);
                        break;
                    case Pixels::Sparse:  // a diagonal and little else: rows with nothing
                        b.push_back((x + 2 * y) % 11 == 0 && y > h / 4 ? any : std::uint8_t{0});
                        break;
                }
            }
    return b;
}

// What the machine is left in before the draw.
enum class Before { Plain, PortLog, IndexMemoryMode, IndexReset, Chain4 };

struct Observed {
    std::vector<std::uint8_t> planes;
    pc::Nanos now;
    std::uint64_t port_writes;
    std::uint8_t seq_index, map_mask, memory_mode;
    std::vector<pc::Probes::PortWrite> log;
};

// Two machines in one state, each with the game's mode and the same noise in all four planes.
class Twin {
public:
    explicit Twin(Harness& h) : a_(h.m()), b_(host_b_, 1) {
        for (pc::Machine* m : {&a_, &b_}) {
            pc::set_machine(m);
            ModeX(360, 240);
            std::mt19937 rng(7);
            for (int p = 0; p < 4; ++p)
                for (int i = 0; i < 65536; ++i)
                    m->vga().plane_mut(p)[i] = static_cast<std::uint8_t>(rng());
        }
        pc::set_machine(&a_);
    }
    ~Twin() { pc::set_machine(&a_); }

    // The sprite placed at (x, y) with cell `current` on page offset `page`: the reference loop on
    // one machine, Draw on the other.
    void draw_both(TSprite& s, Longint x, Longint y, Word current, Word page, Before before) {
        s.Current = current;
        s.GotoXY(x, y);
        Page = page;
        std::vector<pc::Probes::PortWrite> logs[2];
        int i = 0;
        for (pc::Machine* m : {&a_, &b_}) {
            pc::set_machine(m);
            prepare(*m, before, &logs[i]);
            start_[i] = {m->now(), m->probes.port_writes};
            if (m == &a_) {
                s.draw_reference();
            } else {
                s.Draw();
            }
            m->probes.port_log = nullptr;
            ++i;
        }
        pc::set_machine(&a_);
        Page = 0;
        reference_ = observe(a_, logs[0], start_[0]);
        drawn_ = observe(b_, logs[1], start_[1]);
    }

    // Empty when Draw left what the reference loop left; what differs otherwise.
    std::string difference() const {
        std::string d;
        if (drawn_.planes != reference_.planes) {
            for (std::size_t i = 0; i < reference_.planes.size(); ++i)
                if (drawn_.planes[i] != reference_.planes[i]) {
                    d += "plane " + std::to_string(i / 65536) + " offset " +
                         std::to_string(i % 65536) + ": " + std::to_string(drawn_.planes[i]) +
                         " for " + std::to_string(reference_.planes[i]) + "; ";
                    break;
                }
        }
        if (drawn_.now != reference_.now)
            d += "now " + std::to_string(drawn_.now) + " for " + std::to_string(reference_.now) +
                 "; ";
        if (drawn_.port_writes != reference_.port_writes)
            d += "port writes " + std::to_string(drawn_.port_writes) + " for " +
                 std::to_string(reference_.port_writes) + "; ";
        if (drawn_.seq_index != reference_.seq_index || drawn_.map_mask != reference_.map_mask ||
            drawn_.memory_mode != reference_.memory_mode)
            d += "sequencer differs; ";
        bool same_log = drawn_.log.size() == reference_.log.size();
        for (std::size_t i = 0; same_log && i < drawn_.log.size(); ++i)
            same_log = drawn_.log[i].port == reference_.log[i].port &&
                       drawn_.log[i].value == reference_.log[i].value;
        if (!same_log) d += "port log differs; ";
        return d;
    }

private:
    static void prepare(pc::Machine& m, Before before, std::vector<pc::Probes::PortWrite>* log) {
        // Every state starts from the Map Mask selected, all planes on, chain-4 off.
        m.out8(0x3C4, 4);
        m.out8(0x3C5, 0x06);
        m.out8(0x3C4, 2);
        m.out8(0x3C5, 0x0F);
        switch (before) {
            case Before::Plain:
                break;
            case Before::PortLog:
                m.probes.port_log = log;
                break;
            case Before::IndexMemoryMode:
                m.out8(0x3C4, 4);
                break;
            case Before::IndexReset:
                m.out8(0x3C4, 0);
                break;
            case Before::Chain4:
                m.out8(0x3C4, 4);
                m.out8(0x3C5, 0x0E);
                m.out8(0x3C4, 2);
                break;
        }
    }
    struct Start {
        pc::Nanos now;
        std::uint64_t port_writes;
    };
    // What the draw left, its time and port writes counted from `start`.
    static Observed observe(pc::Machine& m, std::vector<pc::Probes::PortWrite>& log, Start start) {
        Observed o;
        o.planes.resize(4 * 65536);
        for (int p = 0; p < 4; ++p)
            std::memcpy(o.planes.data() + p * 65536, m.vga().plane(p), 65536);
        o.now = m.now() - start.now;
        o.port_writes = m.probes.port_writes - start.port_writes;
        o.seq_index = m.vga().seq_index();
        o.map_mask = m.vga().seq(2);
        o.memory_mode = m.vga().seq(4);
        o.log = std::move(log);
        return o;
    }

    pc::Machine& a_;
    replay::ScriptedHost host_b_;
    pc::Machine b_;
    Observed reference_, drawn_;
    Start start_[2]{};
};

struct DrawCase {
    const char* name;
    int w, h, cells;
    Pixels pixels;
    Longint x, y;
    Word current = 1;
    Word page = 0;
    Before before = Before::Plain;
};

void PrintTo(const DrawCase& c, std::ostream* os) {
    *os << c.name;
}

class SpriteCache : public ::testing::TestWithParam<DrawCase> {};

TEST_P(SpriteCache, DrawLeavesWhatTheReferenceLoopLeaves) {
    const DrawCase c = GetParam();
    Harness h(false);
    h.write_file("T.WAD", library(c.w, c.h, c.cells, c.pixels));
    TSprite s{};
    s.Load("T.WAD", 1);
    ASSERT_EQ(s.Head.Cells, c.cells);
    Twin twin(h);
    twin.draw_both(s, c.x, c.y, c.current, c.page, c.before);
    EXPECT_EQ(twin.difference(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Placements, SpriteCache,
    ::testing::Values(
        DrawCase{"inside", 28, 20, 1, Pixels::Holes, 100, 50},
        DrawCase{"inside_x_plus_1", 28, 20, 1, Pixels::Holes, 101, 50},
        DrawCase{"inside_x_plus_2", 28, 20, 1, Pixels::Holes, 102, 50},
        DrawCase{"inside_x_plus_3", 28, 20, 1, Pixels::Holes, 103, 50},
        DrawCase{"left_edge", 28, 20, 1, Pixels::Holes, -3, 50},
        DrawCase{"left_edge_last_column_3", 28, 20, 1, Pixels::Holes, -24, 50},
        DrawCase{"right_edge", 28, 20, 1, Pixels::Holes, 350, 50},
        DrawCase{"right_edge_3_columns", 28, 20, 1, Pixels::Holes, 357, 50},
        DrawCase{"top_edge", 28, 20, 1, Pixels::Holes, 100, -5},
        DrawCase{"top_edge_4_rows", 28, 20, 1, Pixels::Holes, 100, -16},
        DrawCase{"bottom_edge", 28, 20, 1, Pixels::Holes, 100, 230},
        DrawCase{"top_left_corner", 28, 20, 1, Pixels::Holes, -5, -7},
        DrawCase{"bottom_right_corner", 28, 20, 1, Pixels::Holes, 355, 235},
        DrawCase{"row_238", 28, 20, 1, Pixels::Holes, 100, 238},
        DrawCase{"row_239_map_mask_only", 28, 20, 1, Pixels::Holes, 100, 239},
        DrawCase{"row_240_map_mask_only", 28, 20, 1, Pixels::Holes, 100, 240},
        DrawCase{"column_360_nothing", 28, 20, 1, Pixels::Holes, 360, 50},
        DrawCase{"off_left", 28, 20, 1, Pixels::Holes, -25, 50},
        DrawCase{"off_right", 28, 20, 1, Pixels::Holes, 361, 50},
        DrawCase{"off_top", 28, 20, 1, Pixels::Holes, 100, -17},
        DrawCase{"off_bottom", 28, 20, 1, Pixels::Holes, 100, 241},
        DrawCase{"width_1", 1, 9, 1, Pixels::Gradient, 4, 50},
        DrawCase{"width_2", 2, 9, 1, Pixels::Holes, 7, 50},
        DrawCase{"width_3", 3, 9, 1, Pixels::Holes, 6, 50},
        DrawCase{"width_5", 5, 8, 1, Pixels::Holes, 9, 3},
        DrawCase{"width_6_left", 6, 8, 1, Pixels::Gradient, -1, 3},
        DrawCase{"width_13", 13, 7, 1, Pixels::Holes, 77, 100},
        DrawCase{"width_33", 33, 17, 1, Pixels::Holes, 35, 120},
        DrawCase{"width_63_right", 63, 10, 1, Pixels::Holes, 300, 120},
        DrawCase{"width_65", 65, 10, 1, Pixels::Holes, 101, 120},
        DrawCase{"width_65_left", 65, 10, 1, Pixels::Holes, -6, 120},
        DrawCase{"whole_page_and_more", 300, 200, 1, Pixels::Holes, -10, -10},
        DrawCase{"full_width", 360, 20, 1, Pixels::Gradient, 0, 0},
        DrawCase{"height_1", 40, 1, 1, Pixels::Gradient, 10, 238},
        DrawCase{"all_zeros", 28, 20, 1, Pixels::Zeros, 100, 50},
        DrawCase{"sparse_rows", 20, 20, 1, Pixels::Sparse, 100, 50},
        DrawCase{"sparse_rows_clipped", 20, 20, 1, Pixels::Sparse, -7, 225},
        DrawCase{"third_cell", 16, 16, 3, Pixels::Holes, 100, 50, 3},
        DrawCase{"cell_0_not_held", 16, 16, 3, Pixels::Holes, 100, 50, 0},
        DrawCase{"cell_4_not_held", 16, 16, 3, Pixels::Holes, 100, 50, 4},
        DrawCase{"page_1", 28, 20, 1, Pixels::Holes, 200, 200, 1, 21600},
        DrawCase{"page_2_last_rows", 28, 20, 1, Pixels::Holes, 340, 225, 1, 43200},
        DrawCase{"offsets_wrap_at_64k", 28, 20, 1, Pixels::Holes, 100, 50, 1, 0xFF00},
        DrawCase{"row_wraps_at_64k", 64, 4, 1, Pixels::Holes, 0, 0, 1, 65530},
        DrawCase{"port_log_attached", 28, 20, 1, Pixels::Holes, -3, 230, 1, 0, Before::PortLog},
        DrawCase{"index_memory_mode", 28, 20, 1, Pixels::Holes, 100, 50, 1, 0,
                 Before::IndexMemoryMode},
        DrawCase{"index_reset", 28, 20, 1, Pixels::Holes, 100, 50, 1, 0, Before::IndexReset},
        DrawCase{"chain_4", 28, 20, 1, Pixels::Holes, 100, 50, 1, 0, Before::Chain4}),
    [](const ::testing::TestParamInfo<DrawCase>& i) { return std::string(i.param.name); });

// Sizes, places, pages and pixels at random (a fixed seed): every alignment and clip mixed.
TEST(SpriteCacheSweep, RandomPlacementsMatchTheReferenceLoop) {
    Harness h(false);
    std::mt19937 rng(12);
    struct Set {
        TSprite s{};
    };
    std::vector<Set> sets(12);
    for (std::size_t i = 0; i < sets.size(); ++i) {
        const int w = 1 + static_cast<int>(rng() % 80), hh = 1 + static_cast<int>(rng() % 40);
        const auto kind = static_cast<Pixels>(rng() % 4);
        const std::string name = "S" + std::to_string(i) + ".WAD";
        h.write_file(name, library(w, hh, 2, kind, static_cast<std::uint32_t>(i)));
        sets[i].s.Load(std::string_view(name), 1);
        ASSERT_EQ(sets[i].s.Head.Cells, 2);
    }
    Twin twin(h);
    static constexpr Word kPages[] = {0, 21600, 43200, 65000};
    for (int round = 0; round < 300; ++round) {
        TSprite& s = sets[rng() % sets.size()].s;
        const auto x = static_cast<Longint>(rng() % 460) - 90;
        const auto y = static_cast<Longint>(rng() % 320) - 50;
        const auto cell = static_cast<Word>(1 + rng() % 2);
        const Word page = kPages[rng() % 4];
        twin.draw_both(s, x, y, cell, page, Before::Plain);
        ASSERT_EQ(twin.difference(), "")
            << s.Head.X_Size << "x" << s.Head.Y_Size << " at " << x << "," << y << " page " << page;
    }
}

// The cache is built once, at load, from the cells as read; it goes with the set, not with the
// file, and it is what Draw draws wherever it stands in for the column loop. (The cells are
// changed behind the sprite's back here only to see which of the two drew.)
TEST(SpriteCacheSweep, DrawTakesTheCacheExactlyWhereItMay) {
    Harness h(false);
    h.write_file("T.WAD", library(8, 8, 1, Pixels::Gradient));
    TSprite s{};
    s.Load("T.WAD", 1);
    ASSERT_NE(s.cache, nullptr);
    ModeX(360, 240);
    s.Cell[1][0] = 0xEE;  // cell column 0, row 0: page pixel (10, 10)
    s.Current = 1;
    s.GotoXY(10, 10);
    auto& m = h.m();
    for (const bool logged : {false, true}) {
        Fill(0);
        std::vector<pc::Probes::PortWrite> log;
        if (logged) m.probes.port_log = &log;
        s.Draw();
        m.probes.port_log = nullptr;
        // The cache keeps the cell as loaded, and draws whether or not a port log watches: the
        // machine logs the port writes of the draw it makes.
        EXPECT_EQ(h.page_pixel(0, 10, 10), 1 + (16 + 0) % 250) << logged;
        EXPECT_EQ(h.page_pixel(0, 11, 10), 1 + (16 + 1) % 250);
    }
    // A copy shares the cache; a sprite loaded again gets the new file's.
    TSprite copy = s;
    EXPECT_EQ(copy.cache, s.cache);
    h.write_file("T.WAD", library(8, 8, 1, Pixels::Zeros));
    s.Load("T.WAD", 1);
    EXPECT_NE(copy.cache, s.cache);
    Fill(5);
    s.Draw();
    EXPECT_EQ(h.page_pixel(0, 11, 10), 5);
    // A set the file does not hold leaves no cache behind.
    s.Load("T.WAD", 2);
    EXPECT_EQ(s.cache, nullptr);
}

// The cache lives on the host's heap: loading a set takes the program's heap exactly as before.
TEST(SpriteCacheSweep, TheProgramsHeapHoldsTheCellsAlone) {
    Harness h(false);
    h.write_file("T.WAD", library(28, 20, 5, Pixels::Holes));
    const auto before = h.m().runtime().heap_allocations();
    TSprite s{};
    s.Load("T.WAD", 1);
    EXPECT_EQ(h.m().runtime().heap_allocations() - before, 5u);
}

}  // namespace
