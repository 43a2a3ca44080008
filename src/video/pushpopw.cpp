// SPDX-License-Identifier: MIT
#include "video/pushpopw.hpp"

#include "pc/machine.hpp"

ScreenType* pom = nullptr;
ScreenType* Screen = nullptr;

void PushPopW_Reset() {
    pom = nullptr;
    Screen = nullptr;
}

void PushWindow() {
    auto& m = pc::M();
    Screen = static_cast<ScreenType*>(m.get_mem(sizeof(ScreenType), "a copy of the text screen"));
    // The new block points to the previous top, so nested saves come back in reverse order.
    Screen->prev = pom;
    pom = Screen;
    Screen->x = static_cast<Byte>(m.where_x());
    Screen->y = static_cast<Byte>(m.where_y());
    m.text_read(0, Screen->scr, sizeof(Scrtype));
}

void PopWindow() {
    if (pom == nullptr) return;
    auto& m = pc::M();
    Screen = pom;
    // The link lies inside the block, so it must be read before free_mem, or the rest of the stack
    // would be lost.
    pom = Screen->prev;
    m.text_write(0, Screen->scr, sizeof(Scrtype));
    m.goto_xy(Screen->x, Screen->y);
    m.free_mem(Screen);
    Screen = nullptr;
}
