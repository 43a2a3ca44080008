#include "pc/vga.hpp"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pc {

namespace {

// One row of an unchained picture from its four planes: o[4 g + p] = plane p's byte g. Sixteen
// groups at a time with byte and word unpacks where SSE2 is there (every x86-64), the rest one
// group at a time.
void interleave_planes(const std::uint8_t* __restrict p0, const std::uint8_t* __restrict p1,
                       const std::uint8_t* __restrict p2, const std::uint8_t* __restrict p3,
                       int groups, std::uint8_t* __restrict o) {
    // Shared by both loops: the vector loop stops at the last full sixteen groups and the plain
    // loop finishes from there, or does everything without SSE2.
    int g = 0;
#if defined(__SSE2__)
    auto load = [](const std::uint8_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    };
    auto store = [](std::uint8_t* p, __m128i v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    };
    for (; g + 16 <= groups; g += 16) {
        // The byte unpacks pair the planes as a0 b0 a1 b1 and c0 d0 c1 d1; the word unpacks below
        // join the pairs into a0 b0 c0 d0, which is pixel order. Each pass turns 16 bytes of every
        // plane into 64 pixels. The loads are unaligned because a row may begin at any plane
        // offset.
        const __m128i a = load(p0 + g), b = load(p1 + g), c = load(p2 + g), d = load(p3 + g);
        const __m128i ab_lo = _mm_unpacklo_epi8(a, b), ab_hi = _mm_unpackhi_epi8(a, b);
        const __m128i cd_lo = _mm_unpacklo_epi8(c, d), cd_hi = _mm_unpackhi_epi8(c, d);
        std::uint8_t* q = o + 4 * g;
        store(q, _mm_unpacklo_epi16(ab_lo, cd_lo));
        store(q + 16, _mm_unpackhi_epi16(ab_lo, cd_lo));
        store(q + 32, _mm_unpacklo_epi16(ab_hi, cd_hi));
        store(q + 48, _mm_unpackhi_epi16(ab_hi, cd_hi));
    }
#endif
    for (; g < groups; ++g) {
        o[4 * g] = p0[g];
        o[4 * g + 1] = p1[g];
        o[4 * g + 2] = p2[g];
        o[4 * g + 3] = p3[g];
    }
}

// The CRTC registers 00h-18h as BIOS mode 13h leaves them.
constexpr std::array<std::uint8_t, 0x19> kMode13Crtc = {
    0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00, 0x41, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x40, 0x96, 0xB9, 0xA3, 0xFF};
// The CRTC registers of BIOS mode 3 (80x25 colour text, 9-dot characters).
constexpr std::array<std::uint8_t, 0x19> kMode3Crtc = {
    0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
    0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF};
// The attribute controller's palette as mode 3 sets it: colour 6 is DAC entry 14h, colours 8-15
// are entries 38h-3Fh.
constexpr std::array<std::uint8_t, 16> kMode3Attr = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};
constexpr std::array<std::uint8_t, 16> kIdentityAttr = {0, 1, 2,  3,  4,  5,  6,  7,
                                                        8, 9, 10, 11, 12, 13, 14, 15};

// Mode 3 loads the 64 colours of the EGA into the DAC: bits 0-2 the strong blue, green and red,
// bits 3-5 the weak ones.
std::array<std::uint8_t, 768> text_mode_dac() {
    std::array<std::uint8_t, 768> d{};
    for (int i = 0; i < 64; ++i) {
        // A strong bit adds 42 and a weak one 21, so both give the 6-bit maximum of 63. Entry 14h
        // has bits 2 and 4 set: red 42, green 21, blue 0, the brown that mode 3 uses for colour 6.
        auto comp = [i](int strong, int weak) {
            return static_cast<std::uint8_t>(((i >> strong) & 1) * 42 + ((i >> weak) & 1) * 21);
        };
        d[i * 3 + 0] = comp(2, 5);
        d[i * 3 + 1] = comp(1, 4);
        d[i * 3 + 2] = comp(0, 3);
    }
    return d;
}

// The largest picture the registers may describe that is still shown.
constexpr int kMaxPicture = 2048;

// A column draw's group: rows of n bytes (n > 0) of one plane, row i at column_at + offsets[i],
// from src (stride bytes a row). blend_group stores their non-zero bytes onto the plane and
// returns how many it stored.
struct GroupRows {
    std::uint8_t* plane;
    std::uint32_t column_at;
    std::span<const std::uint16_t> offsets;
    const std::uint8_t* src;
    std::uint32_t stride, n;
};

// Byte by byte, offsets wrapping at 64 KiB: one row, or every row where there are no vectors.
std::uint32_t blend_row_bytes(std::uint8_t* plane, std::uint32_t at, const std::uint8_t* src,
                              std::uint32_t n) {
    std::uint32_t stored = 0;
    for (std::uint32_t i = 0; i < n; ++i)
        if (src[i] != 0) {
            plane[(at + i) & 0xFFFF] = src[i];
            ++stored;
        }
    return stored;
}

#if defined(__SSE2__)

// The 16 bytes from kTail + 16 - n have bytes 0..n-1 set, for n = 0..16.
constexpr std::uint8_t kTail[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// kW (8 or 16) bytes into the low lanes of a vector, the others zero, and back.
template <std::uint32_t kW>
__m128i load(const std::uint8_t* p) {
    if constexpr (kW == 8) return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
template <std::uint32_t kW>
void store(std::uint8_t* p, __m128i v) {
    if constexpr (kW == 8)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    else
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// The group kW bytes at a time (rows of up to 8 bytes take one 8-byte operation a row, longer
// ones 16 bytes at a time). The plane is read and written up to the next multiple of kW bytes;
// what lies past n is written back as it was read. A row that would reach past the end of the
// window goes byte by byte.
// The group kW bytes at a time (rows of up to 8 bytes take one 8-byte operation a row, longer
// ones 16 bytes at a time). The plane is read and written up to the next multiple of kW bytes;
// what lies past n is written back as it was read. A row that would reach past the end of the
// window goes byte by byte.
template <std::uint32_t kW>
std::uint32_t blend_rows(const GroupRows& g) {
    const std::uint32_t n = g.n, per_row = (n + kW - 1) / kW;
    const __m128i tail = load<kW>(kTail + 16 - ((n - 1) % kW + 1)), none = _mm_setzero_si128();
    // Each operation looks at 16 lanes and stores those that are not zero; `zeros` counts the
    // others a lane at a time (a zero lane of the mask is 0xFF: one more). The rows go a chunk at
    // a time, so few that no lane passes 255; the lanes are emptied after each.
    __m128i zeros = none;
    auto blend = [&](std::uint8_t* dst, __m128i v) {
        const __m128i zero = _mm_cmpeq_epi8(v, none);
        store<kW>(dst, _mm_or_si128(_mm_and_si128(load<kW>(dst), zero), v));
        zeros = _mm_sub_epi8(zeros, zero);
    };
    const std::size_t rows = g.offsets.size(), chunk = 255 / per_row;
    const std::uint8_t* src = g.src;
    std::uint32_t stored = 0;
    for (std::size_t i = 0; i < rows;) {
        const std::size_t end = std::min(rows, i + chunk);
        std::uint32_t ops = static_cast<std::uint32_t>(end - i) * per_row;
        for (; i < end; ++i, src += g.stride) {
            const std::uint32_t at = (g.column_at + g.offsets[i]) & 0xFFFF;
            if (at + per_row * kW > 65536) {
                stored += blend_row_bytes(g.plane, at, src, n);
                ops -= per_row;
                continue;
            }
            std::uint8_t* dst = g.plane + at;
            const std::uint8_t* from = src;
            for (std::uint32_t left = n; left > kW; left -= kW, dst += kW, from += kW)
                blend(dst, load<kW>(from));
            blend(dst, _mm_and_si128(load<kW>(from), tail));
        }
        const __m128i sums = _mm_sad_epu8(zeros, none);
        stored += 16 * ops -
                  static_cast<std::uint32_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
        zeros = none;
    }
    return stored;
}

std::uint32_t blend_group(const GroupRows& g) {
    return g.n <= 8 ? blend_rows<8>(g) : blend_rows<16>(g);
}

#else

std::uint32_t blend_group(const GroupRows& g) {
    std::uint32_t stored = 0;
    const std::uint8_t* src = g.src;
    for (const std::uint16_t offset : g.offsets) {
        stored += blend_row_bytes(g.plane, (g.column_at + offset) & 0xFFFF, src, g.n);
        src += g.stride;
    }
    return stored;
}

#endif

}  // namespace

Vga::Vga() {
    load_mode3();
}

void Vga::attach(Ports& ports) {
    for (int port : {0x3C2, 0x3C4, 0x3C5, 0x3C7, 0x3C8, 0x3C9, 0x3CC, 0x3D4, 0x3D5})
        ports.attach(static_cast<std::uint16_t>(port), *this);
}

void Vga::out(std::uint16_t port, std::uint8_t value) {
    switch (port) {
        case 0x3C2:
            misc_ = value;
            timing_dirty_ = true;
            break;
        case 0x3C4:
            seq_index_ = value & 0x07;
            break;
        case 0x3C5:
            seq_[seq_index_] = value;
            // Of the sequencer registers only this one enters timing(), through its choice of 8 or
            // 9 dots per character.
            if (seq_index_ == 1) timing_dirty_ = true;
            break;
        case 0x3D4:
            crtc_index_ = value;
            break;
        case 0x3D5:
            crtc_write(crtc_index_, value);
            break;
        case 0x3C7:
            // Choosing an entry restarts at its red component. Reading and writing keep separate
            // positions, so reading colours back does not disturb a sequence of writes.
            dac_read_index_ = value;
            dac_read_phase_ = 0;
            break;
        case 0x3C8:
            dac_write_index_ = value;
            dac_write_phase_ = 0;
            break;
        case 0x3C9:
            dac_write(value);
            break;
        default:
            break;
    }
}

std::uint8_t Vga::in(std::uint16_t port) {
    switch (port) {
        case 0x3C9:
            return dac_read();
        case 0x3C5:
            return seq_[seq_index_];
        case 0x3D5:
            // The index is stored unmasked, so it may lie past the last register, 18h; such reads
            // give 0, and crtc_write ignores such writes.
            return crtc_index_ < crtc_.size() ? crtc_[crtc_index_] : 0;
        case 0x3C7:
            return dac_read_phase_ == 0 ? 0x03 : 0x00;
        case 0x3CC:
            return misc_;
        default:
            return 0xFF;
    }
}

void Vga::load_mode13(bool clear) {
    kind_ = VideoKind::Graphics256;
    crtc_ = kMode13Crtc;
    misc_ = 0x63;
    seq_ = {0x03, 0x01, 0x0F, 0x00, 0x0E, 0, 0, 0};
    seq_index_ = 0;
    dac_ = default_palette();
    attr_palette_ = kIdentityAttr;
    // Without clear, the planes keep their contents across the mode switch, as they do in
    // load_mode3.
    if (clear)
        for (auto& p : planes_) p.fill(0);
    dac_write_index_ = dac_read_index_ = 0;
    dac_write_phase_ = dac_read_phase_ = 0;
    timing_dirty_ = true;
}

void Vga::load_mode3() {
    kind_ = VideoKind::Text;
    crtc_ = kMode3Crtc;
    misc_ = 0x67;
    seq_ = {0x03, 0x00, 0x03, 0x00, 0x02, 0, 0, 0};
    seq_index_ = 0;
    dac_ = text_mode_dac();
    attr_palette_ = kMode3Attr;
    dac_write_index_ = dac_read_index_ = 0;
    dac_write_phase_ = dac_read_phase_ = 0;
    timing_dirty_ = true;
}

void Vga::crtc_write(std::uint8_t index, std::uint8_t value) {
    if (index >= crtc_.size()) return;
    // Bit 7 of register 11h protects registers 00h-07h. Both mode tables set it (8Eh), so a
    // program must clear it before it can change the horizontal timing or the vertical total.
    const bool locked = (crtc_[0x11] & 0x80) != 0;
    if (locked && index <= 0x06) return;
    if (locked && index == 0x07) {
        // Bit 4 of the overflow register belongs to the line compare and stays writable under
        // protection. Writing 00h over 1Fh therefore leaves 0Fh.
        crtc_[7] = static_cast<std::uint8_t>((crtc_[7] & ~0x10) | (value & 0x10));
    } else {
        crtc_[index] = value;
    }
    // These two hold the display start address, which timing() does not use, so scrolling or page
    // flipping costs no new calculation.
    if (index != 0x0C && index != 0x0D) timing_dirty_ = true;
}

void Vga::dac_write(std::uint8_t value) {
    // The DAC keeps six bits per component. Entry 5 at phase 2 is byte 17, its blue; after that
    // the position moves on to the red of entry 6.
    dac_[dac_write_index_ * 3 + dac_write_phase_] = value & 63;
    if (++dac_write_phase_ == 3) {
        dac_write_phase_ = 0;
        ++dac_write_index_;
    }
}

std::uint8_t Vga::dac_read() {
    const std::uint8_t v = dac_[dac_read_index_ * 3 + dac_read_phase_];
    if (++dac_read_phase_ == 3) {
        dac_read_phase_ = 0;
        ++dac_read_index_;
    }
    return v;
}

std::optional<std::uint32_t> Vga::draw_columns(const ColumnDraw& d) {
    if (seq_index_ != 2 || chain4()) return std::nullopt;
    seq_[2] = static_cast<std::uint8_t>(1 << (d.last % 4));
    const std::uint32_t columns = d.last - d.first + 1;
    std::uint32_t stored = 0;
    for (std::uint32_t k = 0; k < 4 && k < columns; ++k) {
        const ColumnDraw::Group& g = d.groups[k];
        if (g.rows_begin >= g.rows_end) continue;
        const std::uint32_t x = d.first + k;
        const std::uint32_t n = (columns - k + 3) / 4;
        const auto rows = d.row_offsets.subspan(g.rows_begin, g.rows_end - g.rows_begin);
        stored += blend_group({planes_[x % 4].data(), d.page + x / 4, rows, g.src, g.stride, n});
    }
    return stored;
}

void Vga::store32(std::uint16_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        // The cast wraps at 64 KiB: byte 2 of a store at FFFEh goes to offset 0.
        const auto off = static_cast<std::uint16_t>(offset + i);
        const auto b = static_cast<std::uint8_t>(value >> (8 * i));
        if (chain4()) {
            // The low two address bits select the plane and are cleared in the offset, so offset 5
            // is byte 4 of plane 1. pixel_at relies on the same layout.
            planes_[off & 3][off & 0xFFFC] = b;
            continue;
        }
        for (int p = 0; p < 4; ++p)
            if (seq_[2] & (1 << p)) planes_[p][off] = b;
    }
}

bool Vga::fill_uniform(std::uint16_t offset, std::uint32_t value, std::uint32_t count) {
    const std::uint32_t bytes = count * 4;
    // Comparing the upper three bytes with the lower three proves all four equal: 07070707h
    // passes, 07070708h does not. Chain-4 is excluded because there consecutive bytes go to
    // different planes.
    const bool uniform = ((value >> 8) & 0xFFFFFF) == (value & 0xFFFFFF) && !chain4();
    // False means that nothing was written and the caller must store word by word; that path also
    // handles a fill that wraps past 64 KiB.
    if (!uniform || offset + bytes > 65536u) return false;
    for (int p = 0; p < 4; ++p)
        if (seq_[2] & (1 << p))
            std::memset(planes_[p].data() + offset, static_cast<int>(value & 0xFF), bytes);
    return true;
}

const DisplayTiming& Vga::timing() const {
    if (!timing_dirty_) return timing_;
    timing_dirty_ = false;
    retimed_ = true;
    DisplayTiming t;
    const int clock_sel = (misc_ >> 2) & 3;
    t.dot_clock_hz = clock_sel == 1 ? 28'322'000.0 : 25'175'000.0;
    t.dots_per_char = (seq_[1] & 1) ? 8 : 9;
    t.horizontal_total = crtc_[0x00] + 5;
    t.horizontal_display = crtc_[0x01] + 1;
    const int ov = crtc_[0x07];
    // Register 07h supplies bits 8 and 9 of the vertical values. In mode 13h, BFh with bit 8 set
    // is 447, plus 2 gives 449 lines; the display end in the same way gives 400.
    t.vertical_total = (crtc_[0x06] | ((ov & 0x01) << 8) | ((ov & 0x20) << 4)) + 2;
    t.vertical_display = (crtc_[0x12] | ((ov & 0x02) << 7) | ((ov & 0x40) << 3)) + 1;
    t.retrace_start = crtc_[0x10] | ((ov & 0x04) << 6) | ((ov & 0x80) << 2);
    const int end_nibble = crtc_[0x11] & 0x0F;
    // The register holds only the low four bits of the end line, so the search runs to the next
    // line that matches. Mode 13h starts at 412 (low bits 12) and ends at 14, so 2 lines; equal
    // low bits mean the full 16.
    int lines = 1;
    while (((t.retrace_start + lines) & 0x0F) != end_nibble && lines < 16) ++lines;
    t.retrace_lines = lines;
    t.scans_per_row = ((crtc_[0x09] & 0x1F) + 1) * ((crtc_[0x09] & 0x80) ? 2 : 1);
    // Bytes per step of the offset register depend on the addressing mode. Mode 13h has 28h with
    // doubleword addressing: 40 * 2 * 4 = 320. With byte addressing the same 28h gives 80, the
    // plane bytes of a 320-pixel row.
    const int unit = (crtc_[0x14] & 0x40) ? 4 : ((crtc_[0x17] & 0x40) ? 1 : 2);
    t.row_pitch = crtc_[0x13] * 2 * unit;
    if (kind_ == VideoKind::Graphics256) {
        t.width = t.horizontal_display * 4;
    } else {
        t.width = t.horizontal_display * t.dots_per_char;
    }
    t.height = t.vertical_display / std::max(1, t.scans_per_row);
    const double line_s = t.dots_per_char * t.horizontal_total / t.dot_clock_hz;
    t.refresh_hz = 1.0 / (line_s * t.vertical_total);
    t.line_ns = static_cast<Nanos>(line_s * 1e9 + 0.5);
    // Computed from the unrounded line time; multiplying line_ns by the line count would multiply
    // its rounding error too.
    t.frame_ns = static_cast<Nanos>(line_s * t.vertical_total * 1e9 + 0.5);
    timing_ = t;
    return timing_;
}

std::uint8_t Vga::pixel_at(std::uint16_t start, int x, int y) const {
    const auto& t = timing();
    if (chain4()) {
        // In chain-4 the start address counts groups of four pixels. Start 80 with x = 5 on row 0
        // gives 325: plane 1, offset 324.
        const std::uint32_t a = start * 4u + static_cast<std::uint32_t>(y * t.row_pitch) +
                                static_cast<std::uint32_t>(x);
        return planes_[a & 3][(a & 0xFFFC) & 0xFFFF];
    }
    // Unchained, four neighbouring pixels share one offset. With start 0 and pitch 80, x = 6 on
    // row 1 is byte 81 of plane 2.
    const auto off = static_cast<std::uint16_t>(start + y * t.row_pitch + x / 4);
    return planes_[x & 3][off];
}

void Vga::build_graphics(Screen& s, std::uint16_t start) const {
    const auto& t = timing();
    s.kind = Screen::Kind::Graphics;
    s.refresh_hz = t.refresh_hz;
    // Registers can describe an absurd picture, for instance halfway through a mode change; it
    // becomes 0 x 0, so the pixel buffer is empty and the row loop does not run.
    const bool shown =
        t.width > 0 && t.height > 0 && t.width <= kMaxPicture && t.height <= kMaxPicture;
    s.width = shown ? t.width : 0;
    s.height = shown ? t.height : 0;
    s.pixels.resize(static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height));
    for (std::size_t i = 0; i < s.colours.size(); ++i) s.colours[i] = dac6_to_8(dac_[i]);
    std::uint8_t* __restrict o = s.pixels.data();
    for (int y = 0; y < s.height; ++y) {
        if (chain4()) {
            for (int x = 0; x < s.width; ++x) *o++ = pixel_at(start, x, y);
            continue;
        }
        // pixel_at, four pixels (one from each plane) at a time.
        const std::uint32_t row = start + static_cast<std::uint32_t>(y * t.row_pitch);
        const int groups = s.width / 4;
        const std::uint32_t base = row & 0xFFFF;
        // The fast path needs the whole row contiguous in each plane. A row that crosses the end
        // of a plane takes the other branch, which wraps every offset to 0.
        if (base + static_cast<std::uint32_t>(groups) <= 0x10000) {
            interleave_planes(planes_[0].data() + base, planes_[1].data() + base,
                              planes_[2].data() + base, planes_[3].data() + base, groups, o);
            o += 4 * groups;
        } else {
            for (int g = 0; g < groups; ++g) {
                const std::uint32_t off = (base + static_cast<std::uint32_t>(g)) & 0xFFFF;
                for (int p = 0; p < 4; ++p) *o++ = planes_[p][off];
            }
        }
        for (int x = groups * 4; x < s.width; ++x) *o++ = pixel_at(start, x, y);
    }
}

std::optional<std::array<std::span<const std::uint8_t>, 4>> Vga::plane_runs(
    std::uint16_t start) const {
    const auto& t = timing();
    // A run is usable only when rows follow each other without a gap, so the pitch must equal a
    // quarter of the width. A 320x200 picture then has 16000 bytes in each plane.
    if (kind_ != VideoKind::Graphics256 || chain4() || t.width <= 0 || t.height <= 0 ||
        t.width > kMaxPicture || t.height > kMaxPicture || t.width % 4 != 0 ||
        t.row_pitch != t.width / 4)
        return std::nullopt;
    const auto n = static_cast<std::size_t>(t.row_pitch) * static_cast<std::size_t>(t.height);
    if (start + n > 0x10000) return std::nullopt;
    std::array<std::span<const std::uint8_t>, 4> runs;
    // These spans view the planes themselves, so later stores show through them; a caller that
    // needs a fixed picture must copy the bytes.
    for (std::size_t p = 0; p < 4; ++p) runs[p] = {planes_[p].data() + start, n};
    return runs;
}

void Vga::build_text(Screen& s) const {
    s.kind = Screen::Kind::Text;
    s.refresh_hz = timing().refresh_hz;
    const std::uint8_t start = crtc_[0x0A], end = crtc_[0x0B];
    s.cursor_top = start & 0x1F;
    s.cursor_bottom = std::min(end & 0x1F, Screen::kCellHeight - 1);
    s.cursor_enabled = (start & 0x20) == 0 && s.cursor_top <= s.cursor_bottom;
    // Text colours go through the attribute palette first: colour 6 maps to entry 14h, whose
    // components begin at DAC byte 60.
    for (std::size_t i = 0; i < 16; ++i)
        for (std::size_t c = 0; c < 3; ++c)
            s.text_colours[i * 3 + c] = dac6_to_8(dac_[attr_palette_[i] * 3u + c]);
}

}  // namespace pc
