/*
 * Drives a run without a window, from input queued beforehand. Each retrace stores its number, and
 * the next poll hands over the key bytes filed under exactly that number. A stop is only noted as
 * a code, which takes effect when the caller asks for it.
 */
#include "frontend/headless/headless_host.hpp"

#include "frontend/signals.hpp"
#include "screen/pixels.hpp"
#ifndef DOWNFIRE_NO_PNG
#include "wad/png.hpp"
#endif

namespace frontend {

void HeadlessHost::script_keys(std::uint64_t retrace, std::vector<std::uint8_t> bytes) {
    auto& v = keys_[retrace];
    // Several scripts for one retrace are joined in the order of the calls.
    v.insert(v.end(), bytes.begin(), bytes.end());
}

void HeadlessHost::retrace(std::uint64_t n) {
    retrace_ = n;
    if (on_retrace) on_retrace(n);
    // From the limit on, each retrace sets this code again, replacing one given to request_stop.
    if (limit_ != 0 && n >= limit_) stop_code_ = limit_code_;
}

void HeadlessHost::poll_input(pc::KeyBytes& keys) {
    auto it = keys_.find(retrace_);
    if (it == keys_.end()) return;
    keys.push(it->second);
    // Erased so that a second poll within the same retrace does not send the keys twice.
    keys_.erase(it);
}

std::optional<std::string> HeadlessHost::read_line(pc::LineInput& line) {
    (void)line;
    if (lines_.empty()) return std::nullopt;
    std::string s = std::move(lines_.front());
    lines_.pop_front();
    return s;
}

int HeadlessHost::stop_requested() {
    // A signal's code takes precedence over the limit and request_stop.
    if (const int code = signal_stop_code()) return code;
    return stop_code_;
}

void HeadlessHost::capture_rgb(const pc::Screen& s, std::vector<std::uint8_t>& rgb, int& w,
                               int& h) {
    screen::to_rgb(s, rgb);
    w = s.picture_width();
    h = s.picture_height();
}

bool HeadlessHost::capture_png(const pc::Screen& s, const std::string& path, std::string& error) {
    std::vector<std::uint8_t> rgb;
    int w = 0, h = 0;
    capture_rgb(s, rgb, w, h);
#ifdef DOWNFIRE_NO_PNG
    (void)path;
    error = "this build writes no PNG files";
    return false;
#else
    return wad::write_png_rgb(path, w, h, rgb, error);
#endif
}

}  // namespace frontend
