// SPDX-License-Identifier: MIT
#include "video/vgamodex.hpp"

#include "pc/machine.hpp"

Word Screen_Width;
Byte Screen_Width2;
Word Screen_Height;
Word MaxSize;
Word Page;
Word PageOfs[4];
Word YOfs[481];

void VgaModeX_Reset() {
    Screen_Width = 0;
    Screen_Width2 = 0;
    Screen_Height = 0;
    MaxSize = 0;
    Page = 0;
    for (auto& p : PageOfs) p = 0;
    for (auto& y : YOfs) y = 0;
}

void VgaModeX_Init() {
    Page = 0;
}

void Word_Out(Word port, Byte index, Byte value) {
    pc::M().out16(port, static_cast<Word>(index | value << 8));
}

void VideoMode(Byte mode) {
    pc::M().bios_set_mode(mode & 0x7F);
}

// With all four planes enabled, one byte stored sets four neighbouring pixels, so MaxSize bytes
// cover a page: 16,000 for 320x200. The sequencer index is left on the Map Mask (2), which Point
// relies on when it writes only the data port 3C5h.
void Fill(Byte color) {
    Word_Out(0x3C4, 2, 0xFF);
    const std::uint32_t c4 = color * 0x01010101u;
    auto& m = pc::M();
    m.fill32(Page, c4, MaxSize / 4u);
    const Word rest_at = static_cast<Word>(Page + (MaxSize / 4u) * 4u);
    for (Word i = 0; i < MaxSize % 4u; ++i) m.store8(static_cast<Word>(rest_at + i), color);
}

static void Crtc(Byte reg, Byte value) {
    Word_Out(0x3D4, reg, value);
}

void ModeX(Word xres, Word yres) {
    auto& m = pc::M();
    VideoMode(Mcga);
    Word_Out(0x3C4, 4, 0x06);
    Fill(0);
    Crtc(0x14, 0x00);
    Crtc(0x17, 0xE3);
    Screen_Width = 320;
    Screen_Height = 200;
    if (xres == 360) {
        // Bit 7 of register 11h write-protects CRTC registers 0 to 7, so it has to be cleared
        // before the timings below; the last write of this block sets it again.
        Crtc(0x11, 0x2C);
        m.out8(0x3C2, 0xE7);
        Crtc(0x00, 0x6B);
        Crtc(0x01, 0x59);
        Crtc(0x02, 0x5A);
        Crtc(0x03, 0x8E);
        Crtc(0x04, 0x5E);
        Crtc(0x05, 0x8A);
        Crtc(0x13, 0x2D);
        Crtc(0x11, 0x8E);
        Screen_Width = 360;
    } else {
        m.out8(0x3C2, 0xE3);
    }
    if (yres == 240 || yres == 480) {
        // Unlocked once more, since the 360-wide branch may have left the protection on and
        // registers 6 and 7 follow.
        Crtc(0x11, 0x2C);
        Crtc(0x06, 0x0D);
        Crtc(0x07, 0x3E);
        Crtc(0x10, 0xEA);
        Crtc(0x11, 0xAC);
        Crtc(0x12, 0xDF);
        Crtc(0x15, 0xE7);
        Crtc(0x16, 0x06);
        Screen_Height = yres;
    }
    // A height of 480 passes through both blocks, this one coming on top of the 240-line timings.
    if (yres == 400 || yres == 480) {
        Crtc(0x09, 0x40);
        Screen_Height = yres;
    }
    // Bytes per plane, a quarter of the pixels: 320x200 gives 80 * 200 = 16,000, which is also
    // where the second page starts.
    MaxSize = static_cast<Word>((Screen_Width / 4) * Screen_Height);
    Screen_Width2 = static_cast<Byte>(Screen_Width / 4);
    PageOfs[0] = 0;
    PageOfs[1] = MaxSize;
    PageOfs[2] = static_cast<Word>(2 * MaxSize);
    for (Word y = 1; y <= Screen_Height; ++y) YOfs[y] = static_cast<Word>((Screen_Width / 4) * y);
    Fill(0);
}

// The low two bits of x pick the plane and the rest the byte: x = 6, y = 10 at width 320 sets mask
// 4 and stores at 1 + 800 + Page. Nothing is clipped, so y must be a valid index of YOfs.
void Point(Longint x, Longint y, Longint color) {
    auto& m = pc::M();
    m.out8(0x3C5, static_cast<Byte>(1 << (x & 3)));
    const Word offset = static_cast<Word>((x >> 2) + YOfs[y] + Page);
    m.store8(offset, static_cast<Byte>(color));
}

// The start address is split over two registers: 16,000 (3E80h) sends 80h to 0Dh and 3Eh to 0Ch.
void VideoTop(Word offset) {
    auto& m = pc::M();
    m.out8(0x3D4, 0x0D);
    m.out8(0x3D5, static_cast<Byte>(offset & 0xFF));
    m.out8(0x3D4, 0x0C);
    m.out8(0x3D5, static_cast<Byte>(offset >> 8));
}

// Moves only the drawing target; the picture shown stays until SetVisualPage, so a page can be
// finished out of sight.
void SetDrawPage(Byte p) {
    Page = PageOfs[p & 3];
}

void SetVisualPage(Byte p) {
    VideoTop(PageOfs[p & 3]);
}

void Blit_String(Word x, Word y, const String255& s, Byte color, Boolean transparent) {
    for (int i = 1; i <= s.size(); ++i) {
        const auto code = static_cast<Byte>(s[i]);
        // The ROM table holds codes 0-127 only: a higher code has no glyph and draws nothing.
        if (code >= 128) continue;
        // The position comes from the index, not from a running total, so a skipped code still
        // leaves its 8-pixel gap.
        const Longint left = x + 8 * i;
        for (int r = 0; r < 8; ++r) {
            const Byte bits = pc::Machine::font_row(code, r);
            for (int k = 0; k < 8; ++k) {
                if (bits & (0x80 >> k)) {
                    Point(left + k, y + r, color);
                } else if (!transparent) {
                    Point(left + k, y + r, 0);
                }
            }
        }
    }
}
