// SPDX-License-Identifier: MIT
// Sprite sets from library files (".WAD"), placed and drawn on the draw page with colour 0
// transparent and clipping at the page's edges.
#pragma once

#include <memory>

#include "game/types.hpp"
#include "video/sprite_cache.hpp"

#pragma pack(push, 1)
struct TSpriteHeader {
    Word X_Size;
    Word Y_Size;
    Byte Cells;
};
#pragma pack(pop)
static_assert(sizeof(TSpriteHeader) == 5);

using PBuffer = Byte*;

constexpr int MaxCells = 25;

struct TSprite {
    TSpriteHeader Head;
    Longint XPos;
    Word Current;
    Longint YPos;
    Longint XSch;
    Longint YSch;
    Longint XSch2;
    Longint YSch2;
    Longint Width;
    Longint Height;
    Boolean Show;
    Word Y1;
    Word Y2;
    Word X1;
    Word X2;
    PBuffer Cell[MaxCells + 1];  // Cell[1..25]; Cell[0] is never used
    // The cells as drawn, built by Load beside them (see video/sprite_cache.hpp); shared by the
    // copies of a sprite, as the cells are. Without it Draw takes the column loop.
    std::shared_ptr<const video::SpriteCache> cache;

    void Load(const String255& file_name, Word n);
    void GotoXY(Longint x, Longint y);
    // Leaves the page, the emulated time and the port writes exactly as draw_reference does.
    void Draw();
    // The draw loop as the program has it: column by column, one Map Mask write a column, one
    // byte store for each pixel that is not 0.
    void draw_reference();

private:
    // Draw through the cache; false, having changed nothing, where it cannot stand in for the
    // column loop (no cache, a port log, the sequencer index away from the Map Mask, chain-4).
    bool draw_cached();
};

// The pair that writes a library file: its file and the header of the set being written.
struct TCreateLib {
    int F;  // the file's descriptor
    TSpriteHeader Head;
};
