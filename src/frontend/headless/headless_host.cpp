#include "frontend/headless/headless_host.hpp"

#include "wad/png.hpp"

namespace frontend {

void HeadlessHost::script_keys(std::uint64_t retrace, std::vector<std::uint8_t> bytes) {
    auto& v = keys_[retrace];
    v.insert(v.end(), bytes.begin(), bytes.end());
}

void HeadlessHost::retrace(pc::Machine& m) {
    if (on_retrace) on_retrace(m);
    if (limit_ != 0 && m.retrace_count() >= limit_) stop_code_ = limit_code_;
}

void HeadlessHost::poll_input(pc::Machine& m) {
    auto it = keys_.find(m.retrace_count());
    if (it == keys_.end()) return;
    m.key_bytes(it->second);
    keys_.erase(it);
}

std::optional<std::string> HeadlessHost::read_line(pc::Machine& m) {
    (void)m;
    if (lines_.empty()) return std::nullopt;
    std::string s = std::move(lines_.front());
    lines_.pop_front();
    return s;
}

void HeadlessHost::capture_rgb(pc::Machine& m, std::vector<std::uint8_t>& rgb, int& w, int& h) {
    std::vector<std::uint8_t> idx;
    m.scanout(idx);
    const auto& t = m.timing();
    w = t.width;
    h = t.height;
    const auto& dac = m.dac();
    rgb.resize(idx.size() * 3);
    for (std::size_t i = 0; i < idx.size(); ++i)
        for (int c = 0; c < 3; ++c) rgb[i * 3 + c] = pc::dac6_to_8(dac[idx[i] * 3 + c]);
}

bool HeadlessHost::capture_png(pc::Machine& m, const std::string& path, std::string& error) {
    std::vector<std::uint8_t> rgb;
    int w = 0, h = 0;
    capture_rgb(m, rgb, w, h);
    return wad::write_png_rgb(path, w, h, rgb, error);
}

}  // namespace frontend
