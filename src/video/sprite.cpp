#include "video/sprite.hpp"

#include <string>

#include "pc/machine.hpp"
#include "video/vgamodex.hpp"

void TSprite::Load(const String255& file_name, Word n) {
    auto& m = pc::M();
    const std::string name(file_name.view());
    pc::File f;
    // Libraries are only ever read: a read-only library loads like any other.
    if (!f.open_existing(name, /*read_only=*/true)) return;
    if (!f.seek(0)) m.run_error(100, name + ": cannot position the file");
    if (n == 0) n = 1;
    Word count = 0;
    for (;;) {
        TSpriteHeader h{};
        if (f.read(&h, sizeof h) < sizeof h) {
            Head = TSpriteHeader{};
            for (auto& c : Cell) c = nullptr;
            f.close();
            return;
        }
        ++count;
        // The product is taken modulo 65,536 (in 32 bits first: 16-bit sizes overflow an int).
        const Word cell_bytes = static_cast<Word>(static_cast<std::uint32_t>(h.X_Size) * h.Y_Size);
        if (count < n) {
            const auto skip = static_cast<Word>(cell_bytes * h.Cells);
            const std::int64_t pos = f.tell();
            if (pos < 0 || !f.seek(pos + skip))
                m.run_error(100, name + ": cannot position the file");
            continue;
        }
        // Refuse what the cell table and the heap cannot hold before anything is kept.
        if (h.Cells > MaxCells)
            m.run_error(201, name + ": set " + std::to_string(n) + " has " +
                                 std::to_string(h.Cells) + " cells, at most " +
                                 std::to_string(MaxCells) + " fit");
        if (static_cast<std::uint32_t>(h.X_Size) * h.Y_Size >= 65536u)
            m.run_error(203, name + ": a cell of " + std::to_string(h.X_Size) + "x" +
                                 std::to_string(h.Y_Size) + " pixels does not fit in one block");
        Head = h;
        for (int c = 1; c <= Head.Cells; ++c) {
            Cell[c] = static_cast<PBuffer>(m.get_mem(cell_bytes));
            if (f.read(Cell[c], cell_bytes) < cell_bytes) {
                f.close();
                m.run_error(100, name + ": the file ends inside cell " + std::to_string(c) +
                                     " of set " + std::to_string(n));
            }
        }
        f.close();
        return;
    }
}

void TSprite::GotoXY(Longint x, Longint y) {
    if (!(x <= Screen_Width && y <= Screen_Height && x >= 4 - Head.X_Size &&
          y >= 4 - Head.Y_Size)) {
        Show = false;
        return;
    }
    Show = true;
    XPos = x;
    YPos = y;
    Width = XPos + Head.X_Size;
    Height = YPos + Head.Y_Size - 1;
    YSch2 = YPos < 0 ? -YPos : 0;
    XSch2 = XPos < 0 ? -XPos : 0;
    YSch = (YPos + Head.Y_Size > Screen_Height - 1) ? YPos + Head.Y_Size - (Screen_Height - 1) : 0;
    XSch = (XPos + Head.X_Size > Screen_Width) ? XPos + Head.X_Size - Screen_Width : 0;
    Y1 = static_cast<Word>(YPos + YSch2);
    Y2 = static_cast<Word>(Height - YSch);
    X1 = static_cast<Word>(XPos + XSch2);
    X2 = static_cast<Word>(Width - 1 - XSch);
}

void TSprite::Draw() {
    if (!Show) return;
    // A cell the set does not hold has no pixels to draw.
    if (Current < 1 || Current > Head.Cells || Current > MaxCells || Cell[Current] == nullptr)
        return;
    if (X1 > X2) return;
    auto& m = pc::M();
    const Byte* const buf = Cell[Current];
    // The clip limits in locals: the byte stores below could otherwise be taken to change them.
    const std::uint32_t x1 = X1, x2 = X2, y1 = Y1, y2 = Y2;
    const Word skip_top = static_cast<Word>(YSch2), skip_bottom = static_cast<Word>(YSch);
    const Word page = Page;
    Word k = static_cast<Word>(Head.Y_Size * XSch2);
    for (std::uint32_t x = x1; x <= x2; ++x) {
        m.out8(0x3C5, static_cast<Byte>(1 << (x % 4)));
        k = static_cast<Word>(k + skip_top);
        const Word col = static_cast<Word>(x / 4 + page);
        if (y1 <= y2) {
            if (Byte* plane = m.single_write_plane()) {
                // The column's plane, as the Map Mask just selected it.
                std::uint32_t stores = 0;
                for (std::uint32_t y = y1; y <= y2; ++y) {
                    const Byte p = buf[k];
                    k = static_cast<Word>(k + 1);
                    if (p != 0) {
                        plane[static_cast<Word>(col + YOfs[y])] = p;
                        ++stores;
                    }
                }
                m.count_stores(stores);
            } else {
                for (std::uint32_t y = y1; y <= y2; ++y) {
                    const Byte p = buf[k];
                    k = static_cast<Word>(k + 1);
                    if (p != 0) m.store8(static_cast<Word>(col + YOfs[y]), p);
                }
            }
        }
        k = static_cast<Word>(k + skip_bottom);
    }
}
