// SPDX-License-Identifier: MIT
#include "wad/source.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

namespace wad {
namespace {

// '\n' is missing because run() has already split the text there. Counting '\r' as space lets
// files with CRLF line ends read the same.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Visible ASCII, 33 to 126, without '#' (comments) and '.' (always 0). Bytes from 128 up fail
// whether char is signed or not: they are either negative or not below 127.
bool is_legend_char(char c) {
    return c > ' ' && c < 127 && c != '#' && c != '.';
}

std::string quoted(std::string_view s) {
    return "'" + std::string(s) + "'";
}

// The words are views into `line`, so the text must outlive them. No word is empty, which lets
// callers look at its first character unchecked.
std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_space(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !is_space(line[i])) ++i;
        // Trailing space leaves start == i at the end of the line, and no word is added.
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

// A decimal number of at most `max`, digits only.
std::optional<unsigned> number(std::string_view s, unsigned max) {
    // Six digits reach at most 999999, so `v` cannot overflow below. Leading zeros count too:
    // "0000001" is refused.
    if (s.empty() || s.size() > 6) return std::nullopt;
    unsigned v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > max) return std::nullopt;
    return v;
}

// Reads a source line by line. rows_left_ is the state: above 0 the parser is inside a cell and
// expects rows, at 0 it expects a keyword. Methods that return bool give false after storing an
// error, which run() turns into the message. An object serves for one run, as its library is moved
// out at the end.
class Parser {
public:
    Parser() { legend_['.'] = 0; }

    // `lib` is assigned only when the whole text has been accepted.
    bool run(std::string_view text, Library& lib, std::string& error) {
        std::size_t pos = 0;
        while (pos < text.size()) {
            std::size_t end = text.find('\n', pos);
            // The last line need not end in a newline. If it does, `pos` reaches text.size() and
            // no extra empty line is counted.
            if (end == std::string_view::npos) end = text.size();
            ++line_no_;
            if (!line(text.substr(pos, end - pos))) {
                error = "line " + std::to_string(error_line_) + ": " + error_;
                return false;
            }
            pos = end + 1;
        }
        // Some faults show only at the end of the text: an unfinished cell, no set at all, a last
        // set without cells, or an earlier set that is too long.
        if (!finish()) {
            error =
                error_line_ > 0 ? "line " + std::to_string(error_line_) + ": " + error_ : error_;
            return false;
        }
        lib = std::move(lib_);
        return true;
    }

private:
    // 0 is a valid palette index, so a character with no meaning needs a value outside 0 to 255.
    static constexpr int kUndefined = -1;

    // Names the newest set: the number of sets so far is also its number counted from 1.
    // cell_name() works the same way and needs a set to exist.
    std::string set_name() const { return "set " + std::to_string(lib_.sets.size()); }
    std::string cell_name() const {
        return "cell " + std::to_string(lib_.sets.back().cells.size()) + " of " + set_name();
    }

    // Returns false so that a caller can record the error and leave in one statement.
    bool fail(std::string message) { return fail_at(line_no_, std::move(message)); }
    // line 0: a failure of the whole source.
    bool fail_at(std::size_t line, std::string message) {
        error_line_ = line;
        error_ = std::move(message);
        return false;
    }

    // Blank lines and comment lines are skipped everywhere, even between the rows of a cell.
    bool line(std::string_view text) {
        std::vector<std::string_view> words = split_words(text);
        if (words.empty() || words[0][0] == '#') return true;
        // A word that starts with '#' begins a comment, except where a legend character is
        // expected, so that "legend # 5" is refused by name rather than as a short line.
        std::size_t n = 1;
        while (n < words.size() && (words[n][0] != '#' || (n == 1 && words[0] == "legend"))) ++n;
        words.resize(n);
        const std::string_view w = words[0];
        const bool keyword = w == "size" || w == "legend" || w == "cell";
        // Inside a cell a lone word is taken as a row even if it spells a keyword: in a cell 4
        // wide, "size" or "cell" can be pixels. Only with a second word is it a keyword. "legend"
        // is then obeyed between rows, which format_source relies on for cells of many colours;
        // the others mean that rows are missing.
        if (rows_left_ > 0) {
            if (keyword && words.size() >= 2) {
                if (w == "legend") return legend(words);
                // With a height of 8 and 3 rows left, 5 have been read.
                const std::size_t have = set_height() - rows_left_;
                return fail(cell_name() + " has only " + std::to_string(have) + " of its " +
                            std::to_string(set_height()) + " rows");
            }
            return row(words);
        }
        if (w == "size") return size(words);
        if (w == "legend") return legend(words);
        if (w == "cell") return cell(words);
        // A lone word of legend characters after a cell is most likely one row too many, so the
        // message says that instead of "unknown word".
        if (words.size() == 1 && !lib_.sets.empty() && !lib_.sets.back().cells.empty() &&
            std::all_of(w.begin(), w.end(), [](char c) { return c == '.' || is_legend_char(c); })) {
            return fail("a row after the last row of " + cell_name() + " (which has all its " +
                        std::to_string(set_height()) + " rows)");
        }
        return fail("unknown word " + quoted(w) + " (expected size, legend or cell)");
    }

    std::size_t set_height() const { return lib_.sets.back().height; }

    // `expected` counts the keyword as well, so words[expected] is the first surplus word.
    bool extra(const std::vector<std::string_view>& words, std::size_t expected,
               std::string_view what) {
        if (words.size() <= expected) return true;
        return fail("unexpected " + quoted(words[expected]) + " after " + std::string(what));
    }

    // Ends the current set, if any: it must hold at least one cell.
    bool end_set() {
        if (!lib_.sets.empty() && lib_.sets.back().cells.empty()) {
            // Reported at the set's own 'size' line, not at the line where the lack was noticed.
            return fail_at(set_lines_.back(), set_name() + " has no cells");
        }
        return true;
    }

    // The previous set is closed first, so its lack of cells is reported ahead of any fault in
    // this line.
    bool size(const std::vector<std::string_view>& words) {
        if (!end_set()) return false;
        if (words.size() < 3) return fail("'size' needs a width and a height (size W H)");
        // The limit makes the casts to 16 bits below lossless. number() lets 0 through; it gets
        // its own message further down.
        const auto w = number(words[1], 65535);
        const auto h = number(words[2], 65535);
        if (!w) return fail("width " + quoted(words[1]) + " is not a number from 1 to 65535");
        if (!h) return fail("height " + quoted(words[2]) + " is not a number from 1 to 65535");
        if (!extra(words, 3, "'size W H'")) return false;
        const std::string dims = std::to_string(*w) + " x " + std::to_string(*h);
        if (*w == 0 || *h == 0)
            return fail("size " + dims + ": width and height must be at least 1");
        // Widened before multiplying: 65535 x 65535 would still fit 32 bits unsigned, but the
        // value compared and printed is a std::size_t like the limit.
        if (std::size_t{*w} * *h > kMaxCellBytes) {
            return fail("size " + dims + ": a cell of " + std::to_string(std::size_t{*w} * *h) +
                        " bytes, at most " + std::to_string(kMaxCellBytes));
        }
        Set set;
        set.width = static_cast<std::uint16_t>(*w);
        set.height = static_cast<std::uint16_t>(*h);
        lib_.sets.push_back(std::move(set));
        // Pushed together with the set, so that set_lines_[s] is the line of lib_.sets[s].
        set_lines_.push_back(line_no_);
        return true;
    }

    // May redefine a character. Only later rows see the change, as rows already read hold palette
    // indices, not characters. The legend carries over from one set to the next.
    bool legend(const std::vector<std::string_view>& words) {
        if (words.size() < 3)
            return fail("'legend' needs a character and a palette index (legend C N)");
        const std::string_view c = words[1];
        // Length is counted in bytes, so a character that UTF-8 writes in several bytes is refused
        // here.
        if (c.size() != 1) return fail("legend character " + quoted(c) + " is not one character");
        if (c[0] == '.') return fail("'.' always stands for 0 and cannot be redefined");
        if (!is_legend_char(c[0])) {
            return fail("legend character " + quoted(c) +
                        " is not allowed (any printable character but space, '#' and '.')");
        }
        const auto index = number(words[2], 255);
        if (!index)
            return fail("palette index " + quoted(words[2]) + " is not a number from 0 to 255");
        if (!extra(words, 3, "'legend C N'")) return false;
        legend_[static_cast<unsigned char>(c[0])] = static_cast<int>(*index);
        return true;
    }

    bool cell(const std::vector<std::string_view>& words) {
        if (lib_.sets.empty()) return fail("'cell' before the first 'size W H'");
        Set& set = lib_.sets.back();
        if (words.size() < 2) return fail("'cell' needs its number (cell K)");
        // The limit is the largest number six digits can hold, so a wrong cell number normally
        // reaches the order check below and gets its clearer message.
        const auto k = number(words[1], 999999);
        const std::size_t expected = set.cells.size() + 1;
        if (!k) return fail("cell number " + quoted(words[1]) + " is not a number");
        if (*k != expected) {
            return fail("cell " + std::to_string(*k) + " where cell " + std::to_string(expected) +
                        " of " + set_name() + " comes next");
        }
        // Cells must come in order, so this is first met at cell 26.
        if (expected > kMaxCells) {
            return fail("cell " + std::to_string(*k) + ": a set holds at most " +
                        std::to_string(kMaxCells) + " cells");
        }
        const bool empty = words.size() >= 3 && words[2] == "empty";
        if (!extra(words, empty ? 3 : 2, "'cell K'" + std::string(empty ? " empty" : "")))
            return false;
        // The cell starts as all zeros, that is transparent. An "empty" cell stays so; for any
        // other, row() overwrites every pixel.
        set.cells.emplace_back(set.cell_bytes(), std::uint8_t{0});
        rows_left_ = empty ? 0 : set.height;
        return true;
    }

    // Called only while rows_left_ is above 0, so a set and a current cell exist.
    bool row(const std::vector<std::string_view>& words) {
        Set& set = lib_.sets.back();
        const std::size_t r = set.height - rows_left_;
        const std::string name = "row " + std::to_string(r + 1) + " of " + cell_name();
        const std::string_view text = words[0];
        if (!extra(words, 1, name)) return false;
        // An exact match here keeps the index into `pixels` below in range.
        if (text.size() != set.width) {
            return fail(name + " has " + std::to_string(text.size()) + " characters, not " +
                        std::to_string(set.width));
        }
        std::vector<std::uint8_t>& pixels = set.cells.back();
        for (std::size_t x = 0; x < text.size(); ++x) {
            const int index = legend_[static_cast<unsigned char>(text[x])];
            if (index == kUndefined) {
                return fail(name + ": " + quoted(text.substr(x, 1)) + " at column " +
                            std::to_string(x + 1) + " is not in the legend");
            }
            // The source runs row by row but a cell is stored column by column. In a cell 3 wide
            // and 2 high, the last pixel of the second row (x = 2, r = 1) goes to 2 * 2 + 1 = 5,
            // the last byte.
            pixels[x * set.height + r] = static_cast<std::uint8_t>(index);
        }
        --rows_left_;
        return true;
    }

    bool finish() {
        if (rows_left_ > 0) {
            return fail_at(0, "the source ends inside " + cell_name() + " (" +
                                  std::to_string(set_height() - rows_left_) + " of its " +
                                  std::to_string(set_height()) + " rows)");
        }
        if (lib_.sets.empty()) {
            return fail_at(0, "the source holds no sprite set (a set starts with 'size W H')");
        }
        // Only the last set can still be without cells, since size() checked each earlier one.
        if (!end_set()) return false;
        // Every set but the last must be short enough for the loader to skip it.
        for (std::size_t s = 0; s + 1 < lib_.sets.size(); ++s) {
            const Set& set = lib_.sets[s];
            const std::size_t bytes = set.cell_bytes() * set.cells.size();
            if (bytes > kMaxSkippedSetBytes) {
                return fail_at(set_lines_[s],
                               "set " + std::to_string(s + 1) + " holds " + std::to_string(bytes) +
                                   " bytes of cells, but a set followed by another holds at most " +
                                   std::to_string(kMaxSkippedSetBytes));
            }
        }
        return true;
    }

    Library lib_;
    std::vector<std::size_t> set_lines_;
    // Indexed by the character as an unsigned byte. Every entry starts undefined; the constructor
    // then sets '.'.
    std::array<int, 256> legend_ = [] {
        std::array<int, 256> a{};
        a.fill(kUndefined);
        return a;
    }();
    // Rows the current cell still needs; 0 before the first cell, between cells and after an empty
    // one.
    std::size_t rows_left_ = 0;
    std::size_t line_no_ = 0;
    std::size_t error_line_ = 0;
    std::string error_;
};

// The legend characters that format_source hands out, in order.
constexpr std::string_view kPool =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!\"$%&'()*+,-/"
    ":;<=>?@[\\]^_`{|}~";
// The 94 visible ASCII characters without '#' and '.', the same set that is_legend_char accepts.
static_assert(kPool.size() == 92);

// The legend while a source is written: which character stands for which colour.
class Legend {
public:
    // In char_of_, 0 means that a colour has no character; in colour_of_, -1 means that a
    // character is free. '.' is not in kPool, so colour 0 can never lose it.
    Legend() {
        char_of_.fill(0);
        char_of_[0] = '.';
        colour_of_.fill(-1);
    }

    // Makes every colour of `colours` (non-zero, at most 92) have a character, writing the
    // legend lines that this needs.
    void ensure(const std::set<std::uint8_t>& colours, std::string& out) {
        // format_source passes a whole set or cell only if its colours fit, so only a single row
        // can fail here.
        if (colours.size() > kPool.size()) {
            throw std::invalid_argument("a row holds " + std::to_string(colours.size()) +
                                        " different colours; a source can name at most " +
                                        std::to_string(kPool.size()) + " in one row");
        }
        for (std::uint8_t colour : colours) {
            if (char_of_[colour] != 0) continue;
            const char c = free_char(colours);
            const int old = colour_of_[static_cast<unsigned char>(c)];
            // The character's former colour must lose it, or its pixels would be written with a
            // character that now means another colour. If 'a' stood for 5 and goes to 200, colour
            // 5 gets a new legend line when next needed.
            if (old >= 0) char_of_[static_cast<std::size_t>(old)] = 0;
            colour_of_[static_cast<unsigned char>(c)] = colour;
            char_of_[colour] = c;
            out += "legend ";
            out += c;
            out += ' ' + std::to_string(colour) + '\n';
        }
    }

    // Gives 0 for a colour without a character, so ensure() must have covered the colour first.
    char operator[](std::uint8_t colour) const { return char_of_[colour]; }

private:
    // A character that stands for no colour, or else for one that `keep` does not need.
    char free_char(const std::set<std::uint8_t>& keep) const {
        // Unused characters go first, which keeps earlier meanings as long as possible.
        for (char c : kPool) {
            if (colour_of_[static_cast<unsigned char>(c)] < 0) return c;
        }
        // Every character is taken here. The colour being placed is in `keep` but has none, so at
        // most 91 of the 92 belong to colours in `keep` and the loop finds one to reuse.
        for (char c : kPool) {
            if (!keep.contains(
                    static_cast<std::uint8_t>(colour_of_[static_cast<unsigned char>(c)])))
                return c;
        }
        throw std::logic_error("no free legend character");
    }

    std::array<char, 256> char_of_{};
    // 128 entries are enough because kPool is plain ASCII.
    std::array<int, 128> colour_of_{};
};

std::set<std::uint8_t> colours_of(const std::vector<std::uint8_t>& pixels) {
    std::set<std::uint8_t> colours(pixels.begin(), pixels.end());
    // Colour 0 is always '.', so it needs no legend line and must not count towards the 92.
    colours.erase(0);
    return colours;
}

}  // namespace

bool parse_source(std::string_view text, Library& lib, std::string& error) {
    return Parser().run(text, lib, error);
}

// Legend lines are written for the widest scope whose colours fit in 92 characters: the whole set,
// else one cell, else one row. The Legend object lives across all sets, matching the parser, so a
// meaning still in force is not written again.
std::string format_source(const Library& lib) {
    if (std::string e = check(lib); !e.empty()) throw std::invalid_argument(e);
    std::string out = "# Sprite library: " + std::to_string(lib.sets.size()) +
                      (lib.sets.size() == 1 ? " set" : " sets") + ".\n";
    Legend legend;
    for (std::size_t s = 0; s < lib.sets.size(); ++s) {
        const Set& set = lib.sets[s];
        out += "\n# Set " + std::to_string(s + 1) + "\nsize " + std::to_string(set.width) + ' ' +
               std::to_string(set.height) + '\n';
        std::set<std::uint8_t> set_colours;
        for (const auto& cell : set.cells) set_colours.merge(colours_of(cell));
        const bool set_legend = set_colours.size() <= kPool.size();
        if (set_legend) legend.ensure(set_colours, out);
        for (std::size_t c = 0; c < set.cells.size(); ++c) {
            const std::vector<std::uint8_t>& cell = set.cells[c];
            const std::set<std::uint8_t> cell_colours = colours_of(cell);
            const std::string head = "cell " + std::to_string(c + 1);
            // The parser fills an "empty" cell with zeros, so no rows are needed.
            if (cell_colours.empty()) {
                out += head + " empty\n";
                continue;
            }
            // If the set's colours fitted, this cell's are among them, and the call below adds no
            // line.
            const bool cell_legend = set_legend || cell_colours.size() <= kPool.size();
            if (cell_legend) legend.ensure(cell_colours, out);
            out += head + '\n';
            for (int y = 0; y < set.height; ++y) {
                std::string row(set.width, '.');
                std::set<std::uint8_t> row_colours;
                for (int x = 0; x < set.width; ++x) row_colours.insert(set.pixel(c, x, y));
                row_colours.erase(0);
                // Puts the legend lines just before the row that needs them, inside the cell.
                // Characters may change meaning from row to row, so this must run before the row's
                // pixels are turned into characters.
                if (!cell_legend) legend.ensure(row_colours, out);
                for (int x = 0; x < set.width; ++x) {
                    row[static_cast<std::size_t>(x)] = legend[set.pixel(c, x, y)];
                }
                out += row + '\n';
            }
        }
    }
    return out;
}

}  // namespace wad
