// downfire-replay: records games and plays them back exactly, checks them headless frame by
// frame, dumps their frames as text, and makes recordings with a bot.
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "bot.hpp"
#include "frontend/signals.hpp"
#include "frontend/streams.hpp"
#include "frontend/terminal/terminal_console.hpp"
#include "replay/format.hpp"
#include "replay/link.hpp"
#include "replay/session.hpp"
#include "run/run.hpp"
#include "safefile/safe_file.hpp"
#ifdef DOWNFIRE_REPLAY_WINDOW
#include "live.hpp"
#endif
#ifdef DOWNFIRE_REPLAY_LINKS
#include "link_text.hpp"
#endif

namespace {

// Exit codes of the tool.
constexpr int kDiffers = 1;
// Shared by bad command lines and by files that cannot be used, so a script can tell both from a
// check that found a difference (1).
constexpr int kRefused = 2;

const char* const kUsage =
    "usage: downfire-replay record FILE [--highscores HIGHSCOR.E]\n"
    "       downfire-replay play FILE\n"
    "       downfire-replay check [--jobs N] [--deadline SECONDS] FILE...\n"
    "       downfire-replay dump FILE\n"
    "       downfire-replay bot FILE [--seed N] [--frames N] [--cut-opening esc|d]\n"
    "                          [--cut-after N] [--dodge PERCENT] [--name NAME]\n"
    "                          [--highscores HIGHSCOR.E]\n"
    "       downfire-replay first-frame\n"
    "       downfire-replay link FILE [PAGE_ADDRESS]\n"
    "       downfire-replay unlink LINK OUT.dfr\n"
    "       downfire-replay --version\n"
    "\n"
    "record       play a game in the window with a fresh seed and record it into FILE\n"
    "play         play FILE back in the window at the game's speed\n"
    "check        play FILE headless and compare every frame; exit 0 if identical, 1 if not;\n"
    "             --jobs: processes that check at once (default: one for every 6000 frames,\n"
    "             at most the processors, at most 4);\n"
    "             --deadline: a process checking a part that says nothing this long is ended\n"
    "             and the check fails (default 60)\n"
    "dump         play FILE headless and print one line per frame\n"
    "bot          let the bot play a game headless and record it into FILE\n"
    "first-frame  start the game headless in this program's directory with the name read from\n"
    "             standard input, and end at the first frame shown (start-up timing)\n"
    "link         print FILE's game as a link: #r=... after PAGE_ADDRESS, if one is given\n"
    "unlink       play the game of LINK (an address, #r=... or the text after it) headless\n"
    "             and record it into OUT.dfr\n"
    "\n"
    "Games run in a scratch copy of the directory of this program (its sprite libraries), with\n"
    "no HIGHSCOR.E unless the recording starts from one. A file that is no good replay is\n"
    "refused with exit code 2.\n";

// Prints the reason and then the whole usage text on standard error; the result is meant to be
// returned directly as the exit code.
int usage_error(const std::string& what) {
    std::fprintf(stderr, "downfire-replay: %s\n%s", what.c_str(), kUsage);
    return kRefused;
}

// A file given that cannot be used: one line, exit code 2.
int refused(const std::string& what) {
    std::fprintf(stderr, "downfire-replay: %s\n", what.c_str());
    return kRefused;
}

// Called only in builds without DOWNFIRE_REPLAY_WINDOW; the attribute keeps the other builds free
// of a warning about an unused function.
[[maybe_unused]] int no_window(const std::string& cmd) {
    std::fprintf(stderr, "downfire-replay: %s needs the window, and this build has none\n",
                 cmd.c_str());
    return 1;
}

// True only when the whole text is one decimal number that fits 64 bits: "12x" stops short of the
// end, "-1" and an empty text do not parse, and a larger number gives a range error. After a false
// result v is not to be used, as "12x" has already stored 12 in it.
bool parse_u64(std::string_view s, std::uint64_t& v) {
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && !s.empty();
}

// A high-score file to start from; nullopt, with `error` set, when it is no regular file, cannot
// be read or is larger than replay::kMaxHighScoreBytes.
std::optional<std::vector<std::uint8_t>> read_bytes(const std::string& path, std::string& error) {
    std::vector<std::uint8_t> bytes;
    if (!safefile::read_bounded(path, replay::kMaxHighScoreBytes, bytes, error,
                                "a recording takes"))
        return std::nullopt;
    return bytes;
}

// Takes its own copy of the arguments, because the options are erased from the front until
// files[0] is the first FILE. Options are therefore recognised only before the files; a later
// "--jobs" would be read as a file name. Each file is checked in turn, and a bad one does not keep
// the rest from being checked.
int cmd_check(std::vector<std::string> files) {
    replay::CheckOptions options;
    // Without --jobs, as many as the processors allow and the recording's length pays for.
    options.jobs = 0;
    while (!files.empty() && (files[0] == "--jobs" || files[0] == "--deadline")) {
        std::uint64_t n = 0;
        const bool jobs = files[0] == "--jobs";
        // The size is tested first, so that files[1] exists when it is parsed. The upper limits
        // also make the cast to int below lossless.
        if (files.size() < 2 || !parse_u64(files[1], n) || n < 1 || n > (jobs ? 64 : 86400))
            return usage_error(jobs ? "--jobs takes a number from 1 to 64"
                                    : "--deadline takes a number of seconds from 1 to 86400");
        (jobs ? options.jobs : options.silence_limit_s) = static_cast<int>(n);
        // Drops the option and its value, so the next option or the first FILE is at the front
        // again. An option given twice keeps its last value.
        files.erase(files.begin(), files.begin() + 2);
    }
    // Reached with nothing left when only options were given, as in "check --jobs 2".
    if (files.empty()) return usage_error("check needs a FILE");
    // A stop ends the check with its copies, and the scratch directories go with it.
    frontend::install_stop_signals();
    // The exit code for all files together: a refused file (2) outranks a differing one (1),
    // whichever comes first, and 0 is left only when every file was identical.
    int worst = 0;
    for (const auto& file : files) {
        std::string error;
        const auto r = replay::read_replay(file, error);
        if (!r) {
            std::fprintf(stderr, "downfire-replay: %s\n", error.c_str());
            worst = kRefused;
            continue;
        }
        // A copy for each file, so that the number of jobs worked out from one recording's length
        // is not carried over to the next; options.jobs stays 0 as the mark for "not given".
        replay::CheckOptions o = options;
        if (o.jobs == 0) o.jobs = replay::check_jobs_for(r->frames.size(), replay::check_jobs());
        const replay::CheckResult c = replay::check_replay(*r, replay::executable_dir(), o);
        // A stop ends the whole command, not just this file, and its code is returned in place of
        // the worst result so far. The code is 128 plus the signal's number: 130 is printed as
        // signal 2, an interrupt.
        if (c.stop_code != 0) {
            std::fprintf(stderr, "downfire-replay: %s: the check was stopped (signal %d)\n",
                         file.c_str(), c.stop_code - 128);
            return c.stop_code;
        }
        // Only a note: the result below still decides the exit code, so a recording can count as
        // identical without its pictures having been compared.
        if (!c.pictures_compared)
            std::fprintf(stderr,
                         "downfire-replay: %s: note: the sprite libraries are not those it was "
                         "recorded with; pictures are not compared\n",
                         file.c_str());
        if (c.identical) {
            std::printf("%s: %s\n", file.c_str(), c.message.c_str());
        } else {
            std::fprintf(stderr, "downfire-replay: %s: %s\n", file.c_str(), c.message.c_str());
            // Leaves a 2 from an earlier refused file in place.
            if (worst == 0) worst = kDiffers;
        }
    }
    return worst;
}

// Returns 0 whenever the file could be read and played: the dump shows what the game does and
// passes no judgement on it.
int cmd_dump(const std::string& file) {
    std::string error;
    const auto r = replay::read_replay(file, error);
    if (!r) {
        std::fprintf(stderr, "downfire-replay: %s\n", error.c_str());
        return kRefused;
    }
    // One line is written per frame, and std::cout is faster when it need not keep step with
    // stdio. It has to be set before the first output on std::cout; the error above goes through
    // stdio and returns, so the two are not mixed here.
    std::ios::sync_with_stdio(false);
    replay::dump_replay(*r, replay::executable_dir(), std::cout);
    std::cout.flush();
    return 0;
}

// A high-score file given as the output too: refused before anything is written.
bool overwrites_input(const std::string& out, const std::string& highscores) {
    return !highscores.empty() && safefile::same_file(out, highscores);
}
// Names both paths, since they may be spelled differently and still be the same file.
int refuse_overwrite(const std::string& out, const std::string& highscores) {
    return refused(out + ": is the high-score file given (" + highscores +
                   "); the recording would overwrite it");
}

// Reads the options as pairs of name and value, lets the bot play, and writes the result.
// Everything that can be refused is refused before the game starts, so a mistyped option costs no
// run and leaves an existing FILE as it was.
int cmd_bot(const std::string& file, const std::vector<std::string>& args) {
    replay::BotOptions o;
    std::string highscores;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (i + 1 >= args.size()) return usage_error("missing value after " + a);
        // Steps i onto the value; together with the loop's own step each pass uses up two
        // arguments.
        const std::string& v = args[++i];
        // A value that does not parse or is out of range makes its branch false and falls through
        // to the last else. "--dodge 101" parses, fails n <= 100, matches no other name and ends
        // as "bad option --dodge 101".
        std::uint64_t n = 0;
        if (a == "--seed" && parse_u64(v, n)) {
            o.seed = n;
        } else if (a == "--frames" && parse_u64(v, n)) {
            o.frames = n;
        } else if (a == "--cut-after" && parse_u64(v, n) && n <= 100) {
            o.cut_after = n;
        } else if (a == "--dodge" && parse_u64(v, n) && n <= 100) {
            o.dodge_percent = static_cast<int>(n);
        } else if (a == "--cut-opening" && (v == "esc" || v == "d")) {
            o.cut = v == "esc" ? replay::BotOptions::Cut::Esc : replay::BotOptions::Cut::D;
        } else if (a == "--name" && !v.empty() && v.size() <= 255) {
            // The limit of 255 bytes is the length at which make_replay cuts a name, so an
            // accepted name is recorded whole.
            o.name = v;
        } else if (a == "--highscores") {
            std::string error;
            o.initial_highscores = read_bytes(v, error);
            if (!o.initial_highscores) return refused(error);
            // The path is kept as well as the bytes, because the comparison with FILE waits until
            // all options have been read.
            highscores = v;
        } else {
            return usage_error("bad option " + a + " " + v);
        }
    }
    if (overwrites_input(file, highscores)) return refuse_overwrite(file, highscores);
    const replay::BotResult res = replay::record_bot(o, replay::executable_dir());
    std::string error;
    if (!replay::write_replay(file, res.replay, error)) {
        std::fprintf(stderr, "downfire-replay: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s: %zu frames, %zu key bytes, exit code %d, score %d\n%s: %s\n", file.c_str(),
                res.replay.frames.size(), res.replay.keys.size(), res.replay.exit_code,
                static_cast<int>(res.score), file.c_str(), res.coverage.text().c_str());
    // The recording has been written by now even if the game ended with an error; the exit code
    // reports the game, not the file.
    return res.replay.exit_code == 0 ? 0 : 1;
}

// Start-up timing: the name from standard input, the game headless, ended at the retrace that
// shows its first drawn frame.
class FirstFrameHost : public pc::Host {
public:
    explicit FirstFrameHost(frontend::TerminalConsole& console) : console_(console) {}
    // The frame counter is raised from outside, by the frame call in cmd_first_frame. The first
    // retrace that finds it at 1 or more sets the stop, so retraces before the first flip let the
    // start-up go on.
    void retrace(std::uint64_t) override {
        if (frames >= 1) stop_ = kShown;
    }
    bool wants_screens() const override { return false; }
    void show_text(const pc::Screen& s) override { console_.show_text(s); }
    std::optional<std::string> read_line(pc::LineInput& line) override {
        auto typed = console_.read_line(line);
        // No line: the end of the input, or an input that cannot be read at all (a directory,
        // a descriptor open for writing only), which a read of nothing tells.
        char none;
        if (!typed && ::read(STDIN_FILENO, &none, 0) < 0) unreadable = std::strerror(errno);
        return typed;
    }
    // A signal comes before the host's own stop, so an interrupted run is not taken for one that
    // showed its frame.
    int stop_requested() override {
        if (const int code = frontend::signal_stop_code()) return code;
        return stop_;
    }
    // The stop code that marks success. It comes back as the run's exit code, where
    // cmd_first_frame tells it from an end of the program itself.
    static constexpr int kShown = 250;
    std::uint64_t frames = 0;
    std::string unreadable;  // why standard input could not be read, if it could not

private:
    frontend::TerminalConsole& console_;
    int stop_ = 0;
};

// Starts the game with no fixed seed, directly in the program's directory and not in a scratch
// copy as run_game does. The exit code is 0 only if a frame was shown.
int cmd_first_frame() {
    frontend::install_stop_signals();
    frontend::TerminalConsole console;
    FirstFrameHost host(console);
    downfire::Run run(host, {replay::executable_dir(), std::nullopt});
    // The call holds a reference to the host, which is declared before the run and so outlives it.
    run.observe_frames([&host](pc::Machine&, std::uint64_t) { ++host.frames; });
    const int code = run.run();
    console.restore();
    if (code == FirstFrameHost::kShown) return 0;
    // Unreadable input is reported ahead of the run's own message, as it is the reason no name
    // arrived.
    if (!host.unreadable.empty()) {
        std::fprintf(stderr, "downfire-replay: standard input cannot be read: %s\n",
                     host.unreadable.c_str());
        return 1;
    }
    if (!run.message().empty()) std::fprintf(stderr, "%s\n", run.message().c_str());
    // An end with code 0 before any frame still counts as a failure here, so it becomes 1.
    return code == 0 ? 1 : code;
}

#ifdef DOWNFIRE_REPLAY_LINKS
// The page address is put in front as it stands; without one the output is the bare "#r=..."
// fragment. Only the link goes to standard output, so it can be piped on.
int cmd_link(const std::string& file, const std::string& page) {
    std::string error;
    const auto r = replay::read_replay(file, error);
    if (!r) return refused(error);
    const std::string link = page + replay::link_fragment(replay::link_payload(*r));
    std::printf("%s\n", link.c_str());
    // The link has been printed already and the exit code stays 0; the length is a warning on
    // standard error only.
    if (link.size() > replay::kMaxLinkLength)
        std::fprintf(stderr,
                     "downfire-replay: %s: the link is %zu characters, more than the "
                     "page takes (%zu): send the file instead\n",
                     file.c_str(), link.size(), replay::kMaxLinkLength);
    return 0;
}

// Goes from text to payload, from payload to the game's inputs, and from those to a full recording
// by playing the game. A failure in these three steps is the link's and gives 2; a file that
// cannot be written gives 1. OUT.dfr is not written until all three have succeeded.
int cmd_unlink(const std::string& link, const std::string& out) {
    std::string error;
    const auto payload = replay::link_to_payload(link, error);
    if (!payload) return refused(error);
    const auto inputs = replay::parse_link_payload(*payload, error);
    if (!inputs) return refused(error);
    const auto r = replay::replay_from_inputs(*inputs, replay::executable_dir(), error);
    if (!r) return refused(error);
    if (!replay::write_replay(out, *r, error)) {
        std::fprintf(stderr, "downfire-replay: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s: %zu frames, %zu key bytes (seed %llu)\n", out.c_str(), r->frames.size(),
                r->keys.size(), static_cast<unsigned long long>(r->seed));
    return 0;
}
#endif

// Picks the command from args[0]; the program's own name is already gone. Each command checks its
// number of arguments before it does any work.
int run(const std::vector<std::string>& args) {
    if (args.empty()) return usage_error("no command given");
    const std::string& cmd = args[0];
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (cmd == "--version") {
        std::fputs("downfire-replay " DOWNFIRE_VERSION "\n", stdout);
        return 0;
    }
    // Has to come before the test for a FILE below, since it takes no argument at all.
    if (cmd == "first-frame") {
        if (args.size() != 1) return usage_error("first-frame takes no arguments");
        return cmd_first_frame();
    }
    // From here on args[1] exists, which the commands below rely on. It is not a file for every
    // one of them: check may have an option there, and unlink has its link.
    if (args.size() < 2) return usage_error(cmd + ": no FILE given");
    const std::string& file = args[1];
    if (cmd == "check") return cmd_check({args.begin() + 1, args.end()});
    if (cmd == "dump") {
        if (args.size() != 2) return usage_error("dump takes one FILE");
        return cmd_dump(file);
    }
    if (cmd == "bot") return cmd_bot(file, {args.begin() + 2, args.end()});
    if (cmd == "link" || cmd == "unlink") {
        // link takes two or three arguments with the command counted, unlink exactly three. The
        // test stands outside the #ifdef, so wrong usage gives the same answer in a build without
        // zlib.
        if (args.size() > 3 || (cmd == "unlink" && args.size() != 3))
            return usage_error(cmd == "link" ? "link takes FILE [PAGE_ADDRESS]"
                                             : "unlink takes LINK OUT.dfr");
#ifdef DOWNFIRE_REPLAY_LINKS
        return cmd == "link" ? cmd_link(file, args.size() == 3 ? args[2] : "")
                             : cmd_unlink(file, args[2]);
#else
        std::fprintf(stderr, "downfire-replay: %s needs zlib, and this build has none\n",
                     cmd.c_str());
        return 1;
#endif
    }
    if (cmd == "play") {
        if (args.size() != 2) return usage_error("play takes one FILE");
        std::string error;
        // The file is read before the build is asked for a window, so a bad file is refused with 2
        // in either build.
        const auto r = replay::read_replay(file, error);
        if (!r) {
            std::fprintf(stderr, "downfire-replay: %s\n", error.c_str());
            return kRefused;
        }
#ifdef DOWNFIRE_REPLAY_WINDOW
        return replay::play_in_window(file, *r);
#else
        return no_window(cmd);
#endif
    }
    if (cmd == "record") {
        std::optional<std::vector<std::uint8_t>> highscores;
        if (args.size() == 4 && args[2] == "--highscores") {
            // Compared before the high scores are read and before the game is played, so a long
            // game is not lost to a refusal at its end.
            if (overwrites_input(file, args[3])) return refuse_overwrite(file, args[3]);
            std::string error;
            highscores = read_bytes(args[3], error);
            if (!highscores) return refused(error);
        } else if (args.size() != 2) {
            return usage_error("record takes FILE [--highscores HIGHSCOR.E]");
        }
#ifdef DOWNFIRE_REPLAY_WINDOW
        // The path is fixed against the current directory before the game starts, so where the
        // recording goes does not depend on that directory afterwards.
        return replay::record_in_window(std::filesystem::absolute(file), highscores);
#else
        return no_window(cmd);
#endif
    }
    return usage_error("unknown command " + cmd);
}

}  // namespace

// Every failure that is not a refusal of a file (no scratch directory, a library that cannot be
// copied, no memory) ends the tool with one line and exit code 1; the scratch directory has gone
// with the run.
int main(int argc, char** argv) {
    // Closed standard descriptors get /dev/null before a window or a file can take them, and a
    // reader that went away costs a message, not the tool (as for the game).
    frontend::open_standard_streams();
    // Catching here also makes sure the stack is unwound: for an exception nobody catches, C++ may
    // end the process without running destructors, and the scratch directory would be left behind.
    try {
        return run({argv + 1, argv + argc});
    } catch (const std::bad_alloc&) {
        // bad_alloc derives from std::exception, so its handler must come first; the text is fixed
        // and needs no further string.
        std::fprintf(stderr, "downfire-replay: out of memory\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "downfire-replay: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "downfire-replay: stopped by an unknown failure\n");
    }
    return 1;
}
