/*
 * Feeds a run its input from a script or a recording. For each retrace, retrace() notes the number
 * and settles whether the run must stop, poll_input() hands over the bytes due at that number, and
 * stop_requested() reports the stop code, with a noted signal going first.
 */
#include "replay/scripted_host.hpp"

#include "frontend/signals.hpp"

namespace replay {

ScriptedHost::ScriptedHost(const Replay& r)
    : recorded_(r.keys), end_(End{r.end_retrace, r.stopped, r.exit_code}) {
    lines_.push_back(r.name);
}

void ScriptedHost::script_keys(std::uint64_t retrace, std::vector<std::uint8_t> bytes) {
    auto& v = scripted_[retrace];
    v.insert(v.end(), bytes.begin(), bytes.end());
}

void ScriptedHost::retrace(std::uint64_t n) {
    retrace_ = n;
    if (on_retrace) on_retrace(n);
    if (limit_ != 0 && n >= limit_) stop_code_ = limit_code_;
    if (!end_) return;
    if (end_->stopped && n == end_->retrace) stop_code_ = end_->code;
    // With a recorded end at 500, retrace 501 sets 255, unless another stop is already pending.
    if (n > end_->retrace && stop_code_ == 0) {
        overran_ = true;
        stop_code_ = 255;
    }
}

void ScriptedHost::poll_input(pc::KeyBytes& keys) {
    while (next_recorded_ < recorded_.size() && recorded_[next_recorded_].retrace <= retrace_) {
        // A recorded key whose retrace passed without a poll is dropped, not delivered late.
        if (recorded_[next_recorded_].retrace == retrace_)
            keys.push(recorded_[next_recorded_].byte);
        ++next_recorded_;
    }
    auto it = scripted_.find(retrace_);
    if (it == scripted_.end()) return;
    keys.push(it->second);
    scripted_.erase(it);
}

std::optional<std::string> ScriptedHost::read_line(pc::LineInput& line) {
    (void)line;
    if (lines_.empty()) return std::nullopt;
    std::string s = std::move(lines_.front());
    lines_.pop_front();
    return s;
}

int ScriptedHost::stop_requested() {
    const int signalled = watch_signals_ ? frontend::signal_stop_code() : 0;
    const int code = signalled != 0 ? signalled : stop_code_;
    if (code != 0) ended_ = true;
    return code;
}

}  // namespace replay
