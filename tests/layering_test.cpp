// SPDX-License-Identifier: MIT
// The layers: which folder may include what, and which library of src/ may link what. The include
// roots of the build (src/CMakeLists.txt) already keep most of this out; the tables here are the
// rules written down, checked on every source of src/, tools/, bench/ and fuzz/ and on the
// libraries as the build links them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Headers of the libraries beyond the standard one and the system's: each is allowed only where
// a layer names it.
struct Library {
    const char* name;
    std::vector<std::string> prefixes;  // of the header's name, as in <SDL.h> or <SDL2/SDL.h>
};
const std::vector<Library> kLibraries = {
    {"SDL", {"SDL"}},
    {"libpng", {"png.h", "pngconf.h", "libpng"}},
    {"GoogleTest", {"gtest/", "gmock/"}},
    {"Google Benchmark", {"benchmark/"}},
    {"X11", {"X11/"}},
    {"xcb", {"xcb/"}},
};

enum class System {
    kStandardOnly,  // only C++ standard headers: <vector>, <cstdint> (no '.' and no '/')
    kAny,           // the system's headers too: <unistd.h>, <sys/stat.h>
};

// One layer: the files under `folder` (relative to the repository, longest match wins) may
// include, between quotes, only headers whose path from src/ starts with one of `quoted` or with
// their own folder ("*" for anything), and between angle brackets what `system` and `libraries`
// allow.
struct Layer {
    std::string folder;  // relative to the repository
    std::vector<std::string> quoted;
    System system;
    std::vector<std::string> libraries;
};
// Every folder of src/ whose headers another layer may include.
const std::vector<std::string> kEverythingInSrc = {"safefile/", "pc/",      "wad/",    "game/",
                                                   "video/",    "input/",   "screen/", "run/",
                                                   "replay/",   "frontend/"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<Layer> kLayers = {
    // Files written whole and inputs read within bounds: the C library under it, nothing else.
    {"src/safefile/", {"safefile/"}, System::kAny, {}},
    // The emulated PC: nothing of the program or the frontends.
    {"src/pc/", {"pc/", "safefile/"}, System::kAny, {}},
    // Sprite libraries, their sources and PNG pictures.
    {"src/wad/", {"wad/", "safefile/"}, System::kAny, {"libpng"}},
    // The program: itself and the PC, and not even the system's headers.
    {"src/game/", {"game/", "video/", "input/", "pc/"}, System::kStandardOnly, {}},
    {"src/video/", {"game/", "video/", "input/", "pc/"}, System::kStandardOnly, {}},
    {"src/input/", {"game/", "video/", "input/", "pc/"}, System::kStandardOnly, {}},
    // A finished screen as pixels: the PC's screen alone.
    {"src/screen/", {"screen/", "pc/"}, System::kAny, {}},
    // One run of the program on a host: the program and the PC.
    {"src/run/", {"run/", "game/", "video/", "input/", "pc/"}, System::kAny, {}},
    // Frontends: the PC, pictures and files, the console; never the program. A new frontend's
    // folder falls under this row.
    {"src/frontend/",
     {"pc/", "wad/", "safefile/", "frontend/terminal/", "frontend/signals.hpp",
      "frontend/streams.hpp", "screen/", "frontend/common/"},
     System::kAny,
     {}},
    // The web page's host: the PC, the screen and what it shares with the window; the browser
    // is on the other side of its Page.
    {"src/frontend/web/", {"pc/", "screen/", "frontend/common/"}, System::kAny, {}},
    // What the window and the web page share (keys, scaling, the typed line, the overlays, the
    // settings file): no SDL, no browser.
    {"src/frontend/common/", {"pc/", "frontend/terminal/", "safefile/"}, System::kAny, {}},
    {"src/frontend/terminal/",
     {"pc/", "screen/", "frontend/signals.hpp", "frontend/streams.hpp"},
     System::kAny,
     {}},
    // SDL lives here and nowhere else in src/ (and X11, for what SDL does not tell of the display,
    // and xcb, for the program's thread's own connection to it).
    {"src/frontend/sdl/",
     {"pc/", "wad/", "safefile/", "frontend/terminal/", "frontend/signals.hpp",
      "frontend/streams.hpp", "screen/", "frontend/common/"},
     System::kAny,
     {"SDL", "X11", "xcb"}},
    // Replays: the format, the hashes, the scripted host, recording, playing back, checking. It
    // runs the program and reads its state, and stops on the signals every host stops on.
    {"src/replay/",
     {"replay/", "run/", "game/", "video/", "input/", "pc/", "safefile/", "frontend/signals.hpp"},
     System::kAny,
     {}},
    // The game's executable and the web module put the layers of src/ together; never a tool.
    {"src/app/", kEverythingInSrc, System::kAny, {}},
    // Tools: the layers of src/ and their own folder (the window through its host, never SDL).
    {"tools/", kEverythingInSrc, System::kAny, {}},
    // Benchmarks: the layers of src/, the bot for recordings, the display's own library for the
    // X server's figures.
    {"bench/",
     with(kEverythingInSrc, {"tools/replay/", "support/null_host.hpp"}),
     System::kAny,
     {"Google Benchmark", "X11"}},
    // The floors the window's benchmarks stand beside: SDL2 alone, nothing of the project.
    {"bench/floor_", {}, System::kAny, {"SDL"}},
    // Fuzzers: the layers of src/ they feed.
    {"fuzz/", with(kEverythingInSrc, {"support/null_host.hpp"}), System::kAny, {}},
};

// What each library of src/ may link: libraries of src/ and outside packages.
const std::map<std::string, std::set<std::string>> kLinks = {
    {"downfire_safefile", {}},
    {"downfire_palette", {"downfire_safefile"}},
    {"downfire_pc", {"downfire_palette", "downfire_safefile"}},
    {"downfire_wad", {"downfire_palette", "downfire_safefile", "PkgConfig::PNG"}},
    {"downfire_program", {"downfire_pc"}},
    {"downfire_screen", {"downfire_pc"}},
    {"downfire_run", {"downfire_program"}},
    {"downfire_frontend", {"downfire_pc", "downfire_screen", "downfire_wad"}},
    {"downfire_web", {"downfire_frontend", "downfire_screen", "downfire_pc"}},
    {"downfire_replay", {"downfire_run", "downfire_frontend", "downfire_safefile"}},
    {"downfire_sdl",
     {"downfire_frontend", "downfire_pc", "downfire_screen", "downfire_wad", "PkgConfig::SDL2",
      "PkgConfig::X11", "PkgConfig::XEXT", "PkgConfig::XCB_SHM", "Threads::Threads"}},
};

const Layer* layer_of(const std::string& file) {
    const Layer* best = nullptr;
    for (const Layer& l : kLayers)
        if (file.rfind(l.folder, 0) == 0 && (!best || l.folder.size() > best->folder.size()))
            best = &l;
    return best;
}

const Library* library_of(const std::string& header) {
    for (const Library& lib : kLibraries)
        for (const std::string& p : lib.prefixes)
            if (header.rfind(p, 0) == 0) return &lib;
    return nullptr;
}

bool starts_with_any(const std::string& s, const std::vector<std::string>& prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](const std::string& p) { return p == "*" || s.rfind(p, 0) == 0; });
}

// The opening quote ('"' or '<') and the header of an #include line; nothing for another line.
std::optional<std::pair<char, std::string>> included(const std::string& line) {
    constexpr auto npos = std::string::npos;
    std::size_t i = line.find_first_not_of(" \t");
    if (i == npos || line[i] != '#') return std::nullopt;
    i = line.find_first_not_of(" \t", i + 1);
    if (i == npos || line.compare(i, 7, "include") != 0) return std::nullopt;
    i = line.find_first_not_of(" \t", i + 7);
    if (i == npos || (line[i] != '"' && line[i] != '<')) return std::nullopt;
    const auto end = line.find(line[i] == '"' ? '"' : '>', i + 1);
    if (end == npos) return std::nullopt;
    return std::make_pair(line[i], line.substr(i + 1, end - i - 1));
}

// Why `file` (relative to the repository) may not hold `line`, or nothing when it may.
std::optional<std::string> refusal(const std::string& file, const std::string& line) {
    const auto inc = included(line);
    if (!inc) return std::nullopt;
    const Layer* layer = layer_of(file);
    if (!layer) return "no layer in the table holds " + file;
    const std::string& header = inc->second;
    constexpr auto npos = std::string::npos;
    if (inc->first == '"') {
        // Spelled from src/; the file's own folder is always allowed (outside src/, its headers
        // are named alone).
        const bool in_src = file.rfind("src/", 0) == 0;
        const std::string own = in_src ? file.substr(4, file.rfind('/') - 4 + 1) : "";
        const bool own_header = in_src ? header.rfind(own, 0) == 0 : header.find('/') == npos;
        if (header.find("..") == npos && (starts_with_any(header, layer->quoted) || own_header))
            return std::nullopt;
        return file + " includes \"" + header + "\", outside what " + layer->folder + " may use";
    }
    if (const Library* lib = library_of(header)) {
        const auto& allowed = layer->libraries;
        if (std::find(allowed.begin(), allowed.end(), lib->name) != allowed.end())
            return std::nullopt;
        return file + " includes <" + header + "> of " + lib->name + ", which " + layer->folder +
               " may not use";
    }
    if (layer->system == System::kStandardOnly && header.find_first_of("./") != std::string::npos)
        return file + " includes <" + header + ">: " + layer->folder +
               " uses the C++ standard library alone";
    return std::nullopt;
}

struct Case {
    const char* file;
    const char* line;
    bool allowed;
};

// The rules themselves, on lines that are not in the tree: each refusal the tables promise.
TEST(Layering, TheRulesRefuseWhatALayerMayNotUse) {
    const Case cases[] = {
        {"src/pc/machine.cpp", "#include \"pc/files.hpp\"", true},
        {"src/pc/machine.cpp", "#include \"game/game.hpp\"", false},
        {"src/pc/machine.cpp", "#include \"frontend/sdl/sdl_host.hpp\"", false},
        {"src/pc/machine.cpp", "  #  include \"video/vgamodex.hpp\"", false},
        {"src/pc/machine.cpp", "#include \"../game/game.hpp\"", false},
        {"src/pc/machine.cpp", "#include <unistd.h>", true},
        {"src/pc/machine.cpp", "#include <SDL.h>", false},
        {"src/pc/machine.cpp", "// #include \"game/game.hpp\" in a comment", true},
        {"src/pc/machine.cpp", "#include\t<SDL.h>", false},
        {"src/game/ship.cpp", "#include \"pc/machine.hpp\"", true},
        {"src/game/ship.cpp", "#include \"video/sprite.hpp\"", true},
        {"src/game/ship.cpp", "#include <cstdint>", true},
        {"src/game/ship.cpp", "#include <SDL.h>", false},
        {"src/game/ship.cpp", "#include <SDL2/SDL_scancode.h>", false},
        {"src/game/ship.cpp", "#include <unistd.h>", false},
        {"src/game/ship.cpp", "#include \"frontend/headless/headless_host.hpp\"", false},
        {"src/game/ship.cpp", "#include \"wad/png.hpp\"", false},
        {"src/game/ship.cpp", "#include \"safefile/safe_file.hpp\"", false},
        {"src/safefile/safe_file.cpp", "#include \"pc/machine.hpp\"", false},
        {"src/frontend/sdl/sdl_host.cpp", "#include <SDL.h>", true},
        {"src/frontend/sdl/sdl_host.cpp", "#include \"frontend/sdl/picture.hpp\"", true},
        {"src/frontend/sdl/input.cpp", "#include \"frontend/common/keymap.hpp\"", true},
        {"src/frontend/common/keymap.cpp", "#include <SDL_scancode.h>", false},
        {"src/frontend/common/keymap.cpp", "#include \"frontend/sdl/host.hpp\"", false},
        {"src/frontend/sdl/sdl_host.cpp", "#include \"game/game.hpp\"", false},
        {"src/frontend/headless/headless_host.cpp", "#include <SDL.h>", false},
        {"src/frontend/headless/headless_host.cpp", "#include \"frontend/sdl/picture.hpp\"", false},
        {"src/frontend/terminal/terminal_console.cpp", "#include \"input/gamekey.hpp\"", false},
        {"src/frontend/web/web_host.cpp", "#include \"frontend/web/canvas.hpp\"", true},
        {"src/frontend/web/web_host.cpp", "#include \"game/game.hpp\"", false},
        {"src/wad/png.cpp", "#include <png.h>", true},
        {"src/wad/png.cpp", "#include \"pc/machine.hpp\"", false},
        {"src/pc/files.cpp", "#include <png.h>", false},
        {"src/app/main.cpp", "#include \"game/game.hpp\"", true},
        {"src/app/main.cpp", "#include <SDL.h>", false},
        {"src/newfolder/thing.cpp", "#include <vector>", false},
        {"src/pc/machine.cpp", "#include \"replay/format.hpp\"", false},
        {"src/game/ship.cpp", "#include \"replay/state.hpp\"", false},
        {"src/replay/session.cpp", "#include \"run/run.hpp\"", true},
        {"src/replay/session.cpp", "#include \"frontend/sdl/sdl_host.hpp\"", false},
        {"src/replay/session.cpp", "#include \"tools/replay/bot.hpp\"", false},
        {"src/replay/check.cpp", "#include <sys/wait.h>", true},
        {"src/replay/check.cpp", "#include <SDL.h>", false},
        {"src/app/web_main.cpp", "#include \"replay/session.hpp\"", true},
        {"src/app/web_main.cpp", "#include \"tools/replay/bot.hpp\"", false},
        {"src/app/web_main.cpp", "#include \"bot.hpp\"", false},
        {"tools/replay/main.cpp", "#include \"bot.hpp\"", true},
        {"tools/replay/main.cpp", "#include \"replay/session.hpp\"", true},
        {"tools/replay/live.cpp", "#include \"frontend/sdl/sdl_host.hpp\"", true},
        {"tools/replay/live.cpp", "#include <SDL.h>", false},
        {"tools/wadtool/main.cpp", "#include \"../replay/bot.hpp\"", false},
        {"tools/wadtool/main.cpp", "#include \"tests/support/harness.hpp\"", false},
        {"bench/bench_replay.cpp", "#include \"tools/replay/bot.hpp\"", true},
        {"bench/bench_window.cpp", "#include <X11/Xlib.h>", true},
        {"bench/bench_window.cpp", "#include <gtest/gtest.h>", false},
        {"bench/bench_window.cpp", "#include <SDL.h>", false},
        {"bench/floor_damage.cpp", "#include <SDL.h>", true},
        {"bench/floor_damage.cpp", "#include \"pc/machine.hpp\"", false},
        {"fuzz/replay_fuzz.cpp", "#include \"replay/format.hpp\"", true},
        {"fuzz/replay_fuzz.cpp", "#include \"tools/replay/bot.hpp\"", false},
        {"fuzz/replay_fuzz.cpp", "#include <SDL.h>", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(!refusal(c.file, c.line).has_value(), c.allowed) << c.file << ": " << c.line;
}

// Where a quoted include of `file` is found: spelled from src/, in the file's own folder, from
// tests/ (the tests' null host, which the benchmarks and fuzzers share) or (the bot) from the
// repository. Nothing: it names no file, as "replay/bot.hpp" in src/ would.
bool resolves(const fs::path& root, const std::string& file, const std::string& header) {
    const fs::path own = (root / file).parent_path();
    for (const fs::path& p :
         {root / "src" / header, own / header, root / "tests" / header, root / header})
        if (fs::is_regular_file(p)) return true;
    return false;
}

// Every source of src/, tools/, bench/ and fuzz/, as it stands.
TEST(Layering, EveryIncludeIsAllowedByItsLayer) {
    const fs::path root = DOWNFIRE_SOURCE_DIR;
    std::map<std::string, int> files;
    for (const char* top : {"src", "tools", "bench", "fuzz"}) {
        for (const auto& e : fs::recursive_directory_iterator(root / top)) {
            const auto ext = e.path().extension();
            if (!e.is_regular_file() || (ext != ".cpp" && ext != ".hpp" && ext != ".h")) continue;
            const std::string file = e.path().lexically_relative(root).generic_string();
            std::ifstream in(e.path());
            std::string line;
            for (int n = 1; std::getline(in, line); ++n) {
                if (const auto why = refusal(file, line)) {
                    ADD_FAILURE() << *why << " (line " << n << ")";
                } else if (const auto inc = included(line);
                           inc && inc->first == '"' && !resolves(root, file, inc->second)) {
                    ADD_FAILURE() << file << " includes \"" << inc->second
                                  << "\", which is no header of its layers (line " << n << ")";
                }
            }
            ++files[top];
        }
    }
    EXPECT_GT(files["src"], 20) << "the sources of src/ were not found under " << root;
    for (const char* top : {"tools", "bench", "fuzz"}) EXPECT_GT(files[top], 0) << top;
}

// The libraries as the build links them: "name: dependency;dependency", one line each.
TEST(Layering, EveryLibraryLinksOnlyWhatItsLayerMayUse) {
    std::ifstream in(DOWNFIRE_LAYER_LINKS);
    ASSERT_TRUE(in) << "no " << DOWNFIRE_LAYER_LINKS;
    std::set<std::string> seen;
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        const auto colon = line.find(':');
        ASSERT_NE(colon, std::string::npos) << line;
        const std::string lib = line.substr(0, colon);
        seen.insert(lib);
        const auto rule = kLinks.find(lib);
        if (rule == kLinks.end()) {
            ADD_FAILURE() << lib << " is a library of src/ with no row in the link table";
            continue;
        }
        std::istringstream deps(line.substr(colon + 1));
        for (std::string dep; std::getline(deps, dep, ';');) {
            dep.erase(0, dep.find_first_not_of(' '));
            if (!dep.empty() && !rule->second.count(dep))
                ADD_FAILURE() << lib << " links " << dep << ", which its layer may not use";
        }
    }
    for (const char* lib : {"downfire_pc", "downfire_program", "downfire_frontend"})
        EXPECT_TRUE(seen.count(lib)) << lib << " is missing from " << DOWNFIRE_LAYER_LINKS;
}

}  // namespace
