// The routes between the devices: which device answers which port (each attaches its own), and
// the calls that reach more than one device.
#include "pc/machine.hpp"

namespace pc {

namespace {
Machine* g_machine = nullptr;
}  // namespace

// Needs an earlier set_machine() with a live machine; the pointer is not checked.
Machine& M() {
    return *g_machine;
}
void set_machine(Machine* m) {
    g_machine = m;
}

Machine::Machine(Host& host, std::optional<std::uint64_t> clock_seed)
    : host_(host), runtime_(clock_seed) {
    vga_.attach(ports_);
    interrupts_.attach(ports_);
    keyboard_.attach(ports_);
    ports_.attach(0x3DA, *this);  // Input Status 1: the retrace (retrace.cpp)
}

Machine::~Machine() {
    // A machine already replaced through set_machine() leaves its successor's pointer alone.
    if (g_machine == this) g_machine = nullptr;
}

void Machine::out16(std::uint16_t port, std::uint16_t value) {
    out8(port, static_cast<std::uint8_t>(value & 0xFF));
    out8(static_cast<std::uint16_t>(port + 1), static_cast<std::uint8_t>(value >> 8));
    // The two out8 calls charged 1000 ns; taking back 500 leaves one access, while the probes
    // still count two writes.
    clock_.charge(-kIoCost);  // one bus cycle for the pair
}

void Machine::fill32(std::uint16_t offset, std::uint32_t value, std::uint32_t count) {
    if (vga_.fill_uniform(offset, value, count)) {
        // The same price as the loop below: 16000 words cost 320000 ns either way.
        clock_.charge(kStoreCost * static_cast<Nanos>(count));
        return;
    }
    // The cast wraps the offset: from FFFCh, the second word lands at 0.
    for (std::uint32_t i = 0; i < count; ++i)
        store32(static_cast<std::uint16_t>(offset + 4 * i), value);
}

bool Machine::draw_columns(const ColumnDraw& d) {
    // Asked before anything is charged or counted, so a refusal leaves the clock and the probes as
    // they were.
    const std::optional<std::uint32_t> stored = vga_.draw_columns(d);
    if (!stored) return false;
    // Both ends count: columns 10 to 13 are four port writes, 2000 ns, plus 20 ns for each store.
    const std::uint32_t columns = d.last - d.first + 1;
    clock_.charge(kIoCost * static_cast<Nanos>(columns) + kStoreCost * static_cast<Nanos>(*stored));
    probes.port_writes += columns;
    if (probes.port_log)
        for (std::uint32_t x = d.first; x <= d.last; ++x)
            probes.port_log->push_back({0x3C5, static_cast<std::uint8_t>(1 << (x % 4))});
    return true;
}

void Machine::key_bytes(std::span<const std::uint8_t> bytes) {
    // Logged ahead of receive(), so bytes dropped by a full buffer are in the log too.
    if (probes.key_log)
        for (std::uint8_t b : bytes) probes.key_log->push_back({clock_.retraces(), b});
    keyboard_.receive(bytes);
}

std::string Machine::read_ln(std::size_t max_len) {
    check_stop();
    host_.show_text(text_screen());
    LineInput input(*this, max_len);
    std::optional<std::string> line = host_.read_line(input);
    // A stop during the read ends the program with the host's code, before a missing line can
    // become run error 100.
    check_stop();
    if (!line && !input.error().empty()) run_error(100, input.error());
    if (!line) run_error(100, "end of input while reading a line from the console");
    // The host may return more than max_len; the cut comes before the line reaches text memory.
    if (line->size() > max_len) line->resize(max_len);
    console_.write_line(*line, text_);
    return *line;
}

}  // namespace pc
