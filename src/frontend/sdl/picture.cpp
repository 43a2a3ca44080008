/*
 * Turns frames into 32-bit pixels and scales them into the window, redoing as little as it can.
 * update_picture compares a frame with the one before, converts the blocks that differ and marks
 * them in a Changes. Scaler::configure works out once per size which source pixels each result
 * pixel is made of, and Scaler::scale then redraws the result pixels that the marked blocks reach.
 * It can also list the rectangles it wrote. The scaler must be configured, and the Changes reset,
 * for the size of the picture they are used with.
 */
#include "frontend/sdl/picture.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace frontend::sdl {

namespace {

// a and b blended, b weighing w/256.
inline std::uint32_t blend(std::uint32_t a, std::uint32_t b, std::uint32_t w) {
    // Red and blue are worked on together: they lie 16 bits apart, and as the weights add up to
    // 256, each product stays within its own 16 bits. With w = 64, a channel going from 0 to 255
    // gives 255 * 64 >> 8 = 63. The result is made opaque whatever the alpha of a and b.
    const std::uint32_t v = 256 - w;
    const std::uint32_t rb = (((a & 0xFF00FF) * v + (b & 0xFF00FF) * w) >> 8) & 0xFF00FF;
    const std::uint32_t g = (((a & 0x00FF00) * v + (b & 0x00FF00) * w) >> 8) & 0x00FF00;
    return 0xFF000000u | rb | g;
}

// Asks for the cache lines of pixels x0 to x1 of `row`, to be written.
inline void prefetch_for_write(const std::uint32_t* row, int x0, int x1) {
    const auto* p = reinterpret_cast<const char*>(row + x0);
    const auto* end = reinterpret_cast<const char*>(row + x1 + 1);
    // Starts at the beginning of the 64-byte line that holds x0. Stepping from x0 itself could
    // miss the last line: 8 bytes from offset 60 end in the second line, but the next step would
    // be at 124.
    for (p -= reinterpret_cast<std::uintptr_t>(p) % 64; p < end; p += 64) {
#if defined(__x86_64__) || defined(__i386__)
        // PREFETCHW (a no-op where the processor lacks it); GCC only emits it for the builtin
        // when built for such processors.
        asm volatile("prefetchw %0" : : "m"(*p));
#else
        __builtin_prefetch(p, 1, 3);
#endif
    }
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
            // The source pixel under the centre of result pixel i, in whole numbers: from 320 to
            // 640, i = 1 gives 3 * 320 / 1280 = 0 and i = 2 gives 1.
            tap.s0 = tap.s1 = static_cast<int>((2L * i + 1) * src / (2L * dst));
            continue;
        }
        // The centre of result pixel i on the prescaled picture, between texels i0 and i0 + 1.
        const double p = (i + 0.5) * static_cast<double>(n) / dst - 0.5;
        long i0 = static_cast<long>(std::floor(p));
        double f = p - static_cast<double>(i0);
        // The centre of the first result pixels can lie before the first texel, as with -0.1 for
        // src = 2, dst = 5, k = 2. They take that texel unblended.
        if (i0 < 0) {
            i0 = 0;
            f = 0;
        }
        const long i1 = std::min(i0 + 1, n - 1);
        i0 = std::min(i0, n - 1);
        tap.s0 = static_cast<int>(i0 / k);
        tap.s1 = static_cast<int>(i1 / k);
        tap.w = static_cast<std::uint32_t>(std::lround(f * 256));
        // A tap that needs one source pixel is put in a single form: s1 equal to s0, weight 0.
        // Taps with the same result then compare equal, which lets configure group rows, and
        // runs_of does not look at a row that adds nothing.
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
        // first_ and last_ turn the mapping round: the span of result columns that read a source
        // column. Result columns come in increasing order, so the first one seen is the lowest. A
        // blended column counts for both of its sources.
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
    // What is left at -1 now are columns before the first sampled one, so they take the span after
    // them. From 4 columns to 2 unblended, columns 1 and 3 are sampled: 2 takes the span of 1
    // above, 0 takes it here. runs_of can then use any column as an index.
    for (std::size_t sx = first_.size(); sx-- > 1;)
        if (first_[sx - 1] < 0) first_[sx - 1] = last_[sx - 1] = first_[sx];
    rows_ = taps(src_h, dst_h, ky, linear);
    group_.assign(rows_.size(), 1);
    // Counted from the bottom, group_[y] is the number of rows from y on with the same tap: at
    // three times the height, 3, 2, 1, 3, 2, 1. scale steps from one group's first row to the
    // next.
    for (std::size_t y = rows_.size(); y-- > 1;)
        if (rows_[y - 1] == rows_[y]) group_[y - 1] = group_[y] + 1;
    line0_.assign(cols.size(), 0);
    line1_.assign(cols.size(), 0);
}

void Changes::reset(int w, int h) {
    w_ = std::max(0, w);
    h_ = std::max(0, h);
    // Rounded up twice, to whole blocks and then to whole 64-bit words, so that a row starts on
    // its own word: 65 blocks take 2 words.
    words_ = ((w_ + kBlock - 1) / kBlock + 63) / 64;
    bits_.assign(static_cast<std::size_t>(words_) * static_cast<std::size_t>(h_), 0);
}

void Changes::mark(int y, int x0, int x1) {
    std::uint64_t* r =
        bits_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(words_);
    // x1 is included, and a block touched in part is marked whole. Marks add to those already
    // there, so changes of several frames gather until the next reset.
    for (int b = x0 / kBlock; b <= x1 / kBlock; ++b) r[b / 64] |= std::uint64_t{1} << (b % 64);
}

void Scaler::line_of(const std::uint32_t* src_row, std::uint32_t* out, int x0, int x1) const {
    // Nearest first, then the few columns on a pixel edge blended.
    const int* s0 = s0_.data();
    for (int x = x0; x <= x1; ++x) out[x] = src_row[s0[x]];
    // configure filled blended_ in increasing order, which the binary search needs. out[x] already
    // holds the first source pixel, so only the second is read here.
    for (auto it = std::lower_bound(blended_.begin(), blended_.end(), x0);
         it != blended_.end() && *it <= x1; ++it) {
        const auto x = static_cast<std::size_t>(*it);
        out[x] = blend(out[x], src_row[s1_[x]], w_[x]);
    }
}

// Finds the result columns to redraw for a row made from tap t. Without `changed` that is the
// whole line; with no marks in either source row, `runs` stays empty. mask_ must already have room
// for a row's words, which scale sees to.
void Scaler::runs_of(const Changes* changed, const Tap& t, std::vector<Run>& runs) const {
    runs.clear();
    if (!changed) {
        runs.push_back({0, dst_w() - 1});
        return;
    }
    const int words = changed->words();
    const std::uint64_t* m0 = changed->row(t.s0);
    const std::uint64_t* m1 = changed->row(t.s1);
    std::uint64_t any = 0;
    for (int i = 0; i < words; ++i) any |= mask_[static_cast<std::size_t>(i)] = m0[i] | m1[i];
    if (any == 0) return;
    Changes::runs(mask_.data(), words, src_w_, [this, &runs](int sx0, int sx1) {
        const int x0 = first_[static_cast<std::size_t>(sx0)];
        const int x1 = last_[static_cast<std::size_t>(sx1)];
        // Neighbouring source spans can share a blended result column or touch, and are joined so
        // that no column is drawn twice. The runs stay in increasing order, apart from each other,
        // as the matching of rectangles in scale needs.
        if (!runs.empty() && runs.back().x1 + 1 >= x0) {
            runs.back().x1 = std::max(runs.back().x1, x1);
        } else {
            runs.push_back({x0, x1});
        }
    });
}

// With `changed`, result pixels outside the marks are left alone, so dst must still hold the last
// scaled picture. dst_pitch counts pixels, not bytes. Though const, this writes to scratch
// members, so one Scaler must not scale on two threads at once.
void Scaler::scale(const std::uint32_t* src, std::uint32_t* dst, int dst_pitch,
                   const Changes* changed, std::vector<Rect>* rects) const {
    if (rects) rects->clear();
    const int w = dst_w(), h = dst_h();
    if (w == 0 || h == 0) return;
    mask_.assign(static_cast<std::size_t>(changed ? changed->words() : 0), 0);
    open_.clear();
    // The result rows go by groups made from the same taps, which are copies of one line. The
    // line is made in line0_ (in the cache) and copied out a run at a time: the window's pixels
    // are cold after a frame's sleep and shared with the display server, so their cache lines
    // are asked for a group ahead, and written with wide stores.
    std::uint32_t* line = line0_.data();
    auto prefetch = [&](int y, const std::vector<Run>& runs) {
        std::uint32_t* row = dst + static_cast<std::ptrdiff_t>(y) * dst_pitch;
        for (int k = 0; k < group_[static_cast<std::size_t>(y)]; ++k, row += dst_pitch)
            for (const Run& run : runs) prefetch_for_write(row, run.x0, run.x1);
    };
    runs_of(changed, rows_[0], runs_);
    prefetch(0, runs_);
    for (int y = 0; y < h;) {
        const Tap& t = rows_[static_cast<std::size_t>(y)];
        const int end = y + group_[static_cast<std::size_t>(y)];
        // The next group's runs are found before this group is drawn, which gives its cache lines
        // time to arrive. They wait in next_runs_ until the swap at the end of the loop.
        if (end < h) {
            runs_of(changed, rows_[static_cast<std::size_t>(end)], next_runs_);
            prefetch(end, next_runs_);
        }
        // A group left unwritten ends the open rectangles: one that grew across it would take in
        // rows that did not change.
        if (runs_.empty()) {
            open_.clear();
        } else {
            const std::uint32_t* r0 = src + static_cast<std::size_t>(t.s0) * src_w_;
            const std::uint32_t* r1 = src + static_cast<std::size_t>(t.s1) * src_w_;
            for (const Run& run : runs_) {
                line_of(r0, line, run.x0, run.x1);
                if (t.w == 0) continue;
                line_of(r1, line1_.data(), run.x0, run.x1);
                for (int x = run.x0; x <= run.x1; ++x)
                    line[x] = blend(line[x], line1_[static_cast<std::size_t>(x)], t.w);
            }
        }
        for (std::uint32_t* out = dst + static_cast<std::ptrdiff_t>(y) * dst_pitch;
             y < end && !runs_.empty(); ++y, out += dst_pitch) {
            // open_ holds the rectangles that reach the row above, as indices, since push_back may
            // move the elements of `rects`. Both it and runs_ go from left to right, so one
            // forward pass matches them. Columns 10 to 19 written in rows 4 to 6 become one
            // rectangle at 10, 4 of 10 by 3.
            next_open_.clear();
            std::size_t o = 0;
            for (const Run& run : runs_) {
                const int x0 = run.x0, x1 = run.x1;
                if (rects) {
                    // Grow the part written in the row above where it spans the same columns.
                    while (o < open_.size() && (*rects)[open_[o]].x < x0) ++o;
                    if (o < open_.size() && (*rects)[open_[o]].x == x0 &&
                        (*rects)[open_[o]].w == x1 - x0 + 1) {
                        ++(*rects)[open_[o]].h;
                        next_open_.push_back(open_[o++]);
                    } else {
                        next_open_.push_back(rects->size());
                        rects->push_back({x0, y, x1 - x0 + 1, 1});
                    }
                }
                std::memcpy(out + x0, line + x0, static_cast<std::size_t>(x1 - x0 + 1) * 4);
            }
            std::swap(open_, next_open_);
        }
        // The loop above does not advance y for a group without runs, so it is set here.
        y = end;
        std::swap(runs_, next_runs_);
    }
}

// When `before` is given, `picture` must already hold that frame's pixels, as blocks that did not
// change are not converted again. `dirty` and `dirty_all` are only added to, so it is for the
// caller to clear them once drawn. Returns whether anything was converted or had to be taken as
// new.
bool update_picture(const Frame* before, const Frame& now, Picture& picture, Changes& dirty,
                    bool& dirty_all) {
    const bool resized = picture.w != now.w || picture.h != now.h;
    picture.w = now.w;
    picture.h = now.h;
    picture.px.resize(static_cast<std::size_t>(now.w) * static_cast<std::size_t>(now.h));
    // With another palette the same indices mean other colours, so comparing them would miss the
    // change.
    const bool compare = before && !resized && before->w == now.w && before->h == now.h &&
                         before->indexed == now.indexed &&
                         (!now.indexed || before->palette == now.palette);
    if (resized || dirty.width() != now.w || dirty.height() != now.h) {
        dirty.reset(now.w, now.h);
        dirty_all = true;
    }
    const auto w = static_cast<std::size_t>(now.w);
    // Pixels x0 to x1 of the row at `row` (its first pixel) into the picture.
    auto convert = [&](std::size_t row, int x0, int x1) {
        const auto n = static_cast<std::size_t>(x1 - x0 + 1);
        std::uint32_t* out = picture.px.data() + row + static_cast<std::size_t>(x0);
        if (now.indexed) {
            screen::indices_to_argb(now.idx.data() + row + static_cast<std::size_t>(x0), n,
                                    now.palette, out);
        } else {
            std::memcpy(out, now.px.data() + row + static_cast<std::size_t>(x0), n * 4);
        }
    };
    if (!compare) {
        dirty_all = true;
        for (std::size_t y = 0; y < static_cast<std::size_t>(now.h); ++y)
            if (now.w > 0) convert(y * w, 0, now.w - 1);
        return true;
    }
    constexpr int kBlock = Changes::kBlock;
    const std::size_t size = now.indexed ? 1 : 4;  // bytes a pixel
    const auto* b =
        now.indexed ? before->idx.data() : reinterpret_cast<const std::uint8_t*>(before->px.data());
    const auto* n =
        now.indexed ? now.idx.data() : reinterpret_cast<const std::uint8_t*>(now.px.data());
    bool changed = false;
    for (int y = 0; y < now.h; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * w;
        const std::uint8_t* rb = b + row * size;
        const std::uint8_t* rn = n + row * size;
        // Most of the saving is here: an equal row costs one comparison. The blocks are looked at
        // just in rows known to differ.
        if (std::memcmp(rb, rn, w * size) == 0) continue;
        changed = true;
        // The blocks that differ, a run of them at a time.
        int run = -1;
        for (int x = 0; x < now.w; x += kBlock) {
            const auto bytes = static_cast<std::size_t>(std::min(kBlock, now.w - x)) * size;
            const std::size_t at = static_cast<std::size_t>(x) * size;
            bool differs;
            // A full block of 8 bytes is compared as one number; memcpy makes the load valid at
            // any alignment. Other sizes, such as a narrower last block, go to memcmp.
            if (bytes == 8) {
                std::uint64_t p, q;
                std::memcpy(&p, rb + at, 8);
                std::memcpy(&q, rn + at, 8);
                differs = p != q;
            } else {
                differs = std::memcmp(rb + at, rn + at, bytes) != 0;
            }
            if (differs) {
                if (run < 0) run = x;
                continue;
            }
            // x is the start of the first equal block, so the run ended at x - 1. The same span is
            // converted and marked, which keeps `dirty` in step with the picture.
            if (run >= 0) {
                convert(row, run, x - 1);
                dirty.mark(y, run, x - 1);
                run = -1;
            }
        }
        // A run that reaches the right edge has no equal block after it to end it.
        if (run >= 0) {
            convert(row, run, now.w - 1);
            dirty.mark(y, run, now.w - 1);
        }
    }
    return changed;
}

}  // namespace frontend::sdl
