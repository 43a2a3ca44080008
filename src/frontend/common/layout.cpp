// SPDX-License-Identifier: MIT
#include "frontend/common/layout.hpp"

#include <algorithm>
#include <cmath>

namespace frontend {

namespace {

// Rounds up for the positive sizes that layout_picture lets through: 1440 / 360 gives 4, 1441 /
// 360 gives 5.
int ceil_div(int a, int b) {
    return (a + b - 1) / b;
}

// How far the shape w:h is from 4:3, as a factor above 1.
double aspect_error(double w, double h) {
    const double r = (w / h) / (4.0 / 3.0);
    // The reciprocal makes too wide and too narrow count alike; 360x240 is 1.5 against 1.333, an
    // error of 1.125.
    return std::max(r, 1.0 / r);
}

}  // namespace

Rect aspect_area(int out_w, int out_h) {
    if (out_w <= 0 || out_h <= 0) return {};
    Rect r;
    // Compares the shapes in whole numbers. Where the output is 4:3 or wider its height is the
    // limit: 1920x1080 gives h = 1080 and w = 8643 / 6 = 1440, leaving 240 columns of border on
    // each side.
    if (out_w * 3 >= out_h * 4) {
        r.h = out_h;
        r.w = std::min(out_w, (out_h * 8 + 3) / 6);  // round(out_h * 4 / 3)
    } else {
        r.w = out_w;
        r.h = std::min(out_h, (out_w * 6 + 4) / 8);  // round(out_w * 3 / 4)
    }
    r.x = (out_w - r.w) / 2;
    r.y = (out_h - r.h) / 2;
    return r;
}

Layout layout_picture(int out_w, int out_h, int src_w, int src_h, ScaleMode mode, int max_texture) {
    Layout l;
    if (out_w <= 0 || out_h <= 0 || src_w <= 0 || src_h <= 0) return l;
    if (mode == ScaleMode::Sharp) {
        l.dst = aspect_area(out_w, out_h);
        // Rounding up keeps the prescaled picture at least as large as the area, so the linear
        // step only shrinks it: 320x200 on 1440x1080 takes 5 and 6, a 1600x1200 picture.
        l.prescale_x = std::max(1, ceil_div(l.dst.w, src_w));
        l.prescale_y = std::max(1, ceil_div(l.dst.h, src_h));
        if (max_texture > 0) {
            // The texture limit wins over that rule, and the linear step may then enlarge. The
            // outer max keeps a multiple of 1 when the source side alone exceeds the limit.
            l.prescale_x = std::max(1, std::min(l.prescale_x, max_texture / src_w));
            l.prescale_y = std::max(1, std::min(l.prescale_y, max_texture / src_h));
        }
        l.linear = l.dst.w != src_w * l.prescale_x || l.dst.h != src_h * l.prescale_y;
        return l;
    }
    // Integer: the largest whole multiples within 1/8 of 4:3 (square pixels of a 360x240 or
    // 320x240 picture give 3:2, just inside); if none fits, the largest square multiple.
    const int max_a = std::max(1, out_w / src_w);
    const int max_b = std::max(1, out_h / src_h);
    int best_a = 0, best_b = 0;
    long best_area = -1;
    for (int b = 1; b <= max_b; ++b) {
        for (int a = 1; a <= max_a; ++a) {
            // A 360x240 picture in square pixels sits exactly on the 1.125 bound; the 1e-9 keeps
            // floating-point rounding from rejecting it.
            if (aspect_error(double(src_w) * a, double(src_h) * b) > 1.125 + 1e-9) continue;
            const long area = long(src_w) * a * src_h * b;
            if (area > best_area) {
                best_area = area;
                best_a = a;
                best_b = b;
            }
        }
    }
    // Reached when no pair is near 4:3: 640x200 on 640x400 allows at most 1 x 2, whose error is
    // 1.2, so it is shown at 1 x 1.
    if (best_area < 0) best_a = best_b = std::min(max_a, max_b);
    l.dst.w = src_w * best_a;
    l.dst.h = src_h * best_b;
    l.dst.x = (out_w - l.dst.w) / 2;
    l.dst.y = (out_h - l.dst.h) / 2;
    l.prescale_x = best_a;
    l.prescale_y = best_b;
    l.linear = false;
    return l;
}

Size initial_window_size(int usable_w, int usable_h, double scale) {
    scale = std::clamp(scale, 1.0, 4.0);
    Size s{static_cast<int>(std::lround(960 * scale)), static_cast<int>(std::lround(720 * scale))};
    const int max_w = usable_w * 9 / 10, max_h = usable_h * 9 / 10;
    // A usable area of zero or less skips the fit. On 1280x720 at scale 1 the limits are 1152x648,
    // so 960x720 becomes 864x648.
    if (usable_w > 0 && usable_h > 0 && (s.w > max_w || s.h > max_h)) {
        const Rect fit = aspect_area(max_w, max_h);
        s = {fit.w, fit.h};
    }
    // The minimum comes last, so on a very small desktop it overrides the 90% limit.
    s.w = std::max(s.w, 320);
    s.h = std::max(s.h, 240);
    return s;
}

}  // namespace frontend
