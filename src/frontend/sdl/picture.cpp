#include "frontend/sdl/picture.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace frontend::sdl {

namespace {

// a and b blended, b weighing w/256.
inline std::uint32_t blend(std::uint32_t a, std::uint32_t b, std::uint32_t w) {
    const std::uint32_t v = 256 - w;
    const std::uint32_t rb = (((a & 0xFF00FF) * v + (b & 0xFF00FF) * w) >> 8) & 0xFF00FF;
    const std::uint32_t g = (((a & 0x00FF00) * v + (b & 0x00FF00) * w) >> 8) & 0x00FF00;
    return 0xFF000000u | rb | g;
}

}  // namespace

std::vector<Scaler::Tap> Scaler::taps(int src, int dst, int k, bool linear) {
    std::vector<Tap> t(static_cast<std::size_t>(std::max(0, dst)));
    if (src <= 0 || dst <= 0) return t;
    k = std::max(1, k);
    const long n = static_cast<long>(src) * k;  // the prescaled size
    for (int i = 0; i < dst; ++i) {
        Tap& tap = t[static_cast<std::size_t>(i)];
        if (!linear) {
            tap.s0 = tap.s1 = static_cast<int>((2L * i + 1) * src / (2L * dst));
            continue;
        }
        // The centre of result pixel i on the prescaled picture, between texels i0 and i0 + 1.
        const double p = (i + 0.5) * static_cast<double>(n) / dst - 0.5;
        long i0 = static_cast<long>(std::floor(p));
        double f = p - static_cast<double>(i0);
        if (i0 < 0) {
            i0 = 0;
            f = 0;
        }
        const long i1 = std::min(i0 + 1, n - 1);
        i0 = std::min(i0, n - 1);
        tap.s0 = static_cast<int>(i0 / k);
        tap.s1 = static_cast<int>(i1 / k);
        tap.w = static_cast<std::uint32_t>(std::lround(f * 256));
        if (tap.s0 == tap.s1 || tap.w == 0) {
            tap.s1 = tap.s0;
            tap.w = 0;
        } else if (tap.w == 256) {
            tap.s0 = tap.s1;
            tap.w = 0;
        }
    }
    return t;
}

void Scaler::configure(int src_w, int src_h, int dst_w, int dst_h, int kx, int ky, bool linear) {
    src_w_ = src_w;
    const std::vector<Tap> cols = taps(src_w, dst_w, kx, linear);
    s0_.resize(cols.size());
    s1_.resize(cols.size());
    w_.resize(cols.size());
    blended_.clear();
    first_.assign(static_cast<std::size_t>(std::max(0, src_w)), -1);
    last_.assign(static_cast<std::size_t>(std::max(0, src_w)), -1);
    for (std::size_t i = 0; i < cols.size(); ++i) {
        const Tap& t = cols[i];
        s0_[i] = t.s0;
        s1_[i] = t.s1;
        w_[i] = t.w;
        if (t.w != 0) blended_.push_back(static_cast<int>(i));
        for (const int sx : {t.s0, t.s1}) {
            auto& f = first_[static_cast<std::size_t>(sx)];
            if (f < 0) f = static_cast<int>(i);
            last_[static_cast<std::size_t>(sx)] = static_cast<int>(i);
        }
    }
    // A source column that no result column samples (a picture made smaller) reaches the column
    // of its neighbour.
    for (std::size_t sx = 1; sx < first_.size(); ++sx)
        if (first_[sx] < 0) first_[sx] = last_[sx] = last_[sx - 1];
    for (std::size_t sx = first_.size(); sx-- > 1;)
        if (first_[sx - 1] < 0) first_[sx - 1] = last_[sx - 1] = first_[sx];
    rows_ = taps(src_h, dst_h, ky, linear);
    line0_.assign(cols.size(), 0);
    line1_.assign(cols.size(), 0);
}

void Scaler::changes(const std::uint32_t* before, const std::uint32_t* now, int w, int h,
                     std::vector<Span>& spans) {
    spans.resize(static_cast<std::size_t>(std::max(0, h)));
    for (int y = 0; y < h; ++y, before += w, now += w)
        spans[static_cast<std::size_t>(y)] = row_change(before, now, w);
}

void Scaler::line(const std::uint32_t* src_row, std::uint32_t* out, int x0, int x1) const {
    // Nearest first, then the few columns on a pixel edge blended.
    const int* s0 = s0_.data();
    for (int x = x0; x <= x1; ++x) out[x] = src_row[s0[x]];
    for (auto it = std::lower_bound(blended_.begin(), blended_.end(), x0);
         it != blended_.end() && *it <= x1; ++it) {
        const auto x = static_cast<std::size_t>(*it);
        out[x] = blend(out[x], src_row[s1_[x]], w_[x]);
    }
}

void Scaler::scale(const std::uint32_t* src, std::uint32_t* dst, int dst_pitch,
                   const std::vector<Span>* changed, std::vector<Rect>* rects) const {
    if (rects) rects->clear();
    const int w = static_cast<int>(s0_.size());
    if (w == 0) return;
    const std::uint32_t* prev = nullptr;  // the result row above, if made from the same taps
    Tap prev_tap{-1, -1, 0};
    int prev_x0 = 0, prev_x1 = -1;
    for (int y = 0; y < static_cast<int>(rows_.size()); ++y, dst += dst_pitch) {
        const Tap& t = rows_[static_cast<std::size_t>(y)];
        // The result columns to write.
        int x0 = 0, x1 = w - 1;
        if (changed) {
            Span s = (*changed)[static_cast<std::size_t>(t.s0)];
            if (t.w != 0) {
                const Span& s1 = (*changed)[static_cast<std::size_t>(t.s1)];
                if (s1.x0 <= s1.x1)
                    s = s.x0 <= s.x1 ? Span{std::min(s.x0, s1.x0), std::max(s.x1, s1.x1)} : s1;
            }
            if (s.x0 > s.x1) {
                prev = nullptr;
                continue;
            }
            x0 = first_[static_cast<std::size_t>(s.x0)];
            x1 = last_[static_cast<std::size_t>(s.x1)];
        }
        if (rects) {
            Rect* r = rects->empty() ? nullptr : &rects->back();
            if (r && r->y + r->h == y && r->x == x0 && r->w == x1 - x0 + 1) {
                ++r->h;
            } else {
                rects->push_back({x0, y, x1 - x0 + 1, 1});
            }
        }
        if (prev && t == prev_tap && x0 == prev_x0 && x1 == prev_x1) {
            std::copy(prev + x0, prev + x1 + 1, dst + x0);
        } else if (t.w == 0) {
            line(src + static_cast<std::size_t>(t.s0) * src_w_, dst, x0, x1);
        } else {
            line(src + static_cast<std::size_t>(t.s0) * src_w_, line0_.data(), x0, x1);
            line(src + static_cast<std::size_t>(t.s1) * src_w_, line1_.data(), x0, x1);
            for (int x = x0; x <= x1; ++x)
                dst[x] = blend(line0_[static_cast<std::size_t>(x)],
                               line1_[static_cast<std::size_t>(x)], t.w);
        }
        prev = dst;
        prev_tap = t;
        prev_x0 = x0;
        prev_x1 = x1;
    }
}

void update_picture(const Frame* before, const Frame& now, Picture& picture,
                    std::vector<Scaler::Span>& dirty, bool& dirty_all) {
    const bool resized = picture.w != now.w || picture.h != now.h;
    picture.w = now.w;
    picture.h = now.h;
    picture.px.resize(static_cast<std::size_t>(now.w) * static_cast<std::size_t>(now.h));
    const bool compare = before && !resized && before->w == now.w && before->h == now.h &&
                         before->indexed == now.indexed &&
                         (!now.indexed || before->palette == now.palette);
    if (resized || dirty.size() != static_cast<std::size_t>(now.h)) {
        dirty.assign(static_cast<std::size_t>(now.h), Scaler::Span{});
        dirty_all = true;
    }
    if (!compare) dirty_all = true;
    const auto w = static_cast<std::size_t>(now.w);
    for (std::size_t y = 0; y < static_cast<std::size_t>(now.h); ++y) {
        const std::size_t row = y * w;
        Scaler::Span s{0, now.w - 1};
        if (compare)
            s = now.indexed
                    ? Scaler::row_change(before->idx.data() + row, now.idx.data() + row, now.w)
                    : Scaler::row_change(before->px.data() + row, now.px.data() + row, now.w);
        if (s.x0 > s.x1) continue;
        std::uint32_t* out = picture.px.data() + row;
        if (now.indexed) {
            screen::indices_to_argb(now.idx.data() + row + s.x0,
                                    static_cast<std::size_t>(s.x1 - s.x0 + 1), now.palette,
                                    out + s.x0);
        } else {
            std::copy(now.px.begin() + static_cast<std::ptrdiff_t>(row + s.x0),
                      now.px.begin() + static_cast<std::ptrdiff_t>(row + s.x1 + 1), out + s.x0);
        }
        Scaler::Span& d = dirty[y];
        d = d.x0 > d.x1 ? s : Scaler::Span{std::min(d.x0, s.x0), std::max(d.x1, s.x1)};
    }
}

}  // namespace frontend::sdl
