// downfire_icon: draws the desktop icon from the game's own sprite library.
//
//   downfire_icon SPSHIP.WAD SIZE OUT.png
//
// The picture is wad::draw_icon's (wad/icon.hpp), in the colours of the VGA default palette.
// Exit codes: 0 written, 1 a file could not be read, understood or written, 2 wrong arguments.
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pc/vga.hpp"
#include "wad/icon.hpp"
#include "wad/library.hpp"

namespace {

int fail(const std::string& what) {
    std::fprintf(stderr, "downfire_icon: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: downfire_icon SPSHIP.WAD SIZE OUT.png\n");
        return 2;
    }
    const std::string library_path = argv[1], out = argv[3];
    const int size = std::atoi(argv[2]);
    if (size < 16 || size > 1024) {
        std::fprintf(stderr, "downfire_icon: SIZE must be 16 to 1024\n");
        return 2;
    }
    std::ifstream in(library_path, std::ios::binary);
    if (!in) return fail(library_path + ": cannot open");
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
    wad::Library lib;
    std::string error;
    if (!wad::decode(bytes, lib, error)) return fail(library_path + ": " + error);
    if (lib.sets.empty() || lib.sets[0].cells.empty()) return fail(library_path + ": no ship cell");

    const std::vector<std::uint8_t> rgba = wad::draw_icon(lib.sets[0], size, pc::default_palette());
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(size);
    image.height = static_cast<png_uint_32>(size);
    image.format = PNG_FORMAT_RGBA;
    if (!png_image_write_to_file(&image, out.c_str(), 0, rgba.data(), 0, nullptr))
        return fail(out + ": " + image.message);
    return 0;
}
