// wadtool: lists, exports, builds and converts sprite library files (".WAD").
//
//   wadtool list FILE            the sets and cells of a library
//   wadtool export FILE DIR      every cell to DIR/set<S>_cell<NN>.png, plus DIR/contact.png
//   wadtool build SOURCE OUT     a library from a text source or a directory of exported PNGs
//   wadtool source FILE OUT.txt  the text source of a library
//
// Exit codes: 0 done, 1 a file could not be read, written or understood, 2 wrong arguments.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "pc/machine.hpp"
#include "safefile/safe_file.hpp"
#include "sheet.hpp"
#include "wad/library.hpp"
#include "wad/png.hpp"
#include "wad/source.hpp"

namespace fs = std::filesystem;

namespace {

// A failure that ends the tool: one line on standard error, exit code 1.
struct Failure {
    std::string message;
};

[[noreturn]] void fail(const std::string& file, const std::string& what) {
    throw Failure{file + ": " + what};
}

// The largest text source read: far more than any library needs.
constexpr std::size_t kMaxSourceBytes = 64u << 20;
// The most sets a library can have that the game can load: a set number is 16 bits.
constexpr std::size_t kMaxSets = 65535;

std::string read_file(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!safefile::read_bounded(path, kMaxSourceBytes, bytes, error, "a sprite source"))
        throw Failure{error};
    return {bytes.begin(), bytes.end()};
}

// Writes the whole file beside its place and then moves it there (the safe writer's rules: a
// link is written through, a device or a FIFO directly), so that a failed run leaves no
// half-written file behind.
void write_file(const std::string& path, std::string_view data) {
    std::string error;
    if (!safefile::write_file(path, data.data(), data.size(), error)) throw Failure{error};
}

// An output that is the input itself (the same name, a link to it, another hard link) would be
// overwritten by what is made of it: refused before anything is written.
void refuse_input_as_output(const std::string& input, const std::string& out) {
    if (safefile::same_file(input, out)) fail(out, "is the input " + input + ": not written");
}

// Goes through a library set by set, holding one set at a time: each set's header first, then
// only the cells it declares (at most 25 of at most 65,535 bytes) and never more than the file
// holds. `each(index, set)` gets every set in turn; a set that is wrong ends the reading with
// decode()'s message. Returns the number of sets.
template <typename Each>
std::size_t for_each_set(const std::string& path, Each each) {
    std::string error;
    const int fd = safefile::open_regular(path, error);
    if (fd < 0) throw Failure{error};
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    ::fstat(fd, &st);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    std::vector<std::uint8_t> bytes;
    auto take = [&](std::size_t n) {
        const std::size_t at = bytes.size();
        bytes.resize(at + n);
        const long long got = safefile::read_full(fd, bytes.data() + at, n);
        if (got < 0) fail(path, std::string("cannot read: ") + std::strerror(errno));
        bytes.resize(at + static_cast<std::size_t>(got));
    };
    std::uint64_t at = 0;
    std::size_t sets = 0;
    std::size_t previous = 0;  // bytes of cells of the set before
    wad::Set set;
    for (;; ++sets) {
        bytes.clear();
        take(wad::kHeaderBytes);
        if (bytes.empty()) break;  // the end, between two sets
        if (sets > 0)
            if (std::string e = wad::check_follower(previous, sets - 1); !e.empty()) fail(path, e);
        if (sets == kMaxSets)
            fail(path, "more than " + std::to_string(kMaxSets) + " sets (a set number is 16 bits)");
        if (bytes.size() == wad::kHeaderBytes) {
            const std::size_t w = bytes[0] | bytes[1] << 8, h = bytes[2] | bytes[3] << 8;
            const std::size_t cells = bytes[4];
            // What the header declares, as far as the format allows it and the file holds it.
            if (w > 0 && h > 0 && w * h <= wad::kMaxCellBytes && cells > 0 &&
                cells <= wad::kMaxCells) {
                const std::uint64_t left = size > at + bytes.size() ? size - at - bytes.size() : 0;
                take(static_cast<std::size_t>(std::min<std::uint64_t>(w * h * cells, left)));
            }
        }
        if (!wad::decode_set(bytes, static_cast<std::size_t>(at), sets, set, error))
            fail(path, error);
        previous = set.cell_bytes() * set.cells.size();
        at += bytes.size();
        each(sets, set);
    }
    return sets;
}

wad::Library load_library(const std::string& path) {
    wad::Library lib;
    for_each_set(path, [&](std::size_t, wad::Set& set) { lib.sets.push_back(std::move(set)); });
    return lib;
}

std::string plural(std::size_t n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

void list_set(std::size_t s, const wad::Set& set) {
    std::cout << "set " << s + 1 << ": " << set.width << " x " << set.height << ", "
              << plural(set.cells.size(), "cell") << ", "
              << wad::kHeaderBytes + set.cell_bytes() * set.cells.size() << " bytes\n";
    for (std::size_t c = 0; c < set.cells.size(); ++c) {
        int count = 0, x0 = set.width, y0 = set.height, x1 = -1, y1 = -1;
        for (int x = 0; x < set.width; ++x) {
            for (int y = 0; y < set.height; ++y) {
                if (set.pixel(c, x, y) == 0) continue;
                ++count;
                x0 = std::min(x0, x), x1 = std::max(x1, x);
                y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
        }
        std::cout << "  cell " << c + 1 << ": ";
        if (count == 0) {
            std::cout << "empty\n";
        } else {
            std::cout << plural(static_cast<std::size_t>(count), "pixel") << ", box (" << x0 << ","
                      << y0 << ")-(" << x1 << "," << y1 << "), " << x1 - x0 + 1 << " x "
                      << y1 - y0 + 1 << "\n";
        }
    }
}

// Two passes over the file, one set held at a time: the totals first, then each set.
int cmd_list(const std::string& path) {
    std::size_t total = 0;
    const std::size_t sets = for_each_set(path, [&](std::size_t, const wad::Set& set) {
        total += wad::kHeaderBytes + set.cell_bytes() * set.cells.size();
    });
    std::cout << path << ": " << plural(sets, "set") << ", " << total << " bytes\n";
    for_each_set(path, [](std::size_t s, const wad::Set& set) { list_set(s, set); });
    return 0;
}

// The VGA default palette with 8 bits a component.
std::array<std::uint8_t, 768> palette_rgb8() {
    std::array<std::uint8_t, 768> rgb{};
    const auto& dac = pc::default_palette();
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = pc::dac6_to_8(dac[i]);
    return rgb;
}

// The contact sheet: each pixel of its layout 3 x 3 pixels, and no larger than a picture that
// a viewer opens in reasonable memory.
constexpr int kSheetScale = 3;
constexpr std::int64_t kMaxSheetSide = 65535;
constexpr std::uint64_t kMaxSheetPixels = 1u << 26;

std::string cell_file_name(std::size_t set, std::size_t cell) {
    char name[64];
    std::snprintf(name, sizeof name, "set%zu_cell%02zu.png", set, cell);
    return name;
}

int cmd_export(const std::string& path, const std::string& dir) {
    const wad::Library lib = load_library(path);
    if (lib.sets.empty()) fail(path, "holds no sprite set");
    // Whether the contact sheet can be made is known before any file is written.
    const auto [sheet_w, sheet_h] = wadtool::contact_sheet_size(lib, kSheetScale);
    if (sheet_w > kMaxSheetSide || sheet_h > kMaxSheetSide ||
        static_cast<std::uint64_t>(sheet_w) * static_cast<std::uint64_t>(sheet_h) >
            kMaxSheetPixels) {
        fail(path, "its contact sheet would be " + std::to_string(sheet_w) + " x " +
                       std::to_string(sheet_h) + " pixels, more than " +
                       std::to_string(kMaxSheetSide) + " a side or " +
                       std::to_string(kMaxSheetPixels) + " in all: nothing exported");
    }
    refuse_input_as_output(path, (fs::path(dir) / "contact.png").string());
    for (std::size_t s = 0; s < lib.sets.size(); ++s)
        for (std::size_t c = 0; c < lib.sets[s].cells.size(); ++c)
            refuse_input_as_output(path, (fs::path(dir) / cell_file_name(s + 1, c + 1)).string());
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir)) fail(dir, "cannot create the directory: " + ec.message());
    const std::array<std::uint8_t, 768> palette = palette_rgb8();
    std::string error;
    for (std::size_t s = 0; s < lib.sets.size(); ++s) {
        const wad::Set& set = lib.sets[s];
        std::vector<std::uint8_t> rows(set.cell_bytes());
        for (std::size_t c = 0; c < set.cells.size(); ++c) {
            for (int y = 0; y < set.height; ++y) {
                for (int x = 0; x < set.width; ++x) {
                    rows[static_cast<std::size_t>(y) * set.width + x] = set.pixel(c, x, y);
                }
            }
            const std::string file = (fs::path(dir) / cell_file_name(s + 1, c + 1)).string();
            if (!wad::write_png_indexed(file, set.width, set.height, rows, palette, error)) {
                throw Failure{error};
            }
        }
    }
    const wadtool::Picture sheet = wadtool::contact_sheet(lib, palette, kSheetScale);
    if (!wad::write_png_rgb((fs::path(dir) / "contact.png").string(), sheet.w, sheet.h, sheet.rgb,
                            error)) {
        throw Failure{error};
    }
    return 0;
}

// Reads "set<S>_cell<NN>.png" (1 to 4 digits each); false for any other name.
bool parse_cell_name(const std::string& name, std::size_t& set, std::size_t& cell) {
    std::size_t i = 0;
    auto word = [&](const char* w) {
        const std::size_t n = std::strlen(w);
        if (name.compare(i, n, w) != 0) return false;
        i += n;
        return true;
    };
    auto number = [&](std::size_t& out) {
        std::size_t digits = 0;
        out = 0;
        while (i < name.size() && name[i] >= '0' && name[i] <= '9' && digits < 5) {
            out = out * 10 + static_cast<std::size_t>(name[i++] - '0');
            ++digits;
        }
        return digits >= 1 && digits <= 4;
    };
    return word("set") && number(set) && word("_cell") && number(cell) && word(".png") &&
           i == name.size();
}

// A library from a directory of set<S>_cell<NN>.png files.
wad::Library library_from_pngs(const std::string& dir, const std::string& out) {
    std::map<std::size_t, std::map<std::size_t, fs::path>> files;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        std::size_t s = 0, c = 0;
        if (!parse_cell_name(name, s, c)) continue;
        refuse_input_as_output(entry.path().string(), out);
        auto [it, fresh] = files[s].emplace(c, entry.path());
        if (!fresh) {
            fail(dir, "both " + it->second.filename().string() + " and " + name + " are cell " +
                          std::to_string(c) + " of set " + std::to_string(s));
        }
    }
    if (ec) fail(dir, "cannot read the directory: " + ec.message());
    if (files.empty()) fail(dir, "holds no set<S>_cell<NN>.png pictures");
    wad::Library lib;
    std::size_t expected_set = 1;
    for (const auto& [s, cells] : files) {
        if (s != expected_set) {
            fail(dir, "has pictures of set " + std::to_string(s) + " but none of set " +
                          std::to_string(expected_set));
        }
        ++expected_set;
        wad::Set set;
        std::size_t expected_cell = 1;
        for (const auto& [c, file] : cells) {
            if (c != expected_cell) {
                fail(dir, "set " + std::to_string(s) + " has cell " + std::to_string(c) +
                              " but no cell " + std::to_string(expected_cell));
            }
            if (c > wad::kMaxCells) {
                fail(file.string(), "set " + std::to_string(s) + " has more than " +
                                        std::to_string(wad::kMaxCells) + " cells");
            }
            ++expected_cell;
            int w = 0, h = 0;
            std::vector<std::uint8_t> rows;
            std::string error;
            // A picture larger than a cell is refused before its pixels are read.
            if (!wad::read_png_indexed(file.string(), w, h, rows, error, wad::kMaxCellBytes)) {
                throw Failure{error};
            }
            if (c == 1) {
                if (std::size_t{static_cast<unsigned>(w)} * static_cast<unsigned>(h) >
                    wad::kMaxCellBytes) {
                    fail(file.string(), std::to_string(w) + " x " + std::to_string(h) + " = " +
                                            std::to_string(std::size_t{static_cast<unsigned>(w)} *
                                                           static_cast<unsigned>(h)) +
                                            " bytes, a cell holds at most " +
                                            std::to_string(wad::kMaxCellBytes));
                }
                set.width = static_cast<std::uint16_t>(w);
                set.height = static_cast<std::uint16_t>(h);
            } else if (w != set.width || h != set.height) {
                fail(file.string(), std::to_string(w) + " x " + std::to_string(h) +
                                        ", but cell 1 of set " + std::to_string(s) + " is " +
                                        std::to_string(set.width) + " x " +
                                        std::to_string(set.height));
            }
            std::vector<std::uint8_t> cell(set.cell_bytes());
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    cell[static_cast<std::size_t>(x) * h + y] =
                        rows[static_cast<std::size_t>(y) * w + x];
                }
            }
            set.cells.push_back(std::move(cell));
        }
        lib.sets.push_back(std::move(set));
    }
    if (std::string e = wad::check(lib); !e.empty()) fail(dir, e);
    return lib;
}

int cmd_build(const std::string& source, const std::string& out) {
    wad::Library lib;
    std::error_code ec;
    if (fs::is_directory(source, ec)) {
        lib = library_from_pngs(source, out);
    } else {
        refuse_input_as_output(source, out);
        std::string error;
        if (!wad::parse_source(read_file(source), lib, error)) fail(source, error);
    }
    const std::vector<std::uint8_t> bytes = wad::encode(lib);
    write_file(out, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    return 0;
}

int cmd_source(const std::string& path, const std::string& out) {
    refuse_input_as_output(path, out);
    const wad::Library lib = load_library(path);
    if (lib.sets.empty()) fail(path, "holds no sprite set");
    std::string text;
    try {
        text = wad::format_source(lib);
    } catch (const std::invalid_argument& e) {
        fail(path, std::string("cannot be written as a source: ") + e.what());
    }
    write_file(out, text);
    return 0;
}

constexpr const char* kUsage =
    "usage: wadtool list FILE\n"
    "       wadtool export FILE DIR\n"
    "       wadtool build SOURCE OUT      (SOURCE: a text source, or a directory of PNGs)\n"
    "       wadtool source FILE OUT.txt\n"
    "       wadtool --version\n";

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
        std::cout << kUsage;
        return 0;
    }
    if (args.size() == 1 && args[0] == "--version") {
        std::cout << "wadtool " DOWNFIRE_VERSION "\n";
        return 0;
    }
    const std::string command = args.empty() ? "" : args[0];
    const std::size_t operands = command == "list" ? 1 : 2;
    const bool known =
        command == "list" || command == "export" || command == "build" || command == "source";
    if (args.empty()) {
        std::cerr << kUsage;
        return 2;
    }
    if (!known) {
        std::cerr << "wadtool: unknown command '" << command
                  << "' (commands: list, export, build, source; see wadtool --help)\n";
        return 2;
    }
    if (args.size() != operands + 1) {
        std::cerr << "wadtool: usage: wadtool " << command
                  << (command == "list"     ? " FILE"
                      : command == "export" ? " FILE DIR"
                      : command == "build"  ? " SOURCE OUT"
                                            : " FILE OUT.txt")
                  << "\n";
        return 2;
    }
    try {
        if (command == "list") return cmd_list(args[1]);
        if (command == "export") return cmd_export(args[1], args[2]);
        if (command == "build") return cmd_build(args[1], args[2]);
        return cmd_source(args[1], args[2]);
    } catch (const Failure& f) {
        std::cerr << "wadtool: " << f.message << "\n";
    } catch (const std::bad_alloc&) {
        std::cerr << "wadtool: out of memory\n";
    } catch (const std::exception& e) {
        std::cerr << "wadtool: " << e.what() << "\n";
    } catch (...) {
        std::cerr << "wadtool: stopped by an unknown failure\n";
    }
    return 1;
}
