// The emulated PC: one object of devices, each in its own file (vga, text_memory, interrupts,
// keyboard, clock, bios, runtime, console; files.hpp holds the runtime's files; retrace.cpp
// holds the retrace's round of the devices and the host), and the routes between
// them and the program. It knows nothing of the game and nothing of the host: a Host (frontend)
// connects it to a window, a terminal or a script.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pc/clock.hpp"
#include "pc/console.hpp"
#include "pc/files.hpp"
#include "pc/host.hpp"
#include "pc/interrupts.hpp"
#include "pc/keyboard.hpp"
#include "pc/ports.hpp"
#include "pc/probes.hpp"
#include "pc/runtime.hpp"
#include "pc/screen.hpp"
#include "pc/text_memory.hpp"
#include "pc/vga.hpp"

namespace pc {

class Machine {
public:
    // `clock_seed`: what the clock gives the random generator when the program seeds it (a fixed
    // value makes a run repeatable); without one the real clock is read.
    explicit Machine(Host& host, std::optional<std::uint64_t> clock_seed = std::nullopt);
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;
    ~Machine();

    // ---- The devices
    Vga& vga() { return vga_; }
    const Vga& vga() const { return vga_; }
    TextMemory& text() { return text_; }
    const TextMemory& text() const { return text_; }
    Keyboard& keyboard() { return keyboard_; }
    const Keyboard& keyboard() const { return keyboard_; }
    Runtime& runtime() { return runtime_; }
    const Runtime& runtime() const { return runtime_; }
    Console& console() { return console_; }
    const Console& console() const { return console_; }
    Probes probes;

    // ---- I/O ports (each costs a bus cycle)
    void out8(std::uint16_t port, std::uint8_t value) {
        clock_.charge(kIoCost);
        ++probes.port_writes;
        if (probes.port_log) probes.port_log->push_back({port, value});
        ports_.out(port, value);
    }
    void out16(std::uint16_t port, std::uint16_t value);  // low byte to port, high byte to port+1
    std::uint8_t in8(std::uint16_t port) {
        clock_.charge(kIoCost);
        return ports_.in(port);
    }

    // ---- The A000h window (64 KiB over four planes), each store charged its bus time
    void store8(std::uint16_t offset, std::uint8_t value) {
        clock_.charge(kStoreCost);
        vga_.store8(offset, value);
    }
    // A 32-bit store: four consecutive bytes, low byte first, offsets wrapping at 64 KiB.
    void store32(std::uint16_t offset, std::uint32_t value) {
        clock_.charge(kStoreCost);
        vga_.store32(offset, value);
    }
    // Fills `count` consecutive 32-bit words from offset with value (a REP STOSD).
    void fill32(std::uint16_t offset, std::uint32_t value, std::uint32_t count);
    // A column draw (vga.hpp) as a loop over its columns makes it: before each column x the Map
    // Mask is written with plane x % 4 through port 3C5h, then the column's opaque pixels are
    // stored. Every port write and every store is charged, counted and logged as out8 and store8
    // do. False, with nothing done, when those port writes would not reach the Map Mask (the
    // sequencer index is not 2) or the stores would not go to one plane (chain-4 is on): the
    // caller then draws column by column.
    bool draw_columns(const ColumnDraw& d);
    // The plane that stores reach while the Map Mask selects exactly one and chain-4 is off
    // (a sprite's column); null otherwise. Writers through it count their stores with
    // count_stores so that the bus time is charged as for store8.
    std::uint8_t* single_write_plane() { return vga_.single_write_plane(); }
    void count_stores(std::uint32_t n) { clock_.charge(kStoreCost * static_cast<Nanos>(n)); }

    // ---- Text memory at B800h
    static constexpr std::size_t kTextBytes = TextMemory::kBytes;
    void text_store(std::size_t offset, std::uint8_t value) { text_.store(offset, value); }
    void text_read(std::size_t offset, std::uint8_t* dst, std::size_t n) const {
        text_.read(offset, dst, n);
    }
    void text_write(std::size_t offset, const std::uint8_t* src, std::size_t n) {
        text_.write(offset, src, n);
    }

    // ---- BIOS (bios.cpp)
    void bios_set_mode(std::uint8_t mode);  // 03h and 13h
    std::uint8_t bios_mode() const { return bios_mode_; }
    // The 8x8 ROM font: codes 0-127 (F000h:FA6Eh); 128-255 follow it for the text screen.
    static std::uint8_t font_row(std::uint8_t code, int row);
    std::uint16_t bios_crtc_port() const { return 0x3D4; }  // word at 0040h:0063h

    // ---- Interrupts and the keyboard
    using Isr = Interrupts::Isr;
    Isr get_int_vec(int n) const { return interrupts_.vector(n); }
    void set_int_vec(int n, Isr isr) { interrupts_.set_vector(n, isr); }
    // Key bytes from the keyboard (noted in probes.key_log).
    void key_bytes(std::span<const std::uint8_t> bytes);
    // Delivers the buffered key bytes, one interrupt each, while the controller may raise them.
    void deliver_interrupts() { keyboard_.deliver(interrupts_); }

    // ---- Time and the display (retrace.cpp)
    Nanos now() const { return clock_.now(); }
    void charge(Nanos t) { clock_.charge(t); }
    const DisplayTiming& timing();
    std::uint64_t retrace_count() const { return clock_.retraces(); }
    // Lets emulated time pass up to t: retraces on the way latch, show and deliver input.
    void advance_to(Nanos t);
    // The processor has nothing to do until something happens: sleeps to the next retrace.
    void idle();
    void delay_ms(std::uint32_t ms);

    // ---- Screens (retrace.cpp): what the display shows now, graphics or text; the text screen
    // with a line echoed while it is typed. The screen returned stays as it is until the next
    // call of either (or the next retrace, for a host that wants screens).
    const Screen& screen();
    const Screen& text_screen(std::string_view typed = {}, bool cursor_phase = true,
                              bool blink_phase = true);

    // ---- Runtime services
    void* get_mem(std::size_t size, std::string_view what = {}) {
        return runtime_.get_mem(size, what);
    }
    void free_mem(void* p) { runtime_.free_mem(p); }
    void randomize_from_clock() { runtime_.randomize_from_clock(); }
    std::uint16_t random(std::uint16_t n) { return runtime_.random(n); }
    std::string file_path(std::string_view name) const { return runtime_.file_path(name); }
    int where_x() const { return console_.where_x(); }
    int where_y() const { return console_.where_y(); }
    void goto_xy(int x, int y) { console_.goto_xy(x, y); }
    void text_color(std::uint8_t c) { console_.text_color(c); }
    // Reads a line with echo in the current colour; at most max_len bytes are kept.
    std::string read_ln(std::size_t max_len);
    using ExitProc = Runtime::ExitProc;
    ExitProc& exit_proc() { return runtime_.exit_proc; }
    [[noreturn]] void halt(int code) { Runtime::halt(code); }
    // The stop the host asks for now (0: none), for a wait outside the clock's wait points.
    int stop_asked() { return host_.stop_requested(); }
    void notice(const std::string& line) { host_.notice(line); }
    [[noreturn]] void run_error(int code, const std::string& what) {
        Runtime::run_error(code, what);
    }
    void run_exit_chain() { runtime_.run_exit_chain(); }
    // A file's lock taken or let go (pc::FileLock), told to the host.
    void file_locked(const std::string& path, bool held) { host_.file_locked(path, held); }

    static constexpr Nanos kIoCost = 500;    // one port access on the ISA bus
    static constexpr Nanos kStoreCost = 20;  // one store into the video window

private:
    friend class Ports;
    // Port 3DAh, Input Status 1: reading it until the retrace bit rises is sleeping until then.
    std::uint8_t in(std::uint16_t port);
    void out(std::uint16_t, std::uint8_t) {}
    void do_retrace();
    void check_stop();

    Host& host_;
    Ports ports_;
    Vga vga_;
    TextMemory text_;
    Interrupts interrupts_;
    Keyboard keyboard_;
    Clock clock_;
    Runtime runtime_;
    Console console_;
    std::uint8_t bios_mode_ = 3;
    KeyBytes arriving_;
    Screen screen_;
};

// The one machine the program runs on.
Machine& M();
void set_machine(Machine* m);

}  // namespace pc
