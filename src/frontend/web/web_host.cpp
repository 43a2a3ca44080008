#include "frontend/web/web_host.hpp"

#include "frontend/common/keymap.hpp"
#include "frontend/common/line_reader.hpp"
#include "frontend/common/text_input.hpp"
#include "screen/pixels.hpp"

namespace frontend::web {

// ---------------------------------------------------------------- from the page

void WebHost::key(std::string_view code, bool down, bool repeat) {
    const int usage = usage_for_code(code);
    if (usage == 0) return;
    if (!down) {
        held_.release(usage, HeldKeys::kKeyboard, key_bytes_);
        return;
    }
    if (reading_) line_editing_key(usage, repeat, typed_);
    if (repeat) return;  // a held key sends its make code once
    held_.press(usage, HeldKeys::kKeyboard, key_bytes_);
}

void WebHost::text(std::string_view utf8) {
    if (reading_) utf8_to_cp437(utf8, typed_);
}

void WebHost::blur() {
    held_.release_all(~0u, key_bytes_);
}

void WebHost::pad_button(int pad, int button, bool down) {
    pads_.button(held_, pad, button, down, key_bytes_);
}

void WebHost::pad_axis(int pad, int axis, int value) {
    pads_.axis(held_, pad, axis, value, key_bytes_);
}

void WebHost::pad_removed(int pad) {
    pads_.removed(held_, pad, key_bytes_);
}

// ---------------------------------------------------------------- pc::Host

void WebHost::suspend() {
    page_.next_frame();
    unshown_ = false;
    last_yield_ = page_.now();
}

void WebHost::wait_until(pc::Nanos t) {
    due_ = pacer_.due(speed_ > 1 ? t / speed_ : t, page_.now());
}

void WebHost::set_speed(int speed) {
    if (speed == speed_) return;
    speed_ = speed;
    pacer_ = Pacer{};  // anchored anew at the next wait: the new rate starts from now
    due_.reset();
}

void WebHost::hold(const pc::Screen* s) {
    if (s != nullptr) present(*s);
    suspend();
}

void WebHost::file_locked(const std::string& path, bool held) {
    page_.file_lock(path, held);
    if (!held) return;
    while (!page_.file_locked() && stop_code_ == 0) suspend();
}

void WebHost::retrace(std::uint64_t n) {
    (void)n;
    // The keys that arrive meanwhile wait for the retrace; the pacer anchors anew after it.
    while (paused_ && stop_code_ == 0) suspend();
    if (fast_forward_ || speed_ == 0) {
        if (page_.now() - last_yield_ >= (fast_forward_ ? kSeekSlice : kFastSlice)) suspend();
        return;
    }
    for (;;) {
        const Clock::time_point now = page_.now();
        // Not yet within half a frame of the retrace's time.
        const bool early = due_ && now < *due_ - kHalfFrame;
        // The picture of the retrace before has not been shown, and there is time to show it.
        const bool unshown = unshown_ && (!due_ || now < *due_ + 2 * kHalfFrame);
        const bool starved = now - last_yield_ >= kMaxRun;
        if (!early && !unshown && !starved) break;
        suspend();
    }
}

void WebHost::present(const pc::Screen& s) {
    const int w = s.picture_width(), h = s.picture_height();
    if (w <= 0 || h <= 0) return;  // the registers give no picture to show
    // As fast as it goes: only the pictures of the second half of a slice can be the one shown.
    if (speed_ == 0 && page_.now() - last_yield_ < kFastSlice / 2) return;
    screen::to_argb(s, argb_);
    if (w != shown_w_ || h != shown_h_) rgba_.clear();  // a new size: every row is new
    shown_w_ = w;
    shown_h_ = h;
    const screen::RowSpan changed = screen::argb_to_rgba(argb_.data(), w, h, rgba_);
    page_.present(reinterpret_cast<const std::uint8_t*>(rgba_.data()), w, h, s.retrace, changed.top,
                  changed.bottom);
    unshown_ = true;
}

void WebHost::poll_input(pc::KeyBytes& keys) {
    frame_keys_.deliver(key_bytes_, keys);
    key_bytes_.clear();
}

std::optional<std::string> WebHost::read_line(pc::LineInput& line) {
    reading_ = true;
    typed_.clear();
    LineReader reader(line.max_length(), line.echo({}).refresh_hz, page_.now());
    std::optional<std::string> result;
    std::string shown;  // what the page shows: the line and the two phases
    bool first = true;
    LineReader::Phases shown_phases;
    while (!result) {
        const LineReader::Phases p = reader.phases(page_.now());
        if (first || reader.line() != shown || !(p == shown_phases))
            present(line.echo(reader.line(), p.cursor, p.blink));
        first = false;
        shown = reader.line();
        shown_phases = p;
        suspend();
        if (stop_code_ != 0) break;
        if (typed_.empty()) continue;
        if (reader.feed(typed_, page_.now())) result = reader.line();
        typed_.clear();
    }
    reading_ = false;
    key_bytes_.clear();  // the keys typed into the line are not the game's
    return result;
}

}  // namespace frontend::web
