// The vertical retrace and the way to it: emulated time passes up to a moment (advance_to), and
// the retraces on the way come at the rate the display's registers give; at each one the start
// address is latched, the host is shown the screen and hands over its key bytes, and the keyboard
// interrupts run. Port 3DAh (Input Status 1) is where the program waits for one; screen() is what
// the display shows.
#include "pc/font8x16.hpp"
#include "pc/machine.hpp"

namespace pc {

namespace {}  // namespace

const DisplayTiming& Machine::timing() {
    const DisplayTiming& t = vga_.timing();
    if (vga_.take_retimed()) clock_.retimed(t);
    return t;
}

void Machine::do_retrace() {
    clock_.begin_retrace(timing());
    vga_.latch();
    host_.retrace(clock_.retraces());
    if (host_.wants_screens()) {
        screen();  // built into screen_
        host_.take_screen(screen_);
    }
    arriving_.clear();
    host_.poll_input(arriving_);
    if (!arriving_.empty()) key_bytes(arriving_.bytes());
    keyboard_.deliver(interrupts_);
}

void Machine::advance_to(Nanos t) {
    timing();
    while (clock_.next_retrace() <= t) {
        if (clock_.next_retrace() > clock_.now()) host_.wait_until(clock_.next_retrace());
        check_stop();
        do_retrace();
    }
    if (t > clock_.now()) {
        host_.wait_until(t);
        clock_.set_now(t);
    }
    check_stop();
}

void Machine::idle() {
    timing();
    advance_to(clock_.next_retrace());
}

void Machine::delay_ms(std::uint32_t ms) {
    advance_to(clock_.now() + static_cast<Nanos>(ms) * 1'000'000);
}

std::uint8_t Machine::in(std::uint16_t port) {
    (void)port;
    advance_to(clock_.now());
    // Polling until the retrace bit rises is the same as sleeping until it does.
    if (!clock_.in_retrace()) advance_to(clock_.next_retrace());
    return 0x09;  // vertical retrace, display disabled
}

void Machine::check_stop() {
    if (const int code = host_.stop_requested()) halt(code);
}

const Screen& Machine::screen() {
    if (vga_.kind() != VideoKind::Graphics256) {
        const std::uint64_t n = clock_.retraces();
        return text_screen({}, (n / Screen::kCursorFrames) % 2 == 0,
                           (n / Screen::kBlinkFrames) % 2 == 0);
    }
    timing();
    vga_.build_graphics(screen_);
    screen_.retrace = clock_.retraces();
    return screen_;
}

const Screen& Machine::text_screen(std::string_view typed, bool cursor_phase, bool blink_phase) {
    timing();
    vga_.build_text(screen_);
    text_.build(screen_);
    console_.build(screen_);
    console_.echo(typed, screen_);
    screen_.retrace = clock_.retraces();
    screen_.cursor_phase = cursor_phase;
    screen_.blink_phase = blink_phase;
    // The text mode's character generator holds the 8x16 font, one glyph row a scan line of the
    // 16-line cells; the BIOS's 8x8 font is what programs draw with in graphics modes.
    screen_.glyphs = &kFont8x16[0][0];
    screen_.glyph_rows = 16;
    return screen_;
}

}  // namespace pc
