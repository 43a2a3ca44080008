// Sprite sets from library files (".WAD"), placed and drawn on the draw page with colour 0
// transparent and clipping at the page's edges.
#pragma once

#include "game/types.hpp"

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

    void Load(const String255& file_name, Word n);
    void GotoXY(Longint x, Longint y);
    void Draw();
};

// The pair that writes a library file: its file and the header of the set being written.
struct TCreateLib {
    int F;  // the file's descriptor
    TSpriteHeader Head;
};
