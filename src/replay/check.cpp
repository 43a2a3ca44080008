// Checking a recording: the run played headless, every frame's hashes compared with the
// recorded ones, then the end.
//
// In one process the check costs the game's frame and both hashes, one after the other; the
// picture hash is the file's and cannot be made cheaper without another file format. With more
// than one job, the run is played once without hashing, and at the first frame of every segment
// a copy of the whole process (fork) takes that segment over: it checks the segment's frames
// and reports the first that differs, if any, through a pipe, then ends. The game lives in the
// process's globals, so a copy of the process is the one way to play on from a frame twice.
// The answer is the first frame that differs over all segments: what the check in one process
// gives.
#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "frontend/signals.hpp"
#include "replay/scripted_host.hpp"
#include "replay/session.hpp"

#if defined(__unix__) && !defined(__EMSCRIPTEN__)
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#define DOWNFIRE_CHECK_FORKS 1
#endif

namespace replay {

namespace {

// A stop noted since the check began. One noted before it (a recording ended by Ctrl-C, then
// checked) is the caller's, who chose to go on: the check does not take it up.
struct StopWatch {
    bool watching = !frontend::stop_noted();
    bool stop() const { return watching && frontend::stop_noted(); }
    int code() const { return watching ? frontend::signal_stop_code() : 0; }
    int fd() const { return watching ? frontend::stop_fd() : -1; }
};

// The first frame that differs (0: none yet) and what it says.
struct FirstBad {
    std::uint64_t frame = 0;
    std::string message;
    void note(std::uint64_t f, std::string m) {
        if (frame != 0 && frame <= f) return;
        frame = f;
        message = std::move(m);
    }
};

// The result of a run: its first frame that differs, or else what its end says.
void give_verdict(const Replay& r, const GameEnd& end, const ScriptedHost& host,
                  const FirstBad& bad, CheckResult& res) {
    if (bad.frame != 0) {
        res.first_bad = bad.frame;
        res.message = bad.message;
        return;
    }
    const std::string exit_text = "exit code " + std::to_string(end.exit_code) +
                                  (end.message.empty() ? "" : " (" + end.message + ")");
    if (host.overran()) {
        res.first_bad = end.frames + 1;
        res.message = "the run goes on past the recorded end (retrace " +
                      std::to_string(r.end_retrace) + ", after frame " +
                      std::to_string(r.frames.size()) + ")";
        return;
    }
    if (end.frames != r.frames.size()) {
        res.first_bad = end.frames + 1;
        res.message = "the run ended after " + std::to_string(end.frames) + " frames (" +
                      exit_text + "); the recording has " + std::to_string(r.frames.size());
        return;
    }
    if (host.ended_the_run() != r.stopped) {
        res.first_bad = end.frames + 1;
        res.message = "the end differs from the recording after frame " +
                      std::to_string(end.frames) + ": the run was ended by " +
                      (r.stopped ? "the program itself" : "its host") + " at retrace " +
                      std::to_string(end.retraces) + ", the recording says by " +
                      (r.stopped ? "its host" : "the program itself");
        return;
    }
    if (end.exit_code != r.exit_code || end.retraces != r.end_retrace ||
        end.end_checksum != r.end_checksum) {
        res.first_bad = end.frames + 1;
        res.message = "the end state differs from the recording after frame " +
                      std::to_string(end.frames) + ": " + exit_text + " (recorded " +
                      std::to_string(r.exit_code) + "), ended at retrace " +
                      std::to_string(end.retraces) + " (recorded " + std::to_string(r.end_retrace) +
                      ")" +
                      (end.exit_code == r.exit_code && end.retraces == r.end_retrace
                           ? ", the final state or HIGHSCOR.E differs"
                           : "");
        return;
    }
    res.identical = true;
    res.message = std::to_string(end.frames) + " frames identical" +
                  (res.pictures_compared ? "" : " (game state only)");
}

CheckResult check_in_one(const Replay& r, const std::filesystem::path& library_dir,
                         CheckResult res) {
    const StopWatch stops;
    ScriptedHost host(r);
    const FrameJudge judge(r, res.pictures_compared);
    FirstBad bad;
    const FrameCall call = [&](pc::Machine& m, std::uint64_t frame) {
        if (bad.frame != 0) return;
        if (std::string d = judge.differs(m, frame); !d.empty()) {
            bad.note(frame, std::move(d));
            host.request_stop(254);
        }
    };
    const GameEnd end = run_game(setup_for(r, library_dir), host, call);
    give_verdict(r, end, host, bad, res);
    res.stop_code = stops.code();
    return res;
}

#ifdef DOWNFIRE_CHECK_FORKS

// The segments of a run and the copies of the process that check them. Copies run `jobs` at a
// time; the oldest is waited for before another starts. A segment whose copy cannot be started
// is checked in this process instead.
class Segments {
public:
    Segments(const Replay& r, bool pictures, const CheckOptions& o, std::uint64_t length)
        : r_(r),
          judge_(r, pictures),
          pictures_(pictures),
          jobs_(static_cast<std::size_t>(o.jobs)),
          length_(length),
          silence_(std::chrono::seconds(o.silence_limit_s)) {}
    Segments(const Segments&) = delete;
    Segments& operator=(const Segments&) = delete;
    ~Segments() {
        if (!copy_) finish();
    }

    // The call after every frame, in this process and in the copies.
    void frame(pc::Machine& m, std::uint64_t f, ScriptedHost& host) {
        if (copy_) {
            // A copy: its segment's frames, a sign of life every kBeat of them, then its report.
            std::string d = judge_.differs(m, f);
            if (!d.empty()) report_and_end(f, d);
            if (f == last_) report_and_end(0, {});
            if ((f - first_) % kBeat == kBeat - 1) send(std::string(1, kAlive));
            return;
        }
        if (stopped_ || stops_.stop()) {
            stop(host);
            return;
        }
        if (f > r_.frames.size()) {
            bad_.note(f, judge_.differs(m, f));
            stop(host);
            return;
        }
        if ((f - 1) % length_ == 0) {
            start(m, f, host);
            if (copy_) {
                frame(m, f, host);
                return;
            }
            if (stopped_) return;
        }
        if (f <= here_last_) {
            std::string d = judge_.differs(m, f);
            if (!d.empty()) {
                bad_.note(f, std::move(d));
                stop(host);
            }
        } else if (pictures_) {
            // Hashing the picture works the display's timing out, as showing it would, and a new
            // timing reaches the clock then: the frames left to the copies get the same, so that
            // the run handed to them is the one the check in one process plays.
            m.timing();
        }
    }

    // A copy whose run ended inside its segment: the frames it played matched (the end is
    // this process's to judge), unless a stop ended it.
    bool is_copy() const { return copy_; }
    [[noreturn]] void copy_run_ended() {
        if (stops_.stop()) _exit(1);  // no report: the segment was not checked
        report_and_end(0, {});
    }

    int started() const { return started_; }

    // Waits for every copy; the first frame that differs over all segments. A stop ends the
    // copies left instead.
    const FirstBad& finish() {
        while (!copies_.empty() && reap_oldest()) {
        }
        end_copies();
        return bad_;
    }

private:
    // What a copy sends: a sign of life, then its report (the frame that differs, what it says).
    static constexpr char kAlive = '.', kReport = '!';
    static constexpr std::uint64_t kBeat = 256;

    struct Copy {
        pid_t pid;
        int fd;
        std::uint64_t first, last;
        std::filesystem::path dir;
    };

    // A directory for a copy: the run's files as they are at its first frame, beside the run's
    // directory. The game reads and replaces HIGHSCOR.E as it goes, and this process runs
    // ahead of its copies: each must find the files as the run had them at its frame.
    static std::optional<std::filesystem::path> files_for_copy(const std::filesystem::path& root) {
        namespace fs = std::filesystem;
        if (root.empty()) return std::nullopt;
        std::string tmpl = (root.parent_path() / "downfire-check-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) return std::nullopt;
        const fs::path dir = tmpl;
        std::error_code ec;
        // The sprite libraries are only read: links to them do. Every other file is copied.
        for (const auto& e : fs::directory_iterator(root, ec)) {
            std::error_code kind;
            if (!e.is_regular_file(kind)) continue;
            const fs::path to = dir / e.path().filename();
            if (e.path().extension() == ".WAD") {
                fs::create_hard_link(e.path(), to, ec);
                if (!ec) continue;
            }
            if (!fs::copy_file(e.path(), to, ec)) break;
        }
        if (ec) {
            fs::remove_all(dir, ec);
            return std::nullopt;
        }
        return dir;
    }

    void stop(ScriptedHost& host) {
        stopped_ = true;
        host.request_stop(254);
    }

    // The first frame of a segment: a copy of the process takes it over.
    void start(pc::Machine& m, std::uint64_t f, ScriptedHost& host) {
        while (copies_.size() >= jobs_) {
            if (!reap_oldest() && stops_.stop()) {
                stop(host);
                return;
            }
        }
        // A segment that differs makes the later ones moot: every earlier one has a copy.
        if (bad_.frame != 0) {
            stop(host);
            return;
        }
        const std::uint64_t last = std::min<std::uint64_t>(f + length_ - 1, r_.frames.size());
        // The last segment is checked here: this process would only wait otherwise.
        if (last == r_.frames.size()) {
            here_last_ = last;
            return;
        }
        const auto dir = files_for_copy(m.runtime().root());
        int fds[2];
        if (!dir || pipe(fds) != 0) {
            if (dir) remove_dir(*dir);
            here_last_ = last;
            return;
        }
        const pid_t pid = fork();
        if (pid < 0) {
            close(fds[0]);
            close(fds[1]);
            remove_dir(*dir);
            here_last_ = last;
            return;
        }
        if (pid == 0) {
            close(fds[0]);
            for (const Copy& c : copies_) close(c.fd);
            copies_.clear();
            copy_ = true;
            out_ = fds[1];
            first_ = f;
            last_ = last;
            m.runtime().set_root(*dir);
            return;
        }
        close(fds[1]);
        copies_.push_back({pid, fds[0], f, last, *dir});
        ++started_;
    }

    static void remove_dir(const std::filesystem::path& dir) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // A copy's report: the frame that differs (0: none) and what it says, then the copy ends
    // without unwinding (the scratch directory, the streams and the rest are this process's).
    [[noreturn]] void report_and_end(std::uint64_t f, const std::string& what) {
        std::string out(1 + sizeof f, kReport);
        std::memcpy(out.data() + 1, &f, sizeof f);
        send(out + what);
        _exit(0);
    }

    void send(const std::string& out) const {
        const char* p = out.data();
        std::size_t left = out.size();
        while (left > 0) {
            const ssize_t n = write(out_, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }

    // Reads what a copy sends until it closes its end; false when a stop came first, or when
    // the copy stayed silent longer than the limit (it is then ended and noted as a failure).
    bool read_copy(const Copy& c, std::string& in) {
        using Clock = std::chrono::steady_clock;
        auto deadline = Clock::now() + silence_;
        char buf[512];
        for (;;) {
            if (stops_.stop()) return false;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                bad_.note(c.first, "frames " + std::to_string(c.first) + " to " +
                                       std::to_string(c.last) +
                                       ": the process checking them said nothing for " +
                                       std::to_string(silence_.count()) + " s and was ended");
                return false;
            }
            pollfd fds[2] = {{c.fd, POLLIN, 0}, {stops_.fd(), POLLIN, 0}};
            const int ready =
                poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
            if (ready <= 0 || (fds[0].revents == 0)) continue;
            const ssize_t n = read(c.fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return true;
            in.append(buf, static_cast<std::size_t>(n));
            deadline = Clock::now() + silence_;
        }
    }

    // Waits for the oldest copy and takes its report; false when a stop came first (the copies
    // are then for end_copies) or the copy was silent too long (and has been ended).
    bool reap_oldest() {
        const Copy c = copies_.front();
        std::string in;
        if (!read_copy(c, in)) {
            if (!stops_.stop()) {
                copies_.pop_front();
                end_copy(c);
            }
            return false;
        }
        copies_.pop_front();
        close(c.fd);
        int status = 0;
        while (waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
        }
        remove_dir(c.dir);
        // Signs of life first, then the report.
        const std::size_t at = in.find(kReport);
        std::uint64_t f = 0;
        if (at == std::string::npos || in.size() < at + 1 + sizeof f) {
            bad_.note(
                c.first,
                "frames " + std::to_string(c.first) + " to " + std::to_string(c.last) +
                    ": the process checking them ended without a word" +
                    (WIFSIGNALED(status) ? " (signal " + std::to_string(WTERMSIG(status)) + ")"
                                         : std::string()));
            return true;
        }
        std::memcpy(&f, in.data() + at + 1, sizeof f);
        if (f != 0) bad_.note(f, in.substr(at + 1 + sizeof f));
        return true;
    }

    static void end_copy(const Copy& c) {
        kill(c.pid, SIGKILL);
        close(c.fd);
        while (waitpid(c.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        remove_dir(c.dir);
    }

    // Ends every copy left and removes its directory.
    void end_copies() {
        for (const Copy& c : copies_) end_copy(c);
        copies_.clear();
    }

    const Replay& r_;
    const FrameJudge judge_;
    const bool pictures_;
    const std::size_t jobs_;
    const std::uint64_t length_;
    std::deque<Copy> copies_;
    int started_ = 0;
    FirstBad bad_;
    bool stopped_ = false;
    const std::chrono::seconds silence_;
    const StopWatch stops_;
    std::uint64_t here_last_ = 0;  // frames up to this one are checked here (no copy)
    // In a copy: the last frame of its segment and the pipe to this process.
    bool copy_ = false;
    std::uint64_t first_ = 0, last_ = 0;
    int out_ = -1;
};

// Shorter segments cost more in copies of the process than they save.
constexpr std::uint64_t kShortestSegment = 256;

CheckResult check_in_segments(const Replay& r, const std::filesystem::path& library_dir,
                              CheckResult res, const CheckOptions& o) {
    const StopWatch stops;
    ScriptedHost host(r);
    // Segments enough for every job to have two, so that the last ones are short.
    const std::uint64_t jobs = static_cast<std::uint64_t>(o.jobs);
    const std::uint64_t length =
        o.segment != 0 ? o.segment
                       : std::max<std::uint64_t>(kShortestSegment,
                                                 (r.frames.size() + 2 * jobs - 1) / (2 * jobs));
    Segments segments(r, res.pictures_compared, o, length);
    const FrameCall call = [&](pc::Machine& m, std::uint64_t frame) {
        segments.frame(m, frame, host);
    };
    const GameEnd end = run_game(setup_for(r, library_dir), host, call);
    if (segments.is_copy()) segments.copy_run_ended();
    res.copies = segments.started();
    give_verdict(r, end, host, segments.finish(), res);
    res.stop_code = stops.code();
    return res;
}

#endif

}  // namespace

int check_jobs() {
#ifdef DOWNFIRE_CHECK_FORKS
    cpu_set_t set;
    CPU_ZERO(&set);
    int n = sched_getaffinity(0, sizeof set, &set) == 0
                ? CPU_COUNT(&set)
                : static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(n, 1, 4);
#else
    return 1;
#endif
}

int check_jobs_for(std::uint64_t frames, int cap) {
    const std::uint64_t worth = std::max<std::uint64_t>(1, frames / kFramesPerJob);
    return static_cast<int>(
        std::min<std::uint64_t>(worth, static_cast<std::uint64_t>(std::max(cap, 1))));
}

CheckResult check_replay(const Replay& r, const std::filesystem::path& library_dir,
                         const CheckOptions& o) {
    CheckResult res;
    res.pictures_compared = library_digest(library_dir) == r.library_digest;
#ifdef DOWNFIRE_CHECK_FORKS
    if (o.jobs > 1) return check_in_segments(r, library_dir, res, o);
#else
    (void)o;
#endif
    return check_in_one(r, library_dir, res);
}

}  // namespace replay
