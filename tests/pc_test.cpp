// The emulated PC: registers, display timing, planar memory, DAC, keyboard controller, runtime.
// Built without the program: the PC is driven through its ports alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "pc/machine.hpp"
#include "support/null_host.hpp"

namespace {

std::filesystem::path reference_dir() {
    return DOWNFIRE_REFERENCE_DIR;
}

// A fresh machine, installed as the current one, its files under a scratch directory of its own.
class Harness {
public:
    explicit Harness(bool with_libraries, std::uint64_t seed = 1) {
        (void)with_libraries;  // the PC's tests need no sprite libraries
        char tmpl[] = "/tmp/downfire-pc-test-XXXXXX";
        if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
        dir_ = tmpl;
        machine_ = std::make_unique<pc::Machine>(host_, seed);
        machine_->runtime().set_root(dir_);
        pc::set_machine(machine_.get());
    }
    ~Harness() {
        pc::set_machine(nullptr);
        machine_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    pc::Machine& m() { return *machine_; }
    const std::filesystem::path& dir() const { return dir_; }
    void write_file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        std::ofstream f(dir_ / name, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
    }
    std::vector<std::uint8_t> read_file(const std::string& name) const {
        std::ifstream f(dir_ / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    }

private:
    test::NullHost host_;
    std::filesystem::path dir_;
    std::unique_ptr<pc::Machine> machine_;
};

// An indexed register write through one 16-bit port write (index low, value high).
void Word_Out(std::uint16_t port, std::uint8_t index, std::uint8_t value) {
    pc::M().out16(port, static_cast<std::uint16_t>(index | value << 8));
}

// The unchained 256-colour modes as a program sets them up: mode 13h, chain-4 off, then the
// CRTC and clock for 320 or 360 dots and 200 or 240 lines.
void ModeX(int xres, int yres) {
    auto& m = pc::M();
    m.bios_set_mode(0x13);
    Word_Out(0x3C4, 4, 0x06);
    auto crtc = [](std::uint8_t reg, std::uint8_t value) { Word_Out(0x3D4, reg, value); };
    crtc(0x14, 0x00);
    crtc(0x17, 0xE3);
    if (xres == 360) {
        crtc(0x11, 0x2C);
        m.out8(0x3C2, 0xE7);
        const std::uint8_t horizontal[][2] = {{0x00, 0x6B}, {0x01, 0x59}, {0x02, 0x5A},
                                              {0x03, 0x8E}, {0x04, 0x5E}, {0x05, 0x8A},
                                              {0x13, 0x2D}, {0x11, 0x8E}};
        for (const auto& r : horizontal) crtc(r[0], r[1]);
    } else {
        m.out8(0x3C2, 0xE3);
    }
    if (yres == 240) {
        const std::uint8_t vertical[][2] = {{0x11, 0x2C}, {0x06, 0x0D}, {0x07, 0x3E}, {0x10, 0xEA},
                                            {0x11, 0xAC}, {0x12, 0xDF}, {0x15, 0xE7}, {0x16, 0x06}};
        for (const auto& r : vertical) crtc(r[0], r[1]);
    }
}

// The display start address, high byte and low byte through the CRTC's index and data ports.
void VideoTop(std::uint16_t offset) {
    auto& m = pc::M();
    m.out8(0x3D4, 0x0D);
    m.out8(0x3D5, static_cast<std::uint8_t>(offset & 0xFF));
    m.out8(0x3D4, 0x0C);
    m.out8(0x3D5, static_cast<std::uint8_t>(offset >> 8));
}

TEST(Display, TimingFromTheRegistersOfBothModes) {
    Harness h(false);
    auto& m = h.m();
    m.bios_set_mode(0x13);
    {
        const auto& t = m.timing();
        EXPECT_EQ(t.width, 320);
        EXPECT_EQ(t.height, 200);
        EXPECT_EQ(t.vertical_total, 449);
        EXPECT_EQ(t.retrace_start, 412);
        EXPECT_EQ(t.retrace_lines, 2);
        EXPECT_NEAR(t.refresh_hz, 70.086, 0.001);
    }
    ModeX(360, 240);
    {
        const auto& t = m.timing();
        EXPECT_EQ(t.width, 360);
        EXPECT_EQ(t.height, 240);
        EXPECT_EQ(t.scans_per_row, 2);
        EXPECT_EQ(t.horizontal_total, 112);
        EXPECT_EQ(t.vertical_total, 527);
        EXPECT_EQ(t.vertical_display, 480);
        EXPECT_EQ(t.retrace_start, 490);
        EXPECT_EQ(t.retrace_lines, 2);
        EXPECT_EQ(t.row_pitch, 90);
        EXPECT_NEAR(t.refresh_hz, 59.980, 0.001);
    }
    ModeX(320, 200);
    EXPECT_EQ(m.timing().width, 320);
    EXPECT_EQ(m.timing().height, 200);
    EXPECT_NEAR(m.timing().refresh_hz, 70.086, 0.001);
}

TEST(Display, CrtcProtectionKeepsTheHorizontalRegisters) {
    Harness h(false);
    auto& m = h.m();
    m.bios_set_mode(0x13);  // leaves 11h at 8Eh: registers 0-7 protected
    Word_Out(0x3D4, 0x00, 0x12);
    Word_Out(0x3D4, 0x07, 0xFF);
    EXPECT_EQ(m.vga().crtc(0x00), 0x5F);
    EXPECT_EQ(m.vga().crtc(0x07), 0x1F | 0x10);  // only bit 4 is taken
    Word_Out(0x3D4, 0x11, 0x0E);
    Word_Out(0x3D4, 0x00, 0x12);
    EXPECT_EQ(m.vga().crtc(0x00), 0x12);
}

TEST(Display, RetraceLatchesTheStartAddressAndPollingSleepsUntilIt) {
    Harness h(false);
    auto& m = h.m();
    ModeX(360, 240);
    VideoTop(21600);
    EXPECT_EQ(m.vga().latched_start(), 0);
    const auto before = m.retrace_count();
    const auto t0 = m.now();
    EXPECT_EQ(m.in8(0x3DA) & 0x08, 0x08);
    EXPECT_EQ(m.retrace_count(), before + 1);
    EXPECT_EQ(m.vga().latched_start(), 21600);
    // Inside the retrace a second poll returns at once, without waiting for another one.
    const auto t1 = m.now();
    EXPECT_EQ(m.in8(0x3DA) & 0x08, 0x08);
    EXPECT_EQ(m.retrace_count(), before + 1);
    EXPECT_GT(t1, t0);
    // The next poll after the retrace is over waits a whole frame.
    m.charge(200'000);
    m.in8(0x3DA);
    EXPECT_EQ(m.retrace_count(), before + 2);
    EXPECT_NEAR(static_cast<double>(m.now() - t1), 16.672e6, 0.01e6);
}

TEST(Display, DelayPassesRetraces) {
    Harness h(false);
    auto& m = h.m();
    ModeX(360, 240);
    const auto before = m.retrace_count();
    m.delay_ms(1000);
    EXPECT_NEAR(static_cast<double>(m.retrace_count() - before), 60, 1);
}

TEST(Palette, ModeSwitchLoadsTheStandardPalette) {
    Harness h(false);
    std::ifstream f(reference_dir() / "vga-palette.txt");
    ASSERT_TRUE(f) << "no vga-palette.txt in " << reference_dir();
    auto& m = h.m();
    m.bios_set_mode(0x13);
    std::string line;
    int rows = 0;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        int i, r, g, b;
        in >> i >> r >> g >> b;
        ASSERT_EQ(m.vga().dac()[i * 3 + 0], r) << i;
        ASSERT_EQ(m.vga().dac()[i * 3 + 1], g) << i;
        ASSERT_EQ(m.vga().dac()[i * 3 + 2], b) << i;
        ++rows;
    }
    EXPECT_EQ(rows, 256);
}

TEST(Palette, DacPortsAutoIncrementInRedGreenBlueOrder) {
    Harness h(false);
    auto& m = h.m();
    m.out8(0x3C8, 10);
    for (int v : {1, 2, 3, 4, 5, 0xFF}) m.out8(0x3C9, static_cast<std::uint8_t>(v));
    m.out8(0x3C7, 10);
    std::vector<int> got;
    for (int i = 0; i < 6; ++i) got.push_back(m.in8(0x3C9));
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4, 5, 63}));
    EXPECT_EQ(pc::dac6_to_8(63), 255);
    EXPECT_EQ(pc::dac6_to_8(21), 85);
    EXPECT_EQ(pc::dac6_to_8(1), 4);
}

TEST(Memory, StoresLandInThePlanesTheMapMaskSelects) {
    Harness h(false);
    auto& m = h.m();
    ModeX(360, 240);
    Word_Out(0x3C4, 2, 0x05);
    m.store8(100, 7);
    EXPECT_EQ(m.vga().plane(0)[100], 7);
    EXPECT_EQ(m.vga().plane(1)[100], 0);
    EXPECT_EQ(m.vga().plane(2)[100], 7);
    EXPECT_EQ(m.vga().plane(3)[100], 0);
    m.store32(0xFFFE, 0x04030201);  // wraps at the end of the window
    EXPECT_EQ(m.vga().plane(0)[0xFFFE], 1);
    EXPECT_EQ(m.vga().plane(0)[0xFFFF], 2);
    EXPECT_EQ(m.vga().plane(0)[0], 3);
    EXPECT_EQ(m.vga().plane(2)[1], 4);
}

// A column draw leaves what its columns drawn one by one leave: the Map Mask written before each
// column, each opaque pixel stored. Rows past 255 a group (the draw counts its stores in byte
// lanes), 8- and 16-byte rows, a row that wraps at the end of the window, and holes.
TEST(Memory, ColumnDrawLeavesWhatItsColumnsDrawnOneByOneLeave) {
    struct Case {
        const char* name;
        std::uint32_t first, last, rows;
        std::uint16_t page;
    };
    const Case cases[] = {{"one_column_tall", 5, 5, 300, 0},
                          {"narrow_tall", 3, 30, 400, 100},
                          {"wide", 1, 150, 270, 7},
                          {"wraps_at_64k", 0, 63, 4, 65530}};
    for (const Case& c : cases) {
        const std::uint32_t columns = c.last - c.first + 1;
        std::vector<std::uint16_t> offsets(c.rows);
        for (std::uint32_t y = 0; y < c.rows; ++y) offsets[y] = static_cast<std::uint16_t>(y * 90);
        // The pixels of column x, row y: opaque or not by a fixed pattern.
        auto pixel = [](std::uint32_t x, std::uint32_t y) {
            return static_cast<std::uint8_t>((x * 7 + y * 3) % 5 == 0 ? 0 : 1 + (x + y) % 200);
        };
        std::vector<pc::Probes::PortWrite> logs[2];
        std::vector<std::uint8_t> planes[2];
        pc::Nanos spent[2];
        std::uint64_t writes[2];
        for (int way = 0; way < 2; ++way) {
            Harness h(false);
            auto& m = h.m();
            ModeX(360, 240);
            m.out8(0x3C4, 2);
            for (int p = 0; p < 4; ++p)
                for (int i = 0; i < 65536; ++i)
                    m.vga().plane_mut(p)[i] = static_cast<std::uint8_t>(i);
            const pc::Nanos start = m.now();
            const std::uint64_t start_writes = m.probes.port_writes;
            m.probes.port_log = &logs[way];
            if (way == 0) {
                for (std::uint32_t x = c.first; x <= c.last; ++x) {
                    m.out8(0x3C5, static_cast<std::uint8_t>(1 << (x % 4)));
                    for (std::uint32_t y = 0; y < c.rows; ++y)
                        if (const std::uint8_t v = pixel(x, y))
                            m.store8(static_cast<std::uint16_t>(c.page + x / 4 + offsets[y]), v);
                }
            } else {
                // Each group's rows, one row a plane's run, 16 bytes of slack behind.
                std::vector<std::uint8_t> bytes[4];
                pc::ColumnDraw d{c.page, c.first, c.last, offsets, {}};
                for (std::uint32_t k = 0; k < 4 && k < columns; ++k) {
                    const std::uint32_t n = (columns - k + 3) / 4;
                    bytes[k].assign(n * c.rows + 16, 0);
                    for (std::uint32_t y = 0; y < c.rows; ++y)
                        for (std::uint32_t i = 0; i < n; ++i)
                            bytes[k][y * n + i] = pixel(c.first + k + 4 * i, y);
                    d.groups[k] = {bytes[k].data(), n, 0, c.rows};
                }
                ASSERT_TRUE(m.draw_columns(d)) << c.name;
            }
            m.probes.port_log = nullptr;
            spent[way] = m.now() - start;
            writes[way] = m.probes.port_writes - start_writes;
            for (int p = 0; p < 4; ++p)
                planes[way].insert(planes[way].end(), m.vga().plane(p), m.vga().plane(p) + 65536);
        }
        EXPECT_TRUE(planes[0] == planes[1]) << c.name;
        EXPECT_EQ(spent[1], spent[0]) << c.name;
        EXPECT_EQ(writes[1], writes[0]) << c.name;
        ASSERT_EQ(logs[1].size(), logs[0].size()) << c.name;
        for (std::size_t i = 0; i < logs[0].size(); ++i)
            EXPECT_EQ(logs[1][i].value, logs[0][i].value) << c.name << " write " << i;
    }
}

// With the sequencer index away from the Map Mask, or chain-4 on, a column draw does nothing and
// says so: its columns are drawn one by one.
TEST(Memory, ColumnDrawRefusesWhereItsPortWritesWouldNotSelectAPlane) {
    Harness h(false);
    auto& m = h.m();
    ModeX(360, 240);
    const std::uint16_t offsets[1] = {0};
    const std::uint8_t row[17] = {9};
    const pc::ColumnDraw d{0, 0, 0, offsets, {{{row, 1, 0, 1}}}};
    m.out8(0x3C4, 4);
    const pc::Nanos before = m.now();
    EXPECT_FALSE(m.draw_columns(d));
    EXPECT_EQ(m.now(), before);
    EXPECT_EQ(m.vga().plane(0)[0], 0);
    m.out8(0x3C5, 0x0E);  // chain-4 on
    m.out8(0x3C4, 2);
    EXPECT_FALSE(m.draw_columns(d));
    m.out8(0x3C4, 4);
    m.out8(0x3C5, 0x06);
    m.out8(0x3C4, 2);
    EXPECT_TRUE(m.draw_columns(d));
    EXPECT_EQ(m.vga().plane(0)[0], 9);
}

TEST(Keyboard, BytesArriveOneInterruptAtATimeAfterEndOfInterrupt) {
    Harness h(false);
    auto& m = h.m();
    static std::vector<int> seen;
    static bool acknowledge;
    seen.clear();
    acknowledge = false;
    m.set_int_vec(9, [] {
        seen.push_back(pc::M().in8(0x60));
        if (acknowledge) pc::M().out8(0x20, 0x20);
    });
    const std::uint8_t bytes[] = {0xE0, 0x48, 0xE0, 0xC8};
    m.key_bytes(bytes);
    m.deliver_interrupts();
    EXPECT_EQ(seen, (std::vector<int>{0xE0}));  // no end of interrupt: the controller waits
    acknowledge = true;
    m.out8(0x20, 0x20);
    m.deliver_interrupts();
    EXPECT_EQ(seen, (std::vector<int>{0xE0, 0x48, 0xE0, 0xC8}));
}

// The controller holds a fixed number of bytes while the handler has not taken them: the bytes
// beyond are dropped as a real keyboard's buffer drops them, and the rest come out in order (also
// across the end of the buffer's ring). (The soak checks that no byte costs an allocation.)
TEST(Keyboard, BytesBeyondTheBufferAreDroppedTheRestKeepTheirOrder) {
    Harness h(false);
    auto& m = h.m();
    static std::vector<int> seen;
    static bool acknowledge;
    seen.clear();
    acknowledge = false;
    m.set_int_vec(9, [] {
        seen.push_back(pc::M().in8(0x60));
        if (acknowledge) pc::M().out8(0x20, 0x20);
    });
    constexpr std::size_t kRoom = pc::Keyboard::kBuffer;
    std::vector<std::uint8_t> first(3), more(kRoom + 5);
    for (std::size_t i = 0; i < first.size(); ++i) first[i] = static_cast<std::uint8_t>(i);
    for (std::size_t i = 0; i < more.size(); ++i) more[i] = static_cast<std::uint8_t>(100 + i);
    m.key_bytes(first);
    m.deliver_interrupts();  // byte 0 is in service and not acknowledged: 1 and 2 wait
    ASSERT_EQ(seen, (std::vector<int>{0}));
    m.key_bytes(more);  // room for kRoom - 2 of them
    EXPECT_EQ(m.keyboard().pending(), kRoom);
    EXPECT_EQ(m.keyboard().dropped(), more.size() - (kRoom - 2));
    acknowledge = true;
    m.out8(0x20, 0x20);
    m.deliver_interrupts();
    std::vector<int> want = {0, 1, 2};
    for (std::size_t i = 0; i < kRoom - 2; ++i) want.push_back(more[i]);
    EXPECT_EQ(seen, want);
    EXPECT_EQ(m.keyboard().pending(), 0u);
    // Room again once the handler has taken them.
    m.key_bytes(more);
    m.deliver_interrupts();
    EXPECT_EQ(seen.size(), want.size() + kRoom);
}

TEST(Runtime, RandomIsRepeatableAndInRange) {
    Harness a(false, 42);
    a.m().randomize_from_clock();
    std::vector<int> first;
    int hist[7] = {};
    for (int i = 0; i < 7000; ++i) {
        const int v = a.m().random(7);
        ASSERT_LT(v, 7);
        ++hist[v];
        if (i < 10) first.push_back(v);
    }
    for (int c : hist) EXPECT_NEAR(c, 1000, 150);
    EXPECT_EQ(a.m().random(0), 0);
    a.m().runtime().set_rand_seed(42);
    std::vector<int> again;
    for (int i = 0; i < 10; ++i) again.push_back(a.m().random(7));
    EXPECT_EQ(first, again);
}

TEST(Runtime, RunErrorEndsWithItsCodeAndRunsTheExitChain) {
    Harness h(false);
    static int ran;
    ran = 0;
    h.m().exit_proc() = [] { ++ran; };
    try {
        h.m().run_error(100, "X.WAD: the file ends inside cell 2 of set 1");
        FAIL();
    } catch (const pc::ProgramEnd& e) {
        EXPECT_EQ(e.code, 100);
        EXPECT_EQ(e.message,
                  "downfire: runtime error 100 (disk read error): X.WAD: the file ends inside "
                  "cell 2 of set 1");
    }
    h.m().run_exit_chain();
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(h.m().exit_proc(), nullptr);
}

TEST(Runtime, HeapRefusesBlocksOf64KiBAndMore) {
    Harness h(false);
    EXPECT_NE(h.m().get_mem(65535), nullptr);
    try {
        h.m().get_mem(65536);
        FAIL();
    } catch (const pc::ProgramEnd& e) {
        EXPECT_EQ(e.code, 203);
    }
}

// The program's file names are taken from the run's directory, whatever the process's own
// current directory is; without one they are the names themselves.
TEST(Runtime, FileNamesResolveUnderTheRunsDirectory) {
    pc::Runtime none(std::nullopt);
    EXPECT_EQ(none.file_path("HIGHSCOR.E"), "HIGHSCOR.E");
    Harness h(false);
    EXPECT_EQ(h.m().file_path("HIGHSCOR.E"), (h.dir() / "HIGHSCOR.E").string());
    EXPECT_NE(std::filesystem::current_path(), h.dir());
}

TEST(Runtime, AtomicWriterLeavesTheOldFileUntilCommit) {
    Harness h(false);
    h.write_file("T.DAT", {1, 2, 3});
    const std::string path = h.m().file_path("T.DAT");
    {
        pc::AtomicWriter w;
        ASSERT_TRUE(w.create(path));
        ASSERT_TRUE(w.write("abcd", 4));
        EXPECT_EQ(h.read_file("T.DAT"), (std::vector<std::uint8_t>{1, 2, 3}));
        // Abandoned (as when the program stops in the middle): the old file stays whole.
    }
    EXPECT_EQ(h.read_file("T.DAT"), (std::vector<std::uint8_t>{1, 2, 3}));
    pc::AtomicWriter w;
    ASSERT_TRUE(w.create(path));
    ASSERT_TRUE(w.write("ab", 2));
    ASSERT_TRUE(w.commit());
    EXPECT_EQ(h.read_file("T.DAT"), (std::vector<std::uint8_t>{'a', 'b'}));
    int files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(h.dir())) ++files;
    EXPECT_EQ(files, 1);  // no temporary file left behind
}

}  // namespace
