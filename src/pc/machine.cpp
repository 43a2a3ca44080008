#include "pc/machine.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

#include "pc/font8x8.hpp"

namespace pc {

namespace {

Machine* g_machine = nullptr;

// The CRTC registers 00h-18h as BIOS mode 13h leaves them.
constexpr std::array<std::uint8_t, 0x19> kMode13Crtc = {
    0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00, 0x41, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x40, 0x96, 0xB9, 0xA3, 0xFF};
// The CRTC registers of BIOS mode 3 (80x25 colour text, 9-dot characters).
constexpr std::array<std::uint8_t, 0x19> kMode3Crtc = {
    0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
    0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF};

// Mode 3 loads the 64 colours of the EGA into the DAC: bits 0-2 the strong blue, green and red,
// bits 3-5 the weak ones.
std::array<std::uint8_t, 768> text_mode_dac() {
    std::array<std::uint8_t, 768> d{};
    for (int i = 0; i < 64; ++i) {
        auto comp = [i](int strong, int weak) {
            return static_cast<std::uint8_t>(((i >> strong) & 1) * 42 + ((i >> weak) & 1) * 21);
        };
        d[i * 3 + 0] = comp(2, 5);
        d[i * 3 + 1] = comp(1, 4);
        d[i * 3 + 2] = comp(0, 3);
    }
    return d;
}

volatile std::sig_atomic_t g_signal = 0;

extern "C" void on_signal(int sig) {
    g_signal = sig;
}

}  // namespace

Machine& M() {
    return *g_machine;
}
void set_machine(Machine* m) {
    g_machine = m;
}

void install_signal_handlers() {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a blocked read returns with EINTR
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
}

int pending_signal() {
    return g_signal;
}

// ---------------------------------------------------------------------------------------------

Machine::Machine(Host& host, std::optional<std::uint64_t> clock_seed)
    : host_(host), clock_seed_(clock_seed) {
    // The text screen as the command prompt leaves it: blanks in light grey.
    for (std::size_t i = 0; i < kTextBytes; i += 2) {
        text_[i] = 0x20;
        text_[i + 1] = 0x07;
    }
    crtc_ = kMode3Crtc;
    misc_ = 0x67;
    seq_ = {0x03, 0x00, 0x03, 0x00, 0x02, 0, 0, 0};
    dac_ = text_mode_dac();
}

Machine::~Machine() {
    if (g_machine == this) g_machine = nullptr;
}

// ---- ports

void Machine::out8(std::uint16_t port, std::uint8_t value) {
    now_ += kIoCost;
    ++port_writes;
    if (port_log) port_log->push_back({port, value});
    switch (port) {
        case 0x3C2:
            misc_ = value;
            timing_changed();
            break;
        case 0x3C4:
            seq_index_ = value & 0x07;
            break;
        case 0x3C5:
            seq_[seq_index_] = value;
            if (seq_index_ == 1) timing_changed();
            break;
        case 0x3D4:
            crtc_index_ = value;
            break;
        case 0x3D5:
            crtc_write(crtc_index_, value);
            break;
        case 0x3C7:
            dac_read_index_ = value;
            dac_read_phase_ = 0;
            break;
        case 0x3C8:
            dac_write_index_ = value;
            dac_write_phase_ = 0;
            break;
        case 0x3C9:
            dac_write(value);
            break;
        case 0x20:
            if (value == 0x20) irq_in_service_ = false;  // non-specific end of interrupt
            break;
        default:
            break;
    }
}

void Machine::out16(std::uint16_t port, std::uint16_t value) {
    out8(port, static_cast<std::uint8_t>(value & 0xFF));
    out8(static_cast<std::uint16_t>(port + 1), static_cast<std::uint8_t>(value >> 8));
    now_ -= kIoCost;  // one bus cycle for the pair
}

std::uint8_t Machine::in8(std::uint16_t port) {
    now_ += kIoCost;
    switch (port) {
        case 0x3DA: {
            advance_to(now_);
            if (now_ >= retrace_end_) {
                // Polling until the retrace bit rises is the same as sleeping until it does.
                advance_to(next_retrace_);
            }
            return 0x09;  // vertical retrace, display disabled
        }
        case 0x3C9:
            return dac_read();
        case 0x3C5:
            return seq_[seq_index_];
        case 0x3D5:
            return crtc_index_ < crtc_.size() ? crtc_[crtc_index_] : 0;
        case 0x3C7:
            return dac_read_phase_ == 0 ? 0x03 : 0x00;
        case 0x3CC:
            return misc_;
        case 0x60:
            return kbd_out_;
        default:
            return 0xFF;
    }
}

void Machine::crtc_write(std::uint8_t index, std::uint8_t value) {
    if (index >= crtc_.size()) return;
    const bool locked = (crtc_[0x11] & 0x80) != 0;
    if (locked && index <= 0x06) return;
    if (locked && index == 0x07) {
        crtc_[7] = static_cast<std::uint8_t>((crtc_[7] & ~0x10) | (value & 0x10));
    } else {
        crtc_[index] = value;
    }
    if (index != 0x0C && index != 0x0D) timing_changed();
}

void Machine::dac_write(std::uint8_t value) {
    dac_[dac_write_index_ * 3 + dac_write_phase_] = value & 63;
    if (++dac_write_phase_ == 3) {
        dac_write_phase_ = 0;
        ++dac_write_index_;
    }
}

std::uint8_t Machine::dac_read() {
    const std::uint8_t v = dac_[dac_read_index_ * 3 + dac_read_phase_];
    if (++dac_read_phase_ == 3) {
        dac_read_phase_ = 0;
        ++dac_read_index_;
    }
    return v;
}

// ---- video memory

void Machine::store32(std::uint16_t offset, std::uint32_t value) {
    now_ += kStoreCost;
    for (int i = 0; i < 4; ++i) {
        const auto off = static_cast<std::uint16_t>(offset + i);
        const auto b = static_cast<std::uint8_t>(value >> (8 * i));
        if (chain4()) {
            planes_[off & 3][off & 0xFFFC] = b;
            continue;
        }
        for (int p = 0; p < 4; ++p)
            if (seq_[2] & (1 << p)) planes_[p][off] = b;
    }
}

void Machine::fill32(std::uint16_t offset, std::uint32_t value, std::uint32_t count) {
    const std::uint32_t bytes = count * 4;
    const bool uniform = ((value >> 8) & 0xFFFFFF) == (value & 0xFFFFFF) && !chain4();
    if (!uniform || offset + bytes > 65536u) {
        for (std::uint32_t i = 0; i < count; ++i)
            store32(static_cast<std::uint16_t>(offset + 4 * i), value);
        return;
    }
    now_ += kStoreCost * static_cast<Nanos>(count);
    for (int p = 0; p < 4; ++p)
        if (seq_[2] & (1 << p))
            std::memset(planes_[p].data() + offset, static_cast<int>(value & 0xFF), bytes);
}

void Machine::text_store(std::size_t offset, std::uint8_t value) {
    if (offset >= kTextBytes) return;
    text_[offset] = value;
    text_written_[offset / 2] = true;
}

void Machine::text_read(std::size_t offset, std::uint8_t* dst, std::size_t n) const {
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = offset + i < kTextBytes ? text_[offset + i] : std::uint8_t{0};
}

void Machine::text_write(std::size_t offset, const std::uint8_t* src, std::size_t n) {
    for (std::size_t i = 0; i < n && offset + i < kTextBytes; ++i) text_[offset + i] = src[i];
}

// ---- BIOS

void Machine::bios_set_mode(std::uint8_t mode) {
    now_ += 1'000'000;  // a mode switch takes about a millisecond
    const std::uint8_t m = mode & 0x7F;
    const bool clear = (mode & 0x80) == 0;
    if (m == 0x13) {
        bios_mode_ = 0x13;
        kind_ = VideoKind::Graphics256;
        crtc_ = kMode13Crtc;
        misc_ = 0x63;
        seq_ = {0x03, 0x01, 0x0F, 0x00, 0x0E, 0, 0, 0};
        seq_index_ = 0;
        dac_ = default_palette();
        if (clear)
            for (auto& p : planes_) p.fill(0);
    } else {
        bios_mode_ = 0x03;
        kind_ = VideoKind::Text;
        crtc_ = kMode3Crtc;
        misc_ = 0x67;
        seq_ = {0x03, 0x00, 0x03, 0x00, 0x02, 0, 0, 0};
        seq_index_ = 0;
        dac_ = text_mode_dac();
        if (clear)
            for (std::size_t i = 0; i < kTextBytes; i += 2) {
                text_[i] = 0x20;
                text_[i + 1] = 0x07;
            }
        cursor_x_ = cursor_y_ = 0;
    }
    dac_write_index_ = dac_read_index_ = 0;
    dac_write_phase_ = dac_read_phase_ = 0;
    timing_changed();
}

std::uint8_t Machine::font_row(std::uint8_t code, int row) {
    return kFont8x8[code][row & 7];
}

// ---- display

void Machine::timing_changed() {
    timing_dirty_ = true;
}

const DisplayTiming& Machine::timing() {
    if (!timing_dirty_) return timing_;
    timing_dirty_ = false;
    DisplayTiming t;
    const int clock_sel = (misc_ >> 2) & 3;
    t.dot_clock_hz = clock_sel == 1 ? 28'322'000.0 : 25'175'000.0;
    t.dots_per_char = (seq_[1] & 1) ? 8 : 9;
    t.horizontal_total = crtc_[0x00] + 5;
    t.horizontal_display = crtc_[0x01] + 1;
    const int ov = crtc_[0x07];
    t.vertical_total = (crtc_[0x06] | ((ov & 0x01) << 8) | ((ov & 0x20) << 4)) + 2;
    t.vertical_display = (crtc_[0x12] | ((ov & 0x02) << 7) | ((ov & 0x40) << 3)) + 1;
    t.retrace_start = crtc_[0x10] | ((ov & 0x04) << 6) | ((ov & 0x80) << 2);
    const int end_nibble = crtc_[0x11] & 0x0F;
    int lines = 1;
    while (((t.retrace_start + lines) & 0x0F) != end_nibble && lines < 16) ++lines;
    t.retrace_lines = lines;
    t.scans_per_row = ((crtc_[0x09] & 0x1F) + 1) * ((crtc_[0x09] & 0x80) ? 2 : 1);
    const int unit = (crtc_[0x14] & 0x40) ? 4 : ((crtc_[0x17] & 0x40) ? 1 : 2);
    t.row_pitch = crtc_[0x13] * 2 * unit;
    if (kind_ == VideoKind::Graphics256) {
        t.width = t.horizontal_display * 4;
    } else {
        t.width = t.horizontal_display * t.dots_per_char;
    }
    t.height = t.vertical_display / std::max(1, t.scans_per_row);
    const double line_s = t.dots_per_char * t.horizontal_total / t.dot_clock_hz;
    t.refresh_hz = 1.0 / (line_s * t.vertical_total);
    t.line_ns = static_cast<Nanos>(line_s * 1e9 + 0.5);
    t.frame_ns = static_cast<Nanos>(line_s * t.vertical_total * 1e9 + 0.5);
    const bool first = timing_.frame_ns == 0;
    timing_ = t;
    if (first || next_retrace_ <= now_) {
        next_retrace_ = now_ + t.line_ns * t.retrace_start;
    } else {
        // The new timing starts counting from the frame under way.
        next_retrace_ = std::min(next_retrace_, now_ + t.line_ns * t.retrace_start);
    }
    return timing_;
}

std::uint8_t Machine::displayed_pixel(int x, int y) {
    const auto& t = timing();
    if (chain4()) {
        const std::uint32_t a = latched_start_ * 4u + static_cast<std::uint32_t>(y * t.row_pitch) +
                                static_cast<std::uint32_t>(x);
        return planes_[a & 3][(a & 0xFFFC) & 0xFFFF];
    }
    const auto off = static_cast<std::uint16_t>(latched_start_ + y * t.row_pitch + x / 4);
    return planes_[x & 3][off];
}

void Machine::scanout(std::vector<std::uint8_t>& out) {
    const auto& t = timing();
    out.resize(static_cast<std::size_t>(t.width) * t.height);
    std::uint8_t* o = out.data();
    for (int y = 0; y < t.height; ++y) {
        if (chain4()) {
            for (int x = 0; x < t.width; ++x) *o++ = displayed_pixel(x, y);
            continue;
        }
        const auto row = static_cast<std::uint16_t>(latched_start_ + y * t.row_pitch);
        for (int x = 0; x < t.width; x += 4) {
            const auto off = static_cast<std::uint16_t>(row + x / 4);
            *o++ = planes_[0][off];
            *o++ = planes_[1][off];
            *o++ = planes_[2][off];
            *o++ = planes_[3][off];
        }
    }
}

// ---- time

void Machine::do_retrace() {
    // A retrace that fell inside a long stretch of work has happened all the same: the clock
    // never runs backward.
    const Nanos at = next_retrace_;
    if (now_ < at) now_ = at;
    const auto& t = timing();
    latched_start_ = crtc_start();
    retrace_end_ = at + t.line_ns * t.retrace_lines;
    next_retrace_ = at + t.frame_ns;
    ++retraces_;
    host_.retrace(*this);
    host_.poll_input(*this);
    deliver_interrupts();
}

void Machine::advance_to(Nanos t) {
    timing();
    while (next_retrace_ <= t) {
        if (next_retrace_ > now_) host_.wait_until(*this, next_retrace_);
        check_stop();
        do_retrace();
    }
    if (t > now_) {
        host_.wait_until(*this, t);
        now_ = t;
    }
    check_stop();
}

void Machine::idle() {
    timing();
    advance_to(next_retrace_);
}

void Machine::delay_ms(std::uint32_t ms) {
    advance_to(now_ + static_cast<Nanos>(ms) * 1'000'000);
}

void Machine::check_stop() {
    if (const int sig = pending_signal()) halt(128 + sig);
    if (const int code = host_.stop_requested()) halt(code);
}

// ---- keyboard controller

void Machine::key_bytes(std::span<const std::uint8_t> bytes) {
    if (key_log)
        for (std::uint8_t b : bytes) key_log->push_back({retraces_, b});
    kbd_queue_.insert(kbd_queue_.end(), bytes.begin(), bytes.end());
}

void Machine::deliver_interrupts() {
    while (!kbd_queue_.empty() && !irq_in_service_) {
        kbd_out_ = kbd_queue_.front();
        kbd_queue_.pop_front();
        if (Isr isr = vectors_[9]) {
            irq_in_service_ = true;
            isr();
        }
        // Without a handler the BIOS takes the byte and acknowledges it.
    }
}

// ---- heap

void* Machine::get_mem(std::size_t size) {
    if (size >= 65536 || heap_used_ + size > heap_limit_)
        run_error(203, "no memory for a block of " + std::to_string(size) + " bytes");
    heap_.push_back(std::make_unique<std::uint8_t[]>(size == 0 ? 1 : size));
    heap_sizes_.push_back(size);
    heap_used_ += size;
    ++heap_allocs_;
    return heap_.back().get();
}

void Machine::free_mem(void* p) {
    for (std::size_t i = 0; i < heap_.size(); ++i) {
        if (heap_[i].get() == p) {
            heap_used_ -= heap_sizes_[i];
            heap_.erase(heap_.begin() + static_cast<std::ptrdiff_t>(i));
            heap_sizes_.erase(heap_sizes_.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

// ---- random generator: a permuted congruential generator (64-bit state, 32-bit output);
// Random(n) takes the high half of the product of an output and n, a uniform spread over 0..n-1.

void Machine::randomize_from_clock() {
    if (clock_seed_) {
        rand_seed_ = *clock_seed_;
        return;
    }
    const auto t = std::chrono::system_clock::now().time_since_epoch();
    rand_seed_ = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(t).count());
}

std::uint16_t Machine::random(std::uint16_t n) {
    const std::uint64_t old = rand_seed_;
    rand_seed_ = old * 6364136223846793005ull + 1442695040888963407ull;
    const auto xorshifted = static_cast<std::uint32_t>(((old >> 18u) ^ old) >> 27u);
    const auto rot = static_cast<std::uint32_t>(old >> 59u);
    const std::uint32_t out = (xorshifted >> rot) | (xorshifted << ((32u - rot) & 31u));
    ++random_draws_;
    return static_cast<std::uint16_t>((static_cast<std::uint64_t>(out) * n) >> 32);
}

// ---- console

void Machine::goto_xy(int x, int y) {
    if (x < 1 || x > 80 || y < 1 || y > 25) return;
    cursor_x_ = x - 1;
    cursor_y_ = y - 1;
}

void Machine::console_newline() {
    cursor_x_ = 0;
    if (++cursor_y_ < 25) return;
    cursor_y_ = 24;
    // Scroll the 80x25 window up a row.
    for (std::size_t i = 0; i < 80 * 24 * 2; ++i) text_store(i, text_[i + 160]);
    for (std::size_t i = 80 * 24 * 2; i < 80 * 25 * 2; i += 2) {
        text_store(i, 0x20);
        text_store(i + 1, text_attr_);
    }
}

void Machine::console_put(std::uint8_t ch) {
    const std::size_t off = static_cast<std::size_t>(cursor_y_ * 80 + cursor_x_) * 2;
    text_store(off, ch);
    text_store(off + 1, text_attr_);
    if (++cursor_x_ == 80) console_newline();
}

std::string Machine::read_ln(std::size_t max_len) {
    check_stop();
    host_.show_text(*this);
    std::optional<std::string> line = host_.read_line(*this);
    check_stop();
    if (!line) run_error(100, "end of input while reading a line from the console");
    if (line->size() > max_len) line->resize(max_len);
    for (char c : *line) console_put(static_cast<std::uint8_t>(c));
    console_newline();
    return *line;
}

// ---- ends

void Machine::halt(int code) {
    throw ProgramEnd{code, {}};
}

const char* Machine::run_error_meaning(int code) {
    switch (code) {
        case 2:
            return "file not found";
        case 100:
            return "disk read error";
        case 101:
            return "disk write error";
        case 103:
            return "file not open";
        case 201:
            return "range check error";
        case 203:
            return "heap overflow";
        case 204:
            return "invalid pointer operation";
        default:
            return "runtime error";
    }
}

void Machine::run_error(int code, const std::string& what) {
    throw ProgramEnd{code, "downfire: runtime error " + std::to_string(code) + " (" +
                               run_error_meaning(code) + "): " + what};
}

void Machine::run_exit_chain() {
    while (ExitProc p = exit_proc) {
        exit_proc = nullptr;
        p();
    }
}

}  // namespace pc
