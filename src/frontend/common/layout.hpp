// SPDX-License-Identifier: MIT
// Where the picture goes in the window: a 4:3 area centred with black borders, and how it is
// scaled into it.
#pragma once

namespace frontend {

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct Size {
    int w = 0, h = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

enum class ScaleMode {
    // Each picture pixel becomes a block of whole window pixels (nearest neighbour), at least
    // as large as it is in the 4:3 area; that prescaled picture is then scaled linearly onto the
    // area. Sharp pixels, no uneven columns, and blending only along the pixel edges.
    Sharp,
    // Whole multiples only: every picture pixel is exactly a x b window pixels, the largest
    // that fit the window and keep the shape near 4:3.
    Integer,
};

struct Layout {
    Rect dst;            // where the picture is drawn, in window pixels
    int prescale_x = 1;  // Sharp: the nearest-neighbour multiples before the linear step
    int prescale_y = 1;
    bool linear = false;  // the last step is linear (false: the picture is copied nearest)
};

// The largest 4:3 rectangle inside an out_w x out_h output, centred.
Rect aspect_area(int out_w, int out_h);

// How a src_w x src_h picture is shown on an out_w x out_h output. `max_texture` limits the
// prescaled picture's sides (0: no limit).
Layout layout_picture(int out_w, int out_h, int src_w, int src_h, ScaleMode mode,
                      int max_texture = 0);

// The window's first size: about three times 320x240 (times `scale` where the desktop counts
// pixels denser than 96 per inch without scaling windows itself), within 90% of the usable area
// of the desktop, and never below 320x240.
Size initial_window_size(int usable_w, int usable_h, double scale = 1.0);

}  // namespace frontend
