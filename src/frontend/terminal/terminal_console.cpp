#include "frontend/terminal/terminal_console.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "frontend/signals.hpp"
#include "frontend/streams.hpp"
#include "frontend/terminal/charset.hpp"

namespace frontend {

namespace {

// Code page 437 as a text screen shows it: 00h-1Fh and 7Fh are pictures, not control codes.
const char* const kCp437[256] = {
    " ", "☺", "☻",  "♥",      "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼", "►",  "◄",
    "↕", "‼", "¶",  "§",      "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼", " ", "!", "\"", "#",
    "$", "%", "&",  "'",      "(", ")", "*", "+", ",", "-", ".", "/", "0", "1", "2", "3", "4",  "5",
    "6", "7", "8",  "9",      ":", ";", "<", "=", ">", "?", "@", "A", "B", "C", "D", "E", "F",  "G",
    "H", "I", "J",  "K",      "L", "M", "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X",  "Y",
    "Z", "[", "\\", "]",      "^", "_", "`", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j",  "k",
    "l", "m", "n",  "o",      "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "{", "|",  "}",
    "~", "⌂", "Ç",  "ü",      "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä",  "Å",
    "É", "æ", "Æ",  "ô",      "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ", "á",  "í",
    "ó", "ú", "ñ",  "Ñ",      "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»", "░", "▒", "▓",  "│",
    "┤", "╡", "╢",  "╖",      "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐", "└", "┴", "┬", "├", "─",  "┼",
    "╞", "╟", "╚",  "╔",      "╩", "╦", "╠", "═", "╬", "╧", "╨", "╤", "╥", "╙", "╘", "╒", "╓",  "╫",
    "╪", "┘", "┌",  "█",      "▄", "▌", "▐", "▀", "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ",  "Θ",
    "Ω", "δ", "∞",  "φ",      "ε", "∩", "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·",  "√",
    "ⁿ", "²", "■",  "\u00A0",
};

// The 16 text colours as 8-bit red, green, blue.
constexpr unsigned char kTextRgb[16][3] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

constexpr int kCols = 80;
constexpr int kRows = 25;

constexpr char kReset[] = "\x1b[0m\x1b[?25h";

// The terminal whose colours the program set and has not put back yet (-1: none): the program's
// last words put it back, however the program ends.
volatile std::sig_atomic_t g_dirty_fd = -1;

// Async-signal-safe: no allocation, one write that waits a moment at most.
void put_back_terminal() {
    const int fd = g_dirty_fd;
    if (fd < 0) return;
    g_dirty_fd = -1;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 100) == 1 && !(p.revents & (POLLERR | POLLNVAL)))
        (void)!::write(fd, kReset, sizeof kReset - 1);
}

}  // namespace

const char* TerminalConsole::cp437_utf8(std::uint8_t byte) {
    return kCp437[byte];
}

std::string TerminalConsole::sgr_for_attr(std::uint8_t attr) {
    const auto* fg = kTextRgb[attr & 0x0F];
    const auto* bg = kTextRgb[(attr >> 4) & 0x07];
    char buf[64];
    std::snprintf(buf, sizeof buf, "\x1b[38;2;%d;%d;%d;48;2;%d;%d;%dm", fg[0], fg[1], fg[2], bg[0],
                  bg[1], bg[2]);
    return buf;
}

bool TerminalConsole::takes_escapes(const char* term) {
    return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

TerminalConsole::TerminalConsole(int in_fd, int out_fd, const char* term, const char* charset)
    : in_fd_(in_fd), out_fd_(out_fd), charset_(charset ? charset : locale_charset()) {
    struct stat st {};
    if (isatty(in_fd_) && isatty(out_fd_) && takes_escapes(term)) {
        mode_ = Mode::Terminal;
    } else if (fstat(in_fd_, &st) == 0 &&
               (S_ISFIFO(st.st_mode) || S_ISREG(st.st_mode) || S_ISSOCK(st.st_mode) ||
                S_ISDIR(st.st_mode) || isatty(in_fd_))) {
        // A directory is input that cannot be read: the read at the prompt says so.
        mode_ = Mode::Pipe;
    } else {
        mode_ = Mode::None;  // /dev/null, a closed descriptor: nobody to type the name
    }
}

TerminalConsole::~TerminalConsole() {
    restore();
}

void TerminalConsole::write_out(const std::string& s) {
    (void)write_all(out_fd_, s);  // what the terminal does not take is lost
}

void TerminalConsole::set_dirty(bool dirty) {
    if (dirty) {
        g_dirty_fd = out_fd_;
        set_last_words(put_back_terminal);
    } else if (g_dirty_fd == out_fd_) {
        g_dirty_fd = -1;
    }
}

int TerminalConsole::next_byte() {
    for (;;) {
        if (stop_noted()) return -2;
        if (in_at_ < in_len_) return static_cast<unsigned char>(in_buf_[in_at_++]);
        pollfd p[2] = {{in_fd_, POLLIN, 0}, {stop_fd(), POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            in_errno_ = errno;
            return -1;
        }
        if (p[0].revents == 0) continue;  // a stop
        const ssize_t r = ::read(in_fd_, in_buf_.data(), in_buf_.size());
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (r < 0) in_errno_ = errno;
        if (r <= 0) return -1;
        in_at_ = 0;
        in_len_ = static_cast<std::size_t>(r);
    }
}

void TerminalConsole::render_terminal(const pc::Screen& s) {
    std::string out;
    if (!started_) {
        // The terminal's top 25 rows stand for the text screen.
        out += "\x1b[H\x1b[2J";
        started_ = true;
        set_dirty(true);
    }
    int last_attr = -1;
    for (int row = 0; row < kRows; ++row) {
        int next_col = -1;  // where the terminal's cursor is after the last cell written
        for (int col = 0; col < kCols; ++col) {
            const std::size_t cell = static_cast<std::size_t>(row * kCols + col);
            const std::uint8_t ch = s.cells[cell * 2];
            const std::uint8_t attr = s.cells[cell * 2 + 1];
            const std::uint32_t value = ch | static_cast<std::uint32_t>(attr) << 8;
            if (shown_[cell] == value) continue;
            // Only what the program wrote is drawn; untouched blanks keep the terminal's own.
            if (!s.written[cell] && value == (0x20u | 0x07u << 8) && shown_[cell] == kUnknown)
                continue;
            if (col != next_col)
                out += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
            if (attr != last_attr) {
                out += sgr_for_attr(attr);
                last_attr = attr;
            }
            out += kCp437[ch];
            shown_[cell] = value;
            next_col = col + 1;
            // The terminal would wrap after the last column; place the cursor anew.
            if (next_col == kCols) next_col = -1;
        }
    }
    if (last_attr >= 0) {
        out += "\x1b[0m";
    }
    // The console's cursor, and its colour for what is typed next.
    out +=
        "\x1b[" + std::to_string(s.cursor_row + 1) + ";" + std::to_string(s.cursor_col + 1) + "H";
    write_out(out);
}

void TerminalConsole::render_pipe(const pc::Screen& s) {
    std::string out;
    for (int row = 0; row < kRows; ++row) {
        bool any = false;
        std::string text;
        for (int col = 0; col < kCols; ++col) {
            const std::size_t cell = static_cast<std::size_t>(row * kCols + col);
            const std::uint8_t ch = s.cells[cell * 2];
            const std::uint8_t attr = s.cells[cell * 2 + 1];
            if (s.written[cell] || ch != 0x20 || attr != 0x07) any = true;
            text += kCp437[ch];
        }
        if (!any) continue;
        while (!text.empty() && text.back() == ' ') text.pop_back();
        if (text == printed_rows_[row]) continue;
        printed_rows_[row] = text;
        out += text + "\n";
    }
    write_out(out);
}

void TerminalConsole::show_text(const pc::Screen& s) {
    if (mode_ == Mode::Terminal) render_terminal(s);
    if (mode_ == Mode::Pipe) render_pipe(s);
}

std::optional<std::string> TerminalConsole::read_line(pc::LineInput& input) {
    if (mode_ == Mode::None) return std::nullopt;
    const pc::Screen& s = input.echo({});
    const int cursor_row = s.cursor_row, cursor_col = s.cursor_col;
    if (mode_ == Mode::Terminal) {
        // The terminal echoes what is typed itself, in the console's colour.
        dirty_terminal_ = true;
        set_dirty(true);
        write_out(sgr_for_attr(s.text_attr));
    }
    // The first max_length() characters are kept; the rest of the line is dropped as it comes
    // (a character takes at most a few bytes in any character set a terminal uses).
    const std::size_t keep = input.max_length();
    const std::size_t keep_bytes = keep * 8;
    std::string typed;
    bool any = false, cut = false;
    for (;;) {
        const int c = next_byte();
        if (c == -2) return std::nullopt;
        if (c == -1) {
            if (in_errno_ != 0)
                input.fail(std::string("standard input cannot be read: ") +
                           std::strerror(in_errno_));
            if (!any || in_errno_ != 0) {
                if (mode_ == Mode::Terminal) write_out("\x1b[0m\r\n");
                return std::nullopt;
            }
            break;  // a last line without its line end
        }
        any = true;
        if (c == '\n') break;
        if (typed.size() < keep_bytes) {
            typed.push_back(static_cast<char>(c));
        } else {
            cut = true;
        }
    }
    if (!cut && !typed.empty() && typed.back() == '\r') typed.pop_back();
    std::string line = to_cp437(typed, charset_);
    if (line.size() > keep) line.resize(keep);
    if (mode_ == Mode::Terminal) {
        write_out("\x1b[0m");
        // The terminal echoed the line itself; note what it now shows.
        const int row = cursor_row;
        int col = cursor_col;
        for (unsigned char ch : line) {
            if (row >= 0 && row < kRows && col < kCols) {
                const std::size_t cell = static_cast<std::size_t>(row * kCols + col);
                shown_[cell] = kUnknown;  // redrawn from text memory at the next update
            }
            ++col;
            (void)ch;
        }
    }
    return line;
}

void TerminalConsole::restore() {
    if (mode_ == Mode::Terminal && (dirty_terminal_ || started_)) {
        write_out(kReset);
        dirty_terminal_ = false;
        set_dirty(false);
    }
}

}  // namespace frontend
