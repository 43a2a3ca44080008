// The text screen in a real terminal (a pseudo-terminal here) and in a pipe: colours, code page
// 437 pictures, line input and its end.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/terminal/charset.hpp"
#include "frontend/terminal/terminal_console.hpp"
#include "game/game.hpp"
#include "support/harness.hpp"

namespace {

using frontend::TerminalConsole;
using test::Harness;

// Encodes one code point in one to three bytes, so cp must lie below 0x10000. For example 0x2190
// (←) takes the last branch and becomes E2 86 90.
std::string utf8(std::uint32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

// Code page 437 as the reference table gives it ("BYTE CODEPOINT" in hex): byte -> UTF-8.
std::array<std::string, 256> reference_cp437() {
    std::array<std::string, 256> t;
    std::ifstream f(test::reference_dir() / "cp437.txt");
    // The check does not stop the test: without the file the loop ends at once and the table
    // returns with 256 empty strings.
    EXPECT_TRUE(f) << "no cp437.txt in " << test::reference_dir();
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        std::uint32_t byte = 0, cp = 0;
        in >> std::hex >> byte >> cp;
        // A byte the table leaves out keeps its empty string, while one above 255 makes at()
        // throw.
        t.at(byte) = utf8(cp);
    }
    return t;
}

// The 16 text colours as the reference table gives them ("INDEX RRGGBB"): "R;G;B" in decimal.
std::array<std::string, 16> reference_colours() {
    std::array<std::string, 16> t;
    std::ifstream f(test::reference_dir() / "text-colours.txt");
    EXPECT_TRUE(f) << "no text-colours.txt in " << test::reference_dir();
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        int idx = -1;
        std::string hex;
        in >> idx >> hex;
        std::ostringstream o;
        // Each pair of hex digits becomes one decimal number, so "AA5500" turns into "170;85;0",
        // the form a 24-bit colour sequence takes.
        for (int i = 0; i < 3; ++i)
            o << (i ? ";" : "")
              << std::stoi(hex.substr(static_cast<std::size_t>(2 * i), 2), nullptr, 16);
        t.at(static_cast<std::size_t>(idx)) = o.str();
    }
    return t;
}

bool has_control_bytes(const std::string& s, bool newline_ok) {
    // The bytes are taken as unsigned because the lead and continuation bytes of UTF-8 would be
    // negative in a signed char and count as below 0x20.
    for (unsigned char c : s)
        if ((c < 0x20 && !(newline_ok && c == '\n')) || c == 0x7F) return true;
    return false;
}

// Splits terminal output into its CSI escape sequences (ESC [ parameters letter) and the text
// between them.
struct Csi {
    std::vector<std::string> sequences;  // parameters and final letter, e.g. "0m"
    std::string text;
};
// An ESC that does not begin a complete sequence falls through into the text, where
// has_control_bytes then finds it.
Csi split_csi(const std::string& s) {
    Csi r;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
            std::size_t j = i + 2;
            while (j < s.size() &&
                   (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == ';' || s[j] == '?'))
                ++j;
            if (j < s.size() && std::isalpha(static_cast<unsigned char>(s[j]))) {
                // The length takes in the final letter: for ESC [ 0 m at i = 0, j is 3 and the two
                // characters "0m" are kept. Setting i to j then lets the loop step past the
                // letter.
                r.sequences.push_back(s.substr(i + 2, j - i - 1));
                i = j;
                continue;
            }
        }
        r.text += s[i];
    }
    return r;
}

// "38;2;R;G;B;48;2;R;G;B" with numbers 0 to 255.
bool full_colour(const std::string& params) {
    std::vector<int> v;
    std::stringstream in(params);
    std::string part;
    while (std::getline(in, part, ';')) {
        // At most three digits reach stoi, so it cannot throw or overflow; the range up to 255 is
        // checked at the end.
        if (part.empty() || part.size() > 3 ||
            part.find_first_not_of("0123456789") != std::string::npos)
            return false;
        v.push_back(std::stoi(part));
    }
    // Positions 0, 1, 5 and 6 hold the fixed codes; the other six numbers are the two colours.
    if (v.size() != 10 || v[0] != 38 || v[1] != 2 || v[5] != 48 || v[6] != 2) return false;
    for (int x : v)
        if (x > 255) return false;
    return true;
}

// A pseudo-terminal pair: the console under test works on the slave, and the test plays keyboard
// and display on the master. If a set-up step fails, slave stays -1, which is why the tests assert
// on it before going on.
struct Pty {
    int master = -1, slave = -1;
    Pty() {
        // O_NOCTTY, here and on the slave, keeps the pair from becoming the controlling terminal
        // of the test process.
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        slave = ::open(ptsname(master), O_RDWR | O_NOCTTY);
    }
    ~Pty() {
        if (slave >= 0) ::close(slave);
        if (master >= 0) ::close(master);
    }
    // Bytes written to the master arrive as keyboard input on the slave, after the terminal's own
    // line editing. A failed ASSERT leaves only this function, not the calling test.
    void type(const std::string& s) const {
        ASSERT_EQ(::write(master, s.data(), s.size()), ssize_t(s.size()));
    }
    // What the terminal received up to now: a marker written behind it shows where it ends.
    std::string received() const {
        // The marker goes in through the slave like the console's own output, so it arrives after
        // everything written before it. It is cut from the result, and the next call starts with
        // fresh output.
        const std::string marker = "@@end@@";
        EXPECT_EQ(::write(slave, marker.data(), marker.size()), ssize_t(marker.size()));
        std::string got;
        for (;;) {
            pollfd p{master, POLLIN, 0};
            // Waits up to ten seconds for each piece, so output that stops fails the test instead
            // of hanging it.
            if (poll(&p, 1, 10000) <= 0) {
                ADD_FAILURE() << "the terminal's output stopped: " << got;
                return got;
            }
            char buf[4096];
            const ssize_t r = ::read(master, buf, sizeof buf);
            if (r <= 0) return got;
            got.append(buf, static_cast<std::size_t>(r));
            if (const auto at = got.find(marker); at != std::string::npos) return got.substr(0, at);
        }
    }
};

// Takes what is waiting now and returns without blocking, thanks to the zero timeout. That is
// enough for a pipe written by this same thread, since the bytes are already there when show_text
// returns.
std::string read_available(int fd) {
    std::string got;
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) return got;
        const ssize_t r = ::read(fd, buf, sizeof buf);
        if (r <= 0) return got;
        got.append(buf, static_cast<std::size_t>(r));
    }
}

TEST(TerminalText, Cp437BytesAreTheirPicturesNeverControlCodes) {
    const auto ref = reference_cp437();
    for (int b = 0; b <= 255; ++b) {
        const std::string s = TerminalConsole::cp437_utf8(static_cast<std::uint8_t>(b));
        EXPECT_EQ(s, ref[static_cast<std::size_t>(b)]) << "byte " << std::hex << b;
        EXPECT_FALSE(has_control_bytes(s, false)) << "byte " << std::hex << b;
    }
}

TEST(TerminalText, AttributesBecome24BitColours) {
    const auto rgb = reference_colours();
    for (int a = 0; a <= 255; ++a) {
        // Foreground in bits 0-3, background in bits 4-6.
        const std::string want = "\x1b[38;2;" + rgb[static_cast<std::size_t>(a & 15)] + ";48;2;" +
                                 rgb[static_cast<std::size_t>((a >> 4) & 7)] + "m";
        EXPECT_EQ(TerminalConsole::sgr_for_attr(static_cast<std::uint8_t>(a)), want) << a;
    }
}

TEST(TerminalScreen, ShowsTheWrittenCellsInTheirColoursAndPlacesTheCursor) {
    Harness h(false);
    auto& m = h.m();
    DWrite(0, 0, 0x4F, "Hi");
    // The length is given because the second byte is zero and would otherwise end the string. All
    // eight bytes are codes a terminal could act on, or a blank, and must come out as pictures.
    DWrite(3, 1, 0x1E, String255(std::string_view("\x1b\x00\x07\x0a\x0d\x08\x7f\x9b", 8)));
    m.goto_xy(5, 3);
    Pty t;
    ASSERT_GE(t.slave, 0);
    std::string out, again, after;
    {
        TerminalConsole con(t.slave, t.slave, "xterm-256color");
        ASSERT_EQ(con.mode(), TerminalConsole::Mode::Terminal);
        con.show_text(m.text_screen());
        out = t.received();
        con.show_text(m.text_screen());
        again = t.received();
    }
    // The console went out of scope with the block above, so this holds just what its destruction
    // sent.
    after = t.received();
    EXPECT_NE(out.find(TerminalConsole::sgr_for_attr(0x4F) + "Hi"), std::string::npos) << out;
    // DWrite counts column and row from 0, the escape sequence counts row and column from 1: (3,
    // 1) becomes 2;4.
    EXPECT_NE(out.find("\x1b[2;4H" + TerminalConsole::sgr_for_attr(0x1E) + "← •◙♪◘⌂¢"),
              std::string::npos)
        << out;
    const Csi parts = split_csi(out);
    EXPECT_FALSE(has_control_bytes(parts.text, false)) << out;
    // Every colour is given in 24 bits (or reset).
    for (const std::string& q : parts.sequences) {
        if (q.back() != 'm') continue;
        const std::string params = q.substr(0, q.size() - 1);
        EXPECT_TRUE(params == "0" || full_colour(params)) << params;
    }
    // goto_xy already counts from 1 but takes the column first, so (5, 3) becomes 3;5. The
    // sequence is six bytes long and must be the last thing sent.
    EXPECT_EQ(out.substr(out.size() - 6), "\x1b[3;5H");  // the console's cursor
    // Nothing changed: no cell is drawn again.
    EXPECT_EQ(again.find("Hi"), std::string::npos) << again;
    // The end puts the terminal's colours back.
    EXPECT_NE(after.find("\x1b[0m"), std::string::npos) << after;
}

TEST(TerminalScreen, ReadsLinesWithTheTerminalsEditingUntilTheEndOfInput) {
    Harness h(false);
    auto& m = h.m();
    pc::LineInput line(m, 255);
    // Colour 15 on the black background gives attribute 0x0F, which the echo is checked for below.
    m.text_color(15);
    Pty t;
    ASSERT_GE(t.slave, 0);
    TerminalConsole con(t.slave, t.slave, "xterm-256color");
    t.type("ANN\n");
    EXPECT_EQ(con.read_line(line), "ANN");
    // The literal is split because "\x7fB" would be read as one longer hex escape. The erase key
    // removes the X, so BOX followed by B gives BOB.
    t.type(
        "BOX\x7f"
        "B\n");  // the terminal's erase key
    EXPECT_EQ(con.read_line(line), "BOB");
    const std::string out = t.received();
    EXPECT_NE(out.find(TerminalConsole::sgr_for_attr(0x0F)),
              std::string::npos);  // the echo's colour
    t.type("\x04");                // Ctrl-D at the start of a line
    EXPECT_EQ(con.read_line(line), std::nullopt);
    // con is still alive and the earlier output was already taken, so the reset must come from the
    // read that met the end of input.
    EXPECT_NE(t.received().find("\x1b[0m"), std::string::npos);  // colours back to normal
}

TEST(TerminalTyping, ComesFromTheTerminalsCharacterSetAsCodePage437) {
    const std::tuple<const char*, std::string, std::string> cases[] = {
        {"UTF-8", "Tester 99\t!", "Tester 99\t!"},              // ASCII, a control code too
        {"UTF-8", "Zo\u00eb M\u00fcller", "Zo\x89 M\x81ller"},  // Latin-1 letters
        {"UTF-8", "\u00c7\u00ff\u00e1\u00df\u00b5", "\x80\x98\xa0\xe1\xe6"},
        {"UTF-8", "\u2554\u2550\u2557\u2591\u2588", "\xc9\xcd\xbb\xb0\xdb"},  // box drawing
        {"UTF-8", "a\u20acb\u65e5", "a?b?"},  // no form in code page 437
        {"UTF-8", "\u263a\u2302", "??"},      // pictures of control bytes: not typed as them
        {"UTF-8", "a\xc3(b\xff", "a?(b?"},    // broken sequences
        {"UTF-8", "Zo\xc3", "Zo?"},           // one cut off at the end
        {"ISO-8859-1", "Zo\xeb M\xfcller\xff", "Zo\x89 M\x81ller\x98"},
        {"ISO-8859-1", "\xa4", "?"},               // the currency sign has no form
        {"ANSI_X3.4-1968", "Zo\xc3\xab", "Zo??"},  // the C locale's ASCII
        {"NO-SUCH-CHARSET", "Zo\xc3\xab", "Zo??"},
        {"UTF-8", "", ""},
    };
    for (const auto& [charset, typed, want] : cases)
        EXPECT_EQ(frontend::to_cp437(typed, charset), want) << charset << " " << typed;
    // A terminal whose own character set is code page 437 types every byte as itself.
    std::string all;
    for (int b = 0x20; b <= 0xFF; ++b) all.push_back(static_cast<char>(b));
    EXPECT_EQ(frontend::to_cp437(all, "IBM437"), all);
}

TEST(TerminalTyping, TheCharacterSetIsTheLocalesTheEnvironmentNames) {
    const char* const old = std::getenv("LC_ALL");
    const std::string saved = old ? old : "";
    const std::pair<const char*, const char*> cases[] = {
        {"C.UTF-8", "UTF-8"},
        {"C", "ANSI_X3.4-1968"},
        {"xx_NONE.UTF-8", "ANSI_X3.4-1968"},  // not installed: as the C locale
    };
    for (const auto& [locale, charset] : cases) {
        setenv("LC_ALL", locale, 1);
        EXPECT_EQ(frontend::locale_charset(), charset) << locale;
    }
    if (old) {
        setenv("LC_ALL", saved.c_str(), 1);
    } else {
        unsetenv("LC_ALL");
    }
}

TEST(TerminalScreen, KeepsTypedCharactersAsCodePage437UpToTheLinesLength) {
    Harness h(false);
    pc::LineInput line(h.m(), 6);
    Pty t;
    ASSERT_GE(t.slave, 0);
    TerminalConsole con(t.slave, t.slave, "xterm-256color", "UTF-8");
    t.type("Zo\u00eb M\u00fcller\n");
    EXPECT_EQ(con.read_line(line), "Zo\x89 M\x81");  // six characters, not six bytes
}

TEST(PipeScreen, PrintsTheWrittenRowsAsPlainLinesAndReadsLines) {
    Harness h(false);
    auto& m = h.m();
    pc::LineInput line(m, 255);
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    // Kept byte for byte up to the line's length, the rest dropped; a line end after the cut
    // (with its carriage return) still ends the line.
    const std::string odd = "\x1b\xe9" + std::string(300, 'x');
    const std::string typed = "ANN\n" + odd + "\r\nBOB\r\nlast";
    ASSERT_EQ(::write(in[1], typed.data(), typed.size()), ssize_t(typed.size()));
    ::close(in[1]);
    {
        // In code page 437 itself, so that the odd bytes are characters of the line's own set.
        TerminalConsole con(in[0], out[1], std::getenv("TERM"), "IBM437");
        ASSERT_EQ(con.mode(), TerminalConsole::Mode::Pipe);
        DWrite(0, 0, 0x4F, "Title");
        DWrite(0, 2, 0x07, "Enter your name      ");
        DWrite(15, 2, 0x03, ":");
        DWrite(2, 4, 0x07, "\x1b\x01");
        con.show_text(m.text_screen());
        EXPECT_EQ(read_available(out[0]), "Title\nEnter your name:\n  ←☺\n");
        con.show_text(m.text_screen());
        EXPECT_EQ(read_available(out[0]), "");  // nothing new
        DWrite(0, 4, 0x07, "x");
        con.show_text(m.text_screen());
        EXPECT_EQ(read_available(out[0]), "x ←☺\n");
        EXPECT_EQ(con.read_line(line), "ANN");
        EXPECT_EQ(con.read_line(line), odd.substr(0, 255));
        EXPECT_EQ(con.read_line(line), "BOB");
        EXPECT_EQ(con.read_line(line), "last");  // a last line without its line end
        EXPECT_EQ(con.read_line(line), std::nullopt);
        EXPECT_EQ(con.read_line(line), std::nullopt);
    }
    EXPECT_EQ(read_available(out[0]), "");  // no escape codes at the end either
    for (int fd : {in[0], out[0], out[1]}) ::close(fd);
}

TEST(PipeScreen, ModeFollowsWhatTheDescriptorsAre) {
    Harness h(false);
    pc::LineInput line(h.m(), 255);
    Pty t;
    ASSERT_GE(t.slave, 0);
    int p[2], s[2];
    ASSERT_EQ(pipe(p), 0);
    // A socket is neither a terminal, a pipe nor a file, yet it counts as input that can be read.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, s), 0);
    h.write_file("name.txt", {'A', '\n'});
    const int file = ::open((h.dir() / "name.txt").c_str(), O_RDONLY);
    const int null = ::open("/dev/null", O_RDWR);
    using Mode = TerminalConsole::Mode;
    // Terminal mode needs the terminal on both descriptors and a usable TERM. One redirected side
    // is enough for plain lines, while /dev/null as input gives None.
    const char* const xterm = "xterm-256color";
    // A terminal that takes no escape sequences (TERM unset, empty or "dumb") gets plain lines.
    const std::tuple<int, int, const char*, Mode> cases[] = {
        {t.slave, t.slave, xterm, Mode::Terminal}, {t.slave, t.slave, "linux", Mode::Terminal},
        {t.slave, t.slave, nullptr, Mode::Pipe},   {t.slave, t.slave, "", Mode::Pipe},
        {t.slave, t.slave, "dumb", Mode::Pipe},    {p[0], t.slave, xterm, Mode::Pipe},
        {t.slave, p[1], xterm, Mode::Pipe},        {s[0], p[1], xterm, Mode::Pipe},
        {file, p[1], xterm, Mode::Pipe},           {null, p[1], xterm, Mode::None},
        {null, null, xterm, Mode::None},
    };
    for (const auto& [in, out, term, mode] : cases) {
        TerminalConsole con(in, out, term);
        EXPECT_EQ(con.mode(), mode) << in << " " << out << " " << (term ? term : "(unset)");
    }
    TerminalConsole from_file(file, p[1]);
    // The loop above built a console on this same descriptor, so getting the whole line also
    // requires that construction reads no input.
    EXPECT_EQ(from_file.read_line(line), "A");
    TerminalConsole nobody(null, p[1]);
    // With mode None there is nobody to ask, and the read reports the end of input.
    EXPECT_EQ(nobody.read_line(line), std::nullopt);
    // The terminal pair is left out because Pty closes its own descriptors.
    for (int fd : {p[0], p[1], s[0], s[1], file, null}) ::close(fd);
}

}  // namespace
