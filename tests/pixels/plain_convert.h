// Plain one-pixel-at-a-time forms of the planar YUV conversions' rules, for
// the tests to hold the whole-row conversions against.
#ifndef VELKARO_TESTS_PIXELS_PLAIN_CONVERT_H
#define VELKARO_TESTS_PIXELS_PLAIN_CONVERT_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "pixels/convert.h"

namespace velkaro {
namespace plain {

// Rounded, halves up.
inline int64_t round_half_up(double v) { return static_cast<int64_t>(std::floor(v + 0.5)); }

// Planar YUV of any depth into the editor's scale, one pixel at a time:
// samples less their offset, times 4096 over their span, rounded, nothing
// clamped; halved chroma placed by its siting, as convert.h says.
struct Plain {
    const YuvLayout &l;
    const uint8_t *const *planes;
    const int *strides;
    int w, h;

    int sample(int plane, int x, int y) const {
        const uint8_t *p = planes[plane] + static_cast<ptrdiff_t>(y) * strides[plane];
        const int top = (1 << l.depth) - 1;
        return l.depth > 8 ? std::min<int>(reinterpret_cast<const uint16_t *>(p)[x], top) : p[x];
    }
    double unit() const { return static_cast<double>(1 << (l.depth - 8)); }
    double top() const { return static_cast<double>((1 << l.depth) - 1); }
    int luma(int x, int y) const {
        const double off = l.full_range ? 0 : 16 * unit(), span = l.full_range ? top() : 219 * unit();
        return static_cast<int>(round_half_up((sample(0, x, y) - off) * 4096.0 / span));
    }
    int chroma_sample(int plane, int i, int j) const {
        const int cw = l.half_w ? (w + 1) / 2 : w, ch = l.half_h ? (h + 1) / 2 : h;
        i = std::clamp(i, 0, cw - 1);
        j = std::clamp(j, 0, ch - 1);
        const double mid = static_cast<double>(1 << (l.depth - 1)), span = l.full_range ? top() : 224 * unit();
        return static_cast<int>(round_half_up((sample(plane, i, j) - mid) * 4096.0 / span));
    }
    // A quarter of the slope at b: the central difference held to twice
    // either one-sided one, none where they disagree in sign; rounded.
    static int quarter(int a, int b, int c) {
        const double cands[3] = {(c - a) / 2.0, 2.0 * (b - a), 2.0 * (c - b)};
        double slope = 0;
        if (cands[0] > 0 && cands[1] > 0 && cands[2] > 0) slope = std::min({cands[0], cands[1], cands[2]});
        if (cands[0] < 0 && cands[1] < 0 && cands[2] < 0) slope = std::max({cands[0], cands[1], cands[2]});
        return static_cast<int>(round_half_up(slope / 4));
    }
    // Chroma of column i (a sample's column when halved across) at pixel row y.
    int down(int plane, int i, int y) const {
        if (!l.half_h) return chroma_sample(plane, i, y);
        const int j = y / 2;
        const bool second = y % 2 != 0;
        if (l.cosited_y)
            return second ? static_cast<int>(std::floor((chroma_sample(plane, i, j) + chroma_sample(plane, i, j + 1) +
                                                         1) / 2.0))
                          : chroma_sample(plane, i, j);
        const int d = quarter(chroma_sample(plane, i, j - 1), chroma_sample(plane, i, j), chroma_sample(plane, i, j + 1));
        return chroma_sample(plane, i, j) + (second ? d : -d);
    }
    int chroma(int plane, int x, int y) const {
        if (!l.half_w) return down(plane, x, y);
        const int cw = (w + 1) / 2, i = x / 2;
        const bool second = x % 2 != 0;
        auto at = [&](int k) { return down(plane, std::clamp(k, 0, cw - 1), y); };
        if (l.cosited_x) return second ? static_cast<int>(std::floor((at(i) + at(i + 1) + 1) / 2.0)) : at(i);
        const int d = quarter(at(i - 1), at(i), at(i + 1));
        return at(i) + (second ? d : -d);
    }
    PIXEL_YC pixel(int x, int y) const {
        if (l.grey) return PIXEL_YC{static_cast<short>(luma(x, y)), 0, 0};
        return PIXEL_YC{static_cast<short>(luma(x, y)), static_cast<short>(chroma(1, x, y)),
                        static_cast<short>(chroma(2, x, y))};
    }
};

// The editor's scale into planar YUV, one sample at a time: offset + value
// x span / 4096, rounded (chroma's halves away from the middle), within the
// depth's own range; halved chroma the average of the pixels its siting
// reads.
inline uint16_t luma_out(const YuvLayout &l, int y) {
    const double unit = static_cast<double>(1 << (l.depth - 8)), top = static_cast<double>((1 << l.depth) - 1);
    const double lo = l.full_range ? 0.0 : 16.0 * unit, span = l.full_range ? top : 219.0 * unit;
    return static_cast<uint16_t>(std::clamp<double>(static_cast<double>(round_half_up(lo + y * span / 4096.0)), 0, top));
}

inline uint16_t chroma_out(const YuvLayout &l, int sum, int count) {
    const double unit = static_cast<double>(1 << (l.depth - 8)), top = static_cast<double>((1 << l.depth) - 1);
    const double mid = static_cast<double>(1 << (l.depth - 1)), span = l.full_range ? top : 224.0 * unit;
    const double offset = std::abs(sum) / static_cast<double>(count) * span / 4096.0;
    const double q = static_cast<double>(round_half_up(offset));
    return static_cast<uint16_t>(std::clamp(sum < 0 ? mid - q : mid + q, 0.0, top));
}

// Chroma sample (i, cy) of component 1 (cb) or 2 (cr) of a w x h frame of
// the editor's pixels, rows `pitch` apart.
inline uint16_t chroma_out_at(const YuvLayout &l, const PIXEL_YC *in, int pitch, int w, int h, int comp, int i,
                              int cy) {
    const int x0 = l.half_w ? 2 * i : i, x1 = l.half_w ? std::min(2 * i + 1, w - 1) : x0;
    const int y0 = l.half_h ? 2 * cy : cy, y1 = l.half_h ? std::min(2 * cy + 1, h - 1) : y0;
    int sum = 0, count = 0;
    for (int dy = 0; dy < (l.half_h && !l.cosited_y ? 2 : 1); ++dy)
        for (int dx = 0; dx < (l.half_w && !l.cosited_x ? 2 : 1); ++dx) {
            const PIXEL_YC p = in[static_cast<size_t>(dy == 0 ? y0 : y1) * pitch + (dx == 0 ? x0 : x1)];
            sum += comp == 1 ? p.cb : p.cr;
            ++count;
        }
    return chroma_out(l, sum, count);
}

}  // namespace plain
}  // namespace velkaro

#endif
