// The VGA: the sequencer (Memory Mode, Map Mask, Clocking Mode), the CRT controller, the
// Miscellaneous Output register, the DAC, the attribute controller's palette and the four planes
// behind the 64 KiB window at A000h. What the registers say is shown follows from them: the
// timing (refresh rate, geometry) and, at each retrace, the finished graphics screen.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "pc/ports.hpp"
#include "pc/screen.hpp"

namespace pc {

using Nanos = std::int64_t;

// What the CRTC and Miscellaneous Output registers say the display shows.
struct DisplayTiming {
    double dot_clock_hz = 0;
    int horizontal_total = 0;    // character clocks
    int horizontal_display = 0;  // character clocks
    int dots_per_char = 8;
    int vertical_total = 0;    // scan lines
    int vertical_display = 0;  // scan lines
    int retrace_start = 0;     // scan line
    int retrace_lines = 0;     // scan lines of vertical retrace
    int scans_per_row = 1;     // from Maximum Scan Line (and its double-scan bit)
    int width = 0;             // pixels a row (graphics modes)
    int height = 0;            // rows
    int row_pitch = 0;         // bytes of each plane per row
    double refresh_hz = 0;
    Nanos frame_ns = 0;
    Nanos line_ns = 0;
};

enum class VideoKind : std::uint8_t { Text, Graphics256 };

// A picture stored column by column with one plane selected at a time, as a sprite is drawn:
// page columns x = first .. last, pixel (x, y) going to offset page + x / 4 + row_offsets[y]
// (modulo 64 KiB) of plane x % 4, a zero byte leaving the plane as it is. The columns of one
// plane lie side by side there, so the pixels come a plane's worth at a time: group k holds
// columns first + k, first + k + 4, ... up to last, one row of them every `stride` bytes from
// `src`, for rows [rows_begin, rows_end) (the other rows are all zero). Each row is read up to
// the next multiple of 16 bytes past its pixels.
// Only the groups below the number of columns are read.
struct ColumnDraw {
    struct Group {
        const std::uint8_t* src;
        std::uint32_t stride;
        std::uint32_t rows_begin, rows_end;
    };
    std::uint16_t page;
    std::uint32_t first, last;
    std::span<const std::uint16_t> row_offsets;
    std::array<Group, 4> groups;
};

// The 6-bit DAC value as 8 bits.
constexpr std::uint8_t dac6_to_8(std::uint8_t v) {
    return static_cast<std::uint8_t>(((v & 63) * 255 + 31) / 63);
}

class Vga {
public:
    Vga();
    // Ports 3C2h, 3C4h-3C5h, 3C7h-3C9h, 3CCh and 3D4h-3D5h (3DAh belongs to the clock).
    void attach(Ports& ports);
    std::uint8_t in(std::uint16_t port);
    void out(std::uint16_t port, std::uint8_t value);

    // The register sets of the BIOS modes (a mode switch loads them).
    void load_mode13(bool clear);
    void load_mode3();

    // ---- The A000h window
    void store8(std::uint16_t offset, std::uint8_t value) {
        if (chain4()) {
            planes_[offset & 3][offset & 0xFFFC] = value;
            return;
        }
        const std::uint8_t mask = seq_[2];
        if (mask & 1) planes_[0][offset] = value;
        if (mask & 2) planes_[1][offset] = value;
        if (mask & 4) planes_[2][offset] = value;
        if (mask & 8) planes_[3][offset] = value;
    }
    void store32(std::uint16_t offset, std::uint32_t value);
    // Fills `count` 32-bit words from offset; false when the fill is not one run of equal bytes
    // inside the window (the caller then stores word by word).
    bool fill_uniform(std::uint16_t offset, std::uint32_t value, std::uint32_t count);
    std::uint8_t* single_write_plane() {
        if (chain4()) return nullptr;
        switch (seq_[2] & 0x0F) {
            case 1:
                return planes_[0].data();
            case 2:
                return planes_[1].data();
            case 4:
                return planes_[2].data();
            case 8:
                return planes_[3].data();
            default:
                return nullptr;
        }
    }
    // A column draw's register writes and stores, as its column loop makes them through port
    // 3C5h and the window: the Map Mask is left as the last column's write leaves it, and the
    // number of bytes stored is returned. Nothing, with nothing done, when those writes would
    // not reach the Map Mask (the sequencer index is not 2) or the stores would not go to one
    // plane (chain-4 is on).
    std::optional<std::uint32_t> draw_columns(const ColumnDraw& d);
    const std::uint8_t* plane(int p) const { return planes_[p].data(); }
    std::uint8_t* plane_mut(int p) { return planes_[p].data(); }

    // ---- Registers
    VideoKind kind() const { return kind_; }
    bool chain4() const { return (seq_[4] & 0x08) != 0; }
    std::uint8_t crtc(int index) const { return crtc_[index]; }
    std::uint8_t seq(int index) const { return seq_[index]; }
    std::uint8_t seq_index() const { return seq_index_; }
    std::uint8_t misc_output() const { return misc_; }
    const std::array<std::uint8_t, 768>& dac() const { return dac_; }
    std::uint16_t crtc_start() const {
        return static_cast<std::uint16_t>(crtc_[0x0C] << 8 | crtc_[0x0D]);
    }

    // ---- The display
    // The timing the registers give now (worked out again after a register it depends on has
    // changed).
    const DisplayTiming& timing() const;
    // True once after each time the timing was worked out anew.
    bool take_retimed() {
        const bool r = retimed_;
        retimed_ = false;
        return r;
    }
    // Takes the start address for the frame that begins (at the vertical retrace).
    void latch() { latched_start_ = crtc_start(); }
    std::uint16_t latched_start() const { return latched_start_; }
    // Palette index of pixel (x, y) of the picture that starts at `start`, as the CRTC scans
    // it out. Unchained: plane x mod 4 at (start + y * row_pitch + x / 4) mod 65536; chained:
    // byte a = start * 4 + y * row_pitch + x of the window, in plane a mod 4 at a with its low
    // two bits cleared.
    std::uint8_t pixel_at(std::uint16_t start, int x, int y) const;
    std::uint8_t displayed_pixel(int x, int y) const { return pixel_at(latched_start_, x, y); }
    // The picture from `start` (the latched start address when shown) and the DAC's colours.
    void build_graphics(Screen& s, std::uint16_t start) const;
    void build_graphics(Screen& s) const { build_graphics(s, latched_start_); }
    // The same picture as four runs of plane bytes, run p holding pixels x = p, p + 4, ... of
    // each row in turn, when it lies in the planes that way: the unchained 256-colour mode, a
    // width of whole groups of four, rows one after another, no wrap at 64 KiB. Nothing
    // otherwise (build_graphics then).
    std::optional<std::array<std::span<const std::uint8_t>, 4>> plane_runs(
        std::uint16_t start) const;
    // The cursor shape and the 16 attribute colours of the text screen.
    void build_text(Screen& s) const;

private:
    void crtc_write(std::uint8_t index, std::uint8_t value);
    void dac_write(std::uint8_t value);
    std::uint8_t dac_read();

    std::array<std::array<std::uint8_t, 65536>, 4> planes_{};
    std::array<std::uint8_t, 8> seq_{};
    std::uint8_t seq_index_ = 0;
    std::array<std::uint8_t, 0x19> crtc_{};
    std::uint8_t crtc_index_ = 0;
    std::uint8_t misc_ = 0;
    std::array<std::uint8_t, 768> dac_{};
    std::uint8_t dac_write_index_ = 0, dac_read_index_ = 0;
    int dac_write_phase_ = 0, dac_read_phase_ = 0;
    std::array<std::uint8_t, 16> attr_palette_{};
    VideoKind kind_ = VideoKind::Text;
    mutable DisplayTiming timing_{};
    mutable bool timing_dirty_ = true;
    mutable bool retimed_ = false;
    std::uint16_t latched_start_ = 0;
};

// The standard VGA palette of mode 13h, 256 entries of red, green, blue (6 bits each).
const std::array<std::uint8_t, 768>& default_palette();

}  // namespace pc
