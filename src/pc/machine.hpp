// The emulated PC: a small VGA (sequencer, CRTC, DAC, four planes behind the A000h window,
// Input Status), text memory at B800h, the BIOS services the program calls, the keyboard
// controller with IRQ 1, and the runtime services of the program (files, heap, console, delay,
// random generator, exit chain, runtime errors). It knows nothing of the game and nothing of the
// host: a Host (frontend) connects it to a window, a terminal or a script.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pc/files.hpp"

namespace pc {

using Nanos = std::int64_t;

class Machine;

// Ends the program: thrown by Halt and RunError, caught by the program's entry, which then runs
// the exit chain and gives the code back to the host.
struct ProgramEnd {
    int code;
    std::string message;  // empty for a plain Halt; the runtime error line otherwise
};

// The real machine behind the emulated one. Every call is made from the program's one thread.
class Host {
public:
    virtual ~Host() = default;
    // The start of a vertical retrace: the start address has just been latched.
    virtual void retrace(Machine& m) { (void)m; }
    // A chance to hand key bytes to the keyboard controller (Machine::key_bytes). Called at every
    // retrace, before the pending bytes are delivered.
    virtual void poll_input(Machine& m) { (void)m; }
    // The emulated clock is about to jump forward to `t`. Real hosts block until the wall clock
    // reaches it; virtual hosts return at once.
    virtual void wait_until(Machine& m, Nanos t) { (void)m, (void)t; }
    // The text screen should be shown as it stands (before a line is read, and at the end).
    virtual void show_text(Machine& m) { (void)m; }
    // Reads one line of console input (without the line end). nullopt: end of input.
    virtual std::optional<std::string> read_line(Machine& m) = 0;
    // Asked at every wait point: a non-zero result ends the program with that exit code (a
    // closed window, a signal).
    virtual int stop_requested() { return 0; }
    // The program has ended: close the window, put the terminal back, show the final text screen.
    virtual void shutdown(Machine& m) { (void)m; }
};

// What the CRTC and Miscellaneous Output registers say the display shows.
struct DisplayTiming {
    double dot_clock_hz = 0;
    int horizontal_total = 0;    // character clocks
    int horizontal_display = 0;  // character clocks
    int dots_per_char = 8;
    int vertical_total = 0;    // scan lines
    int vertical_display = 0;  // scan lines
    int retrace_start = 0;     // scan line
    int retrace_lines = 0;     // scan lines of vertical retrace
    int scans_per_row = 1;     // from Maximum Scan Line (and its double-scan bit)
    int width = 0;             // pixels a row (graphics modes)
    int height = 0;            // rows
    int row_pitch = 0;         // bytes of each plane per row
    double refresh_hz = 0;
    Nanos frame_ns = 0;
    Nanos line_ns = 0;
};

enum class VideoKind : std::uint8_t { Text, Graphics256 };

class Machine {
public:
    // `clock_seed`: what the clock gives the random generator when the program seeds it (a fixed
    // value makes a run repeatable); without one the real clock is read.
    explicit Machine(Host& host, std::optional<std::uint64_t> clock_seed = std::nullopt);
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;
    ~Machine();

    Host& host() { return host_; }

    // ---- I/O ports
    void out8(std::uint16_t port, std::uint8_t value);
    void out16(std::uint16_t port, std::uint16_t value);  // low byte to port, high byte to port+1
    std::uint8_t in8(std::uint16_t port);

    // ---- The A000h window (64 KiB over four planes)
    void store8(std::uint16_t offset, std::uint8_t value) {
        now_ += kStoreCost;
        if (chain4()) {
            planes_[offset & 3][offset & 0xFFFC] = value;
            return;
        }
        const std::uint8_t mask = seq_[2];
        if (mask & 1) planes_[0][offset] = value;
        if (mask & 2) planes_[1][offset] = value;
        if (mask & 4) planes_[2][offset] = value;
        if (mask & 8) planes_[3][offset] = value;
    }
    // A 32-bit store: four consecutive bytes, low byte first, offsets wrapping at 64 KiB.
    void store32(std::uint16_t offset, std::uint32_t value);
    // Fills `count` consecutive 32-bit words from offset with value (a REP STOSD).
    void fill32(std::uint16_t offset, std::uint32_t value, std::uint32_t count);
    // The plane that stores reach while the Map Mask selects exactly one and chain-4 is off
    // (a sprite's column); null otherwise. Writers through it count their stores with
    // count_stores so that the bus time is charged as for store8.
    std::uint8_t* single_write_plane() {
        if (chain4()) return nullptr;
        switch (seq_[2] & 0x0F) {
            case 1:
                return planes_[0].data();
            case 2:
                return planes_[1].data();
            case 4:
                return planes_[2].data();
            case 8:
                return planes_[3].data();
            default:
                return nullptr;
        }
    }
    void count_stores(std::uint32_t n) { now_ += kStoreCost * static_cast<Nanos>(n); }
    const std::uint8_t* plane(int p) const { return planes_[p].data(); }
    std::uint8_t* plane_mut(int p) { return planes_[p].data(); }

    // ---- Text memory at B800h
    static constexpr std::size_t kTextBytes = 0x8000;
    std::uint8_t text_byte(std::size_t offset) const { return text_[offset]; }
    // Stores one byte; offsets past text memory are ignored.
    void text_store(std::size_t offset, std::uint8_t value);
    // Block copies for saving and restoring the screen.
    void text_read(std::size_t offset, std::uint8_t* dst, std::size_t n) const;
    void text_write(std::size_t offset, const std::uint8_t* src, std::size_t n);
    // True for a cell that a store (not a block copy) has written since the program began.
    bool text_cell_written(std::size_t cell) const { return text_written_[cell]; }
    VideoKind video_kind() const { return kind_; }

    // ---- BIOS
    void bios_set_mode(std::uint8_t mode);  // 03h and 13h
    std::uint8_t bios_mode() const { return bios_mode_; }
    // The 8x8 ROM font: codes 0-127 (F000h:FA6Eh); 128-255 follow it for the text screen.
    static std::uint8_t font_row(std::uint8_t code, int row);
    std::uint16_t bios_crtc_port() const { return 0x3D4; }  // word at 0040h:0063h

    // ---- Display state
    const DisplayTiming& timing();
    std::uint16_t latched_start() const { return latched_start_; }
    std::uint16_t crtc_start() const {
        return static_cast<std::uint16_t>(crtc_[0x0C] << 8 | crtc_[0x0D]);
    }
    std::uint8_t crtc(int index) const { return crtc_[index]; }
    std::uint8_t seq(int index) const { return seq_[index]; }
    std::uint8_t misc_output() const { return misc_; }
    std::uint8_t seq_index() const { return seq_index_; }
    const std::array<std::uint8_t, 768>& dac() const { return dac_; }
    // Palette index of pixel (x, y) of the displayed picture (latched start address).
    std::uint8_t displayed_pixel(int x, int y);
    // The displayed picture as palette indices, width x height, row by row.
    void scanout(std::vector<std::uint8_t>& out);
    std::uint64_t retrace_count() const { return retraces_; }
    bool chain4() const { return (seq_[4] & 0x08) != 0; }

    // ---- Keyboard controller and interrupts
    using Isr = void (*)();
    Isr get_int_vec(int n) const { return vectors_[n]; }
    void set_int_vec(int n, Isr isr) { vectors_[n] = isr; }
    void key_bytes(std::span<const std::uint8_t> bytes);
    // Delivers queued key bytes, one interrupt each, while the controller may raise them.
    void deliver_interrupts();
    std::size_t pending_key_bytes() const { return kbd_queue_.size(); }
    // Forgets the bytes not yet delivered (a replay puts its own in their place).
    void drop_pending_keys() { kbd_queue_.clear(); }
    // When set, every byte handed to the controller is noted with the retrace it came at.
    struct KeyEvent {
        std::uint64_t retrace;
        std::uint8_t byte;
    };
    std::vector<KeyEvent>* key_log = nullptr;

    // ---- Time
    Nanos now() const { return now_; }
    void charge(Nanos t) { now_ += t; }
    // Lets emulated time pass up to t: retraces on the way latch, show and deliver input.
    void advance_to(Nanos t);
    // The processor has nothing to do until something happens: sleeps to the next retrace.
    void idle();
    void delay_ms(std::uint32_t ms);

    // ---- Runtime: heap (blocks below 64 KiB, owned by the machine)
    void* get_mem(std::size_t size);
    void free_mem(void* p);
    std::uint64_t heap_allocations() const { return heap_allocs_; }

    // ---- Runtime: random generator (our own; results fixed everywhere)
    void randomize_from_clock();
    // Sets the generator's state (the clock's seed is taken as it is, so this repeats a run).
    void set_rand_seed(std::uint64_t s) { rand_seed_ = s; }
    std::uint64_t rand_seed() const { return rand_seed_; }
    // A uniform number 0..n-1 (0 for n = 0).
    std::uint16_t random(std::uint16_t n);
    std::uint64_t random_draws() const { return random_draws_; }

    // ---- Runtime: console
    int where_x() const { return cursor_x_ + 1; }  // from 1
    int where_y() const { return cursor_y_ + 1; }
    void goto_xy(int x, int y);  // from 1
    void text_color(std::uint8_t c) { text_attr_ = (text_attr_ & 0xF0) | (c & 0x0F); }
    std::uint8_t text_attr() const { return text_attr_; }
    // Reads a line with echo in the current colour; at most max_len bytes are kept.
    std::string read_ln(std::size_t max_len);

    // ---- Runtime: exit chain and ends
    using ExitProc = void (*)();
    ExitProc exit_proc = nullptr;
    [[noreturn]] void halt(int code);
    [[noreturn]] void run_error(int code, const std::string& what);
    // Runs the exit procedures until the chain is empty.
    void run_exit_chain();
    static const char* run_error_meaning(int code);

    // ---- Traffic counters and an optional log of port writes, for tests
    struct PortWrite {
        std::uint16_t port;
        std::uint8_t value;
    };
    std::vector<PortWrite>* port_log = nullptr;
    std::uint64_t port_writes = 0;

    static constexpr Nanos kIoCost = 500;    // one port access on the ISA bus
    static constexpr Nanos kStoreCost = 20;  // one store into the video window

private:
    void crtc_write(std::uint8_t index, std::uint8_t value);
    void dac_write(std::uint8_t value);
    std::uint8_t dac_read();
    void timing_changed();
    void do_retrace();
    void check_stop();
    void console_put(std::uint8_t ch);
    void console_newline();

    Host& host_;
    std::array<std::array<std::uint8_t, 65536>, 4> planes_{};
    std::array<std::uint8_t, kTextBytes> text_{};
    std::vector<bool> text_written_ = std::vector<bool>(kTextBytes / 2, false);
    std::array<std::uint8_t, 8> seq_{};
    std::uint8_t seq_index_ = 0;
    std::array<std::uint8_t, 0x19> crtc_{};
    std::uint8_t crtc_index_ = 0;
    std::uint8_t misc_ = 0;
    std::array<std::uint8_t, 768> dac_{};
    std::uint8_t dac_write_index_ = 0, dac_read_index_ = 0;
    int dac_write_phase_ = 0, dac_read_phase_ = 0;
    std::uint8_t bios_mode_ = 3;
    VideoKind kind_ = VideoKind::Text;

    DisplayTiming timing_{};
    bool timing_dirty_ = true;
    Nanos next_retrace_ = 0;
    Nanos retrace_end_ = -1;
    std::uint16_t latched_start_ = 0;
    std::uint64_t retraces_ = 0;

    std::array<Isr, 256> vectors_{};
    std::deque<std::uint8_t> kbd_queue_;
    std::uint8_t kbd_out_ = 0;
    bool irq_in_service_ = false;

    Nanos now_ = 0;

    std::vector<std::unique_ptr<std::uint8_t[]>> heap_;
    std::uint64_t heap_allocs_ = 0;
    std::size_t heap_used_ = 0;
    std::size_t heap_limit_ = 8u << 20;
    std::vector<std::size_t> heap_sizes_;

    std::uint64_t rand_seed_ = 0;
    std::optional<std::uint64_t> clock_seed_;
    std::uint64_t random_draws_ = 0;

    int cursor_x_ = 0, cursor_y_ = 0;  // from 0
    std::uint8_t text_attr_ = 0x07;
};

// SIGINT, SIGTERM and SIGHUP only set a flag; the machine ends the program at its next wait point
// with exit code 128 + the signal's number.
void install_signal_handlers();
int pending_signal();

// The one machine the program runs on.
Machine& M();
void set_machine(Machine* m);

// The 6-bit DAC value as 8 bits.
constexpr std::uint8_t dac6_to_8(std::uint8_t v) {
    return static_cast<std::uint8_t>(((v & 63) * 255 + 31) / 63);
}

// The standard VGA palette of mode 13h, 256 entries of red, green, blue (6 bits each).
const std::array<std::uint8_t, 768>& default_palette();

}  // namespace pc
