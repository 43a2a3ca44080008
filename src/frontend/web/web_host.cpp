#include "frontend/web/web_host.hpp"

#include "frontend/common/keymap.hpp"
#include "frontend/common/text_input.hpp"
#include "screen/pixels.hpp"

namespace frontend::web {

namespace {
constexpr int kUsageEnter = 40, kUsageBackspace = 42, kUsageNumpadEnter = 88;
constexpr int kUsageRight = 79, kUsageLeft = 80, kUsageDown = 81, kUsageUp = 82;
}  // namespace

// ---------------------------------------------------------------- from the page

void WebHost::key(std::string_view code, bool down, bool repeat) {
    const int usage = usage_for_code(code);
    if (usage == 0) return;
    if (!down) {
        held_.release(usage, HeldKeys::kKeyboard, key_bytes_);
        return;
    }
    if (reading_) {
        if (usage == kUsageBackspace) typed_ += '\b';
        if ((usage == kUsageEnter || usage == kUsageNumpadEnter) && !repeat) typed_ += '\r';
    }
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
    if (pad < 0 || pad >= HeldKeys::kMaxPads) return;
    const int usage = pad_button_key(button);
    if (usage == 0) return;
    const std::uint32_t source = HeldKeys::pad_source(pad, false);
    if (down) {
        held_.press(usage, source, key_bytes_);
    } else {
        held_.release(usage, source, key_bytes_);
    }
}

void WebHost::pad_axis(int pad, int axis, int value) {
    if (pad < 0 || pad >= HeldKeys::kMaxPads || (axis != 0 && axis != 1)) return;
    const bool horizontal = axis == 0;
    StickAxis& a = horizontal ? sticks_[static_cast<std::size_t>(pad)].x
                              : sticks_[static_cast<std::size_t>(pad)].y;
    const int before = a.direction();
    const int after = a.update(value);
    if (after == before) return;
    const int neg = horizontal ? kUsageLeft : kUsageUp;
    const int pos = horizontal ? kUsageRight : kUsageDown;
    const std::uint32_t source = HeldKeys::pad_source(pad, true);
    if (before != 0) held_.release(before < 0 ? neg : pos, source, key_bytes_);
    if (after != 0) held_.press(after < 0 ? neg : pos, source, key_bytes_);
}

void WebHost::pad_removed(int pad) {
    if (pad < 0 || pad >= HeldKeys::kMaxPads) return;
    held_.release_all(HeldKeys::pad_sources(pad), key_bytes_);
    sticks_[static_cast<std::size_t>(pad)] = {};
}

// ---------------------------------------------------------------- pc::Host

void WebHost::suspend() {
    page_.next_frame();
    unshown_ = false;
    last_yield_ = page_.now();
    ++suspensions_;
}

void WebHost::wait_until(pc::Nanos t) {
    due_ = pacer_.due(t, page_.now());
}

void WebHost::retrace(std::uint64_t n) {
    (void)n;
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
    screen::to_argb(s, argb_);
    rgba_.resize(argb_.size() * 4);
    std::uint8_t* out = rgba_.data();
    for (const std::uint32_t p : argb_) {
        *out++ = static_cast<std::uint8_t>(p >> 16);
        *out++ = static_cast<std::uint8_t>(p >> 8);
        *out++ = static_cast<std::uint8_t>(p);
        *out++ = 0xFF;
    }
    page_.present(rgba_.data(), w, h, s.retrace);
    unshown_ = true;
}

void WebHost::poll_input(pc::KeyBytes& keys) {
    frame_keys_.deliver(key_bytes_, keys);
    key_bytes_.clear();
}

std::optional<std::string> WebHost::read_line(pc::LineInput& line) {
    reading_ = true;
    typed_.clear();
    LineEditor editor(line.max_length());
    Clock::time_point phase = page_.now();  // typing shows the cursor at once
    std::optional<std::string> result;
    std::string shown;  // what the page shows: the line and the two phases
    while (!result) {
        const auto frames = (page_.now() - phase) / kTextFrame;
        const bool cursor = (frames / kCursorFrames) % 2 == 0;
        const bool blink = (frames / kBlinkFrames) % 2 == 0;
        const std::string now_shown = editor.line() + (cursor ? '1' : '0') + (blink ? '1' : '0');
        if (now_shown != shown) present(line.echo(editor.line(), cursor, blink));
        shown = now_shown;
        suspend();
        if (stop_code_ != 0) break;
        if (typed_.empty()) continue;
        for (const char c : typed_) {
            if (c == '\r') {
                result = editor.line();
                break;
            }
            if (c == '\b') {
                editor.backspace();
            } else {
                editor.type(std::string_view(&c, 1));
            }
        }
        typed_.clear();
        phase = page_.now();
    }
    reading_ = false;
    key_bytes_.clear();  // the keys typed into the line are not the game's
    return result;
}

}  // namespace frontend::web
