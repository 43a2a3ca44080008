/*
 * Reads the ship file, decodes it, draws its first set as a 64 x 64 RGBA image and hands that to
 * SDL; a failure at any step returns silently and leaves the icon as it was.
 */
#include "frontend/sdl/window_icon.hpp"

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pc/vga.hpp"
#include "safefile/safe_file.hpp"
#include "wad/icon.hpp"
#include "wad/library.hpp"

namespace frontend::sdl {
namespace {

constexpr int kIconSize = 64;
constexpr std::size_t kLibraryLimit = 1u << 20;

}  // namespace

void set_window_icon(SDL_Window* window) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    wad::Library lib;
    if (!safefile::read_bounded("SPSHIP.WAD", kLibraryLimit, bytes, error) ||
        !wad::decode(bytes, lib, error) || lib.sets.empty() || lib.sets[0].cells.empty())
        return;
    std::vector<std::uint8_t> rgba = wad::draw_icon(lib.sets[0], kIconSize, pc::default_palette());
    // The surface borrows rgba's memory, with rows of 64 * 4 = 256 bytes, so the vector must
    // outlive it.
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(rgba.data(), kIconSize, kIconSize, 32,
                                                           kIconSize * 4, SDL_PIXELFORMAT_RGBA32);
    if (!icon) return;
    SDL_SetWindowIcon(window, icon);
    SDL_FreeSurface(icon);
}

}  // namespace frontend::sdl
