// The sprite library reader: any bytes as a library file, loaded as set 0 to 3 (the first input
// byte), then every cell number drawn at places that clip at each edge of the page. Loading may
// stop with a runtime error (100, 201 or 203) and nothing else; a set that loads holds at most 25
// cells, each with its pixels.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "video/sprite.hpp"
#include "video/vgamodex.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    fuzz::enter_scratch_dir();
    fuzz::write_file("F.WAD", data + 1, size - 1);
    fuzz::Run run;
    ModeX(360, 240);
    TSprite s{};
    try {
        s.Load("F.WAD", static_cast<Word>(data[0] % 4));
    } catch (const pc::ProgramEnd& e) {
        fuzz::check(e.code == 100 || e.code == 201 || e.code == 203, "an unexpected runtime error");
        if (e.code != 100) fuzz::check(s.Head.Cells == 0, "a refused set was kept");
        return 0;
    }
    fuzz::check(s.Head.Cells <= MaxCells, "more than 25 cells kept");
    for (int c = 1; c <= s.Head.Cells; ++c)
        fuzz::check(s.Cell[c] != nullptr, "a cell without pixels");
    static const Longint kPlaces[][2] = {{0, 0},      {-20, -20}, {350, 230}, {-3, 235},
                                         {357, -100}, {100, 100}, {360, 240}, {-70000, 5},
                                         {5, 70000},  {-1, 239}};
    for (Word cell = 0; cell <= 27; ++cell) {
        s.Current = cell;
        for (const auto& p : kPlaces) {
            s.GotoXY(p[0], p[1]);
            s.Draw();
        }
    }
    return 0;
}
