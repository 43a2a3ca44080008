// The sprite library reader: any bytes as a library file, loaded as set 0 to 3 (the first input
// byte), then every cell number drawn at places that clip at each edge of the page. Loading may
// stop with a runtime error (100, 201 or 203) and nothing else; a set that loads holds at most 25
// cells, each with its pixels. Each place is drawn twice, by Draw on the run's machine and by
// the reference column loop on a second one, and the two must leave the same planes, time and
// port writes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_support.hpp"
#include "video/sprite.hpp"
#include "video/vgamodex.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    fuzz::write_file("F.WAD", data + 1, size - 1);
    fuzz::Run run;
    test::NullHost twin_host(false);
    pc::Machine twin{twin_host, 1};
    pc::set_machine(&twin);
    ModeX(360, 240);
    pc::set_machine(&run.machine);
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
    const pc::Nanos start = run.machine.now(), twin_start = twin.now();
    for (Word cell = 0; cell <= 27; ++cell) {
        s.Current = cell;
        for (const auto& p : kPlaces) {
            s.GotoXY(p[0], p[1]);
            s.Draw();
            pc::set_machine(&twin);
            s.draw_reference();
            pc::set_machine(&run.machine);
        }
        for (int p = 0; p < 4; ++p)
            fuzz::check(std::memcmp(run.machine.vga().plane(p), twin.vga().plane(p), 65536) == 0,
                        "Draw and the reference loop leave different planes");
        fuzz::check(run.machine.now() - start == twin.now() - twin_start &&
                        run.machine.probes.port_writes == twin.probes.port_writes &&
                        run.machine.vga().seq(2) == twin.vga().seq(2),
                    "Draw and the reference loop take different time or port writes");
    }
    return 0;
}
