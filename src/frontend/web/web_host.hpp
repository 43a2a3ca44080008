// The web page's host: the program runs inside a WebAssembly module on the page's one thread and
// gives the browser back its thread by suspending at its waits (web_next_frame, an import that
// resolves at the next animation frame). Finished screens go to the page as RGBA pixels; keys
// (by KeyboardEvent.code), typed characters and game-controller input come from the page between
// two animation frames, and reach the machine at the next retrace.
//
// Pacing: the emulated clock is anchored to the steady clock (performance.now()) as the window's
// pacer anchors it, anchored anew after a long stall (a hidden page). At each retrace the host
// suspends until the picture of the retrace before has been shown (one animation frame, unless
// the host is more than a frame behind) and the wall clock is within half a frame of the
// retrace's time, so each picture is shown at the animation frame nearest to it. It never
// suspends between two retraces (a wait inside a frame only moves the emulated clock), and it
// gives the browser one animation frame at least every kMaxRun even when it falls behind.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/common/held_keys.hpp"
#include "frontend/common/pacer.hpp"
#include "frontend/common/pad_keys.hpp"
#include "pc/host.hpp"

namespace frontend::web {

// The page's side, as seen from the host: real imports in the module, fakes in a test.
struct Page {
    using Clock = std::chrono::steady_clock;
    virtual ~Page() = default;
    // The steady clock (performance.now() in the browser).
    virtual Clock::time_point now() { return Clock::now(); }
    // Shows w x h RGBA pixels (4 bytes a pixel, row by row), the screen of that retrace. Rows
    // top..bottom-1 differ from the picture presented before (all of them when its size
    // differs; none when top == bottom). The pixels stay where they are until the next present.
    virtual void present(const std::uint8_t* rgba, int w, int h, std::uint64_t retrace, int top,
                         int bottom) = 0;
    // Suspends until the browser's next animation frame.
    virtual void next_frame() = 0;
    // Asks for the lock on `path` that the page's tabs share (held), or lets it go after keeping
    // the file (not held). file_locked: the lock asked for is had, the file brought up to date.
    virtual void file_lock(const std::string& path, bool held) {
        (void)path;
        (void)held;
    }
    virtual bool file_locked() { return true; }
};

class WebHost final : public pc::Host {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kHalfFrame = std::chrono::microseconds(8'336);
    static constexpr auto kMaxRun = std::chrono::milliseconds(50);

    explicit WebHost(Page& page) : page_(page), last_yield_(page.now()) {}

    // ---- from the page, between animation frames
    // A key by its KeyboardEvent.code; `repeat`: the browser's own repeat of a held key.
    void key(std::string_view code, bool down, bool repeat);
    // Characters typed (UTF-8), for the line being read.
    void text(std::string_view utf8);
    // The page lost the focus: every held key comes up.
    void blur();
    // Game controller `pad` (0-14): a button (numbered as frontend::PadButton) or the left
    // stick's axis 0 (x) or 1 (y), -32767..32767.
    void pad_button(int pad, int button, bool down);
    void pad_axis(int pad, int axis, int value);
    void pad_removed(int pad);
    // Paused: the program stands still at its next retrace (its clock with it) until resumed.
    void pause(bool paused) { paused_ = paused; }
    bool paused() const { return paused_; }

    // ---- pc::Host
    void retrace(std::uint64_t n) override;
    void present(const pc::Screen& s) override;
    void poll_input(pc::KeyBytes& keys) override;
    void wait_until(pc::Nanos t) override;
    void show_text(const pc::Screen& s) override { present(s); }
    std::optional<std::string> read_line(pc::LineInput& line) override;
    void shutdown(const pc::Screen& s) override { present(s); }
    int stop_requested() override { return stop_code_; }
    // Waits (suspending) until the page has the lock its tabs share and the file brought up to
    // date; lets it go when the program does.
    void file_locked(const std::string& path, bool held) override;
    // Ends the program at its next wait with `code` (the page plays a dropped replay instead).
    void request_stop(int code) {
        if (stop_code_ == 0) stop_code_ = code;
    }

    // Takes back a stop asked for (the page's viewer restarts a playback to seek).
    void clear_stop() { stop_code_ = 0; }

    // ---- the viewer of a recording
    // Emulated time runs `speed` times as fast as the wall clock (1, 2, 4, 8); 0: as fast as it
    // goes, a picture shown every animation frame.
    void set_speed(int speed);
    // Fast forward (seeking): no screens are built or shown and nothing waits, but the browser
    // gets an animation frame every kSeekSlice.
    void set_fast_forward(bool on) { fast_forward_ = on; }
    bool fast_forward() const { return fast_forward_; }
    // Shows `s` and gives the browser one animation frame (a paused viewer, frame by frame).
    void hold(const pc::Screen* s);
    static constexpr auto kSeekSlice = std::chrono::milliseconds(100);
    static constexpr auto kFastSlice = std::chrono::milliseconds(12);

    bool wants_screens() const override { return !fast_forward_; }

private:
    void suspend();

    Page& page_;
    Pacer pacer_;
    std::optional<Clock::time_point> due_;  // when the next retrace is due on the wall clock
    Clock::time_point last_yield_;
    bool unshown_ = false;  // a picture was presented since the last animation frame
    bool paused_ = false;
    int stop_code_ = 0;
    int speed_ = 1;
    bool fast_forward_ = false;
    std::vector<std::uint32_t> argb_;
    std::vector<std::uint32_t> rgba_;  // the picture presented last, as RGBA bytes
    int shown_w_ = 0, shown_h_ = 0;

    HeldKeys held_;
    std::vector<std::uint8_t> key_bytes_;
    FrameKeys frame_keys_;
    bool reading_ = false;
    std::string typed_;  // code page 437 bytes; '\b' Backspace, '\r' Enter
    PadKeys pads_;
};

}  // namespace frontend::web
