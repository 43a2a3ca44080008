#include "video/sprite.hpp"

#include <algorithm>
#include <iterator>
#include <span>
#include <string>

#include "pc/machine.hpp"
#include "video/vgamodex.hpp"

void TSprite::Load(const String255& file_name, Word n) {
    auto& m = pc::M();
    const std::string name(file_name.view());
    pc::File f;
    // Libraries are only ever read: a read-only library loads like any other.
    if (!f.open_existing(m.file_path(name), /*read_only=*/true)) return;
    if (!f.seek(0)) m.run_error(100, name + ": cannot position the file");
    if (n == 0) n = 1;
    Word count = 0;
    for (;;) {
        TSpriteHeader h{};
        if (f.read(&h, sizeof h) < sizeof h) {
            Head = TSpriteHeader{};
            for (auto& c : Cell) c = nullptr;
            cache.reset();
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
        cache.reset();
        for (int c = 1; c <= Head.Cells; ++c) {
            Cell[c] = static_cast<PBuffer>(m.get_mem(
                cell_bytes, name + ": cell " + std::to_string(c) + " of set " + std::to_string(n)));
            if (f.read(Cell[c], cell_bytes) < cell_bytes) {
                f.close();
                m.run_error(100, name + ": the file ends inside cell " + std::to_string(c) +
                                     " of set " + std::to_string(n));
            }
        }
        f.close();
        // The drawing copy, on the host's own heap: the program's heap holds the cells alone.
        auto built = std::make_shared<video::SpriteCache>();
        built->cells.reserve(Head.Cells);
        for (int c = 1; c <= Head.Cells; ++c)
            built->cells.emplace_back(Cell[c], Head.X_Size, Head.Y_Size);
        cache = std::move(built);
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
    if (Current < 1 || Current > Head.Cells || Current > MaxCells || Cell[Current] == nullptr)
        return;
    if (X1 > X2) return;
    if (!draw_cached()) draw_reference();
}

bool TSprite::draw_cached() {
    if (!cache || Current > cache->cells.size()) return false;
    const video::CellCache& cell = cache->cells[Current - 1u];
    if (cell.width() != Head.X_Size || cell.height() != Head.Y_Size) return false;
    // The columns: cell columns XSch2 on, one a page column, as the column loop moves through the
    // buffer a whole column at a time.
    const std::uint32_t x1 = X1, x2 = X2;
    const std::uint32_t columns = x2 - x1 + 1;
    if (XSch2 < 0 || static_cast<std::uint64_t>(XSch2) + columns > cell.width()) return false;
    const auto c1 = static_cast<std::uint32_t>(XSch2);
    pc::ColumnDraw d;
    d.page = Page;
    d.first = x1;
    d.last = x2;
    d.row_offsets = {};
    for (auto& g : d.groups) g.rows_begin = g.rows_end = 0;
    if (Y1 <= Y2) {
        // The rows: the column loop reads rows YSch2 on of each column and skips YSch at its
        // foot, so the rows it reads are the cell's rows from YSch2 when the three add up to the
        // height.
        const std::uint32_t y1 = Y1, y2 = Y2;
        const std::uint32_t rows = y2 - y1 + 1;
        if (YSch2 < 0 || YSch < 0 || y2 >= std::size(YOfs) ||
            static_cast<std::uint64_t>(YSch2) + rows + static_cast<std::uint64_t>(YSch) !=
                cell.height())
            return false;
        const auto r1 = static_cast<std::uint32_t>(YSch2);
        d.row_offsets = std::span<const std::uint16_t>(YOfs + y1, rows);
        for (std::uint32_t j = 0; j < 4 && j < columns; ++j) {
            // Page columns x1 + j, x1 + j + 4, ... come from cell columns c, c + 4, ...:
            // consecutive bytes of a row of one phase.
            const std::uint32_t c = c1 + j;
            const int q = static_cast<int>(c % 4);
            // Rows of the phase above its first opaque one and below its last store nothing.
            const std::uint32_t r_begin = std::max(r1, cell.first_row(q));
            const std::uint32_t r_end = std::min(r1 + rows, cell.end_row(q));
            if (r_begin >= r_end) continue;
            d.groups[j] = {cell.phase_row(q, r_begin) + c / 4, cell.phase_width(q), r_begin - r1,
                           r_end - r1};
        }
    }
    return pc::M().draw_columns(d);
}

void TSprite::draw_reference() {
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
