// The text screen in a real terminal. Text memory is the model: the terminal shows the cells the
// program wrote (24-bit colours from the attribute bytes, characters through code page 437), and
// console lines are read with the terminal's own line editing, in the locale's character set, and
// kept in code page 437 (frontend/terminal/charset.hpp). With a pipe or file on standard
// input the name is read from it and the written rows are printed as plain lines, as they are on a
// terminal that takes no escape sequences (TERM unset, empty or "dumb").
//
// Every write waits for the terminal only while no stop is noted (frontend/streams.hpp), every
// read also for a stop; a line keeps the first characters that the line input takes and drops
// the rest as they come. A terminal whose colours are set is put back by the program's last
// words too (frontend/signals.hpp), whichever way the program ends.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "pc/console.hpp"
#include "pc/screen.hpp"

namespace frontend {

class TerminalConsole {
public:
    enum class Mode { Terminal, Pipe, None };

    // Looks at the given descriptors: a terminal on input (and output), piped or file input, or
    // nothing usable (/dev/null, a closed descriptor). `term` is the terminal's kind (TERM);
    // `charset` the character set typed lines come in (nullptr: the locale's).
    explicit TerminalConsole(int in_fd = 0, int out_fd = 1, const char* term = std::getenv("TERM"),
                             const char* charset = nullptr);
    TerminalConsole(const TerminalConsole&) = delete;
    TerminalConsole& operator=(const TerminalConsole&) = delete;
    ~TerminalConsole();

    Mode mode() const { return mode_; }

    // Brings the terminal up to date with a text screen and its cursor.
    void show_text(const pc::Screen& s);
    // Reads one line with the terminal's own editing and echo (in the console's colour) as code
    // page 437, at most line.max_length() bytes of it. nullopt at the end of input or when a stop
    // is noted.
    std::optional<std::string> read_line(pc::LineInput& line);
    // Puts the terminal's colours and cursor back as they were; safe to call more than once.
    void restore();

    // The UTF-8 text a terminal shows for a byte of code page 437.
    static const char* cp437_utf8(std::uint8_t byte);
    // The escape sequence that selects the 24-bit colours of a text attribute.
    static std::string sgr_for_attr(std::uint8_t attr);
    // Whether a terminal of kind `term` (TERM) takes escape sequences.
    static bool takes_escapes(const char* term);

private:
    void write_out(const std::string& s);
    void render_terminal(const pc::Screen& s);
    void render_pipe(const pc::Screen& s);
    void set_dirty(bool dirty);
    // The next byte of input: -1 at its end or on a read error (in_errno_ set), -2 when a stop
    // is noted.
    int next_byte();

    int in_fd_, out_fd_;
    int in_errno_ = 0;  // why standard input could not be read, 0 if it could
    Mode mode_;
    std::string charset_;
    bool started_ = false;
    bool dirty_terminal_ = false;  // colours changed and not reset yet
    // What the terminal shows now, cell by cell (char | attr << 8); kUnknown: the terminal's own.
    static constexpr std::uint32_t kUnknown = 0xFFFFFFFF;
    std::vector<std::uint32_t> shown_ = std::vector<std::uint32_t>(80 * 25, kUnknown);
    std::vector<std::string> printed_rows_ = std::vector<std::string>(25);
    // Input read and not yet taken (what a pipe gave beyond a line).
    std::array<char, 4096> in_buf_{};
    std::size_t in_at_ = 0, in_len_ = 0;
};

}  // namespace frontend
