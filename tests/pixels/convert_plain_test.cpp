// The whole-row and whole-frame conversions against plain one-pixel-at-a-time
// forms of the same rules, over random frames: odd sizes, rows wider than the
// picture, bands, both ranges and values beyond the editor's range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "pixels/convert.h"

namespace velkaro {
namespace {

// --- the plain forms -------------------------------------------------------------

// Rounded, halves up.
int64_t round_half_up(double v) { return static_cast<int64_t>(std::floor(v + 0.5)); }

// --- random pictures ---------------------------------------------------------------

struct Random {
    // The state wraps at 32 bits. Its low bits repeat quickly (the lowest just alternates), so the
    // draws below take theirs from bit 8 up or from the top.
    uint32_t s;
    uint32_t next() { return s = s * 1664525u + 1013904223u; }
    uint8_t byte() { return static_cast<uint8_t>(next() >> 24); }
    // Mostly the editor's range and a little past it; now and then anything.
    short editor(int lo, int hi) {
        // One draw serves both the choice and the value. When its top four bits are zero, about
        // one time in sixteen, any 16-bit pattern may come out; otherwise the result lies from lo
        // - 64 to hi + 64, both included. For 0 to 4096 the divisor is 4225, giving -64 to 4160.
        const uint32_t r = next();
        if ((r >> 28) == 0) return static_cast<short>(static_cast<int16_t>(r >> 8));
        return static_cast<short>(lo - 64 + static_cast<int>((r >> 8) % static_cast<uint32_t>(hi - lo + 129)));
    }
    PIXEL_YC pixel() { return PIXEL_YC{editor(0, 4096), editor(-2048, 2048), editor(-2048, 2048)}; }
};

bool same(const PIXEL_YC &a, const PIXEL_YC &b) { return a.y == b.y && a.cb == b.cb && a.cr == b.cr; }

// Fills output buffers so that a write outside the asked-for pixels shows. It has to stay out of
// reach of real results: the highest luma, 65535 in 16-bit limited range, comes to about 4489.
constexpr short kUntouched = 12345;

struct FrameCase {
    int w, h, extra;  // extra: pixels (or bytes) a row beyond the picture
    int band;         // rows a band; 0: the whole frame at once
};

// Small and odd sizes, the edges of the 8-pixel steps, rows wider than the
// working pieces, bands of odd and even sizes.
const FrameCase kFrames[] = {
    {1, 1, 0, 0},  {2, 2, 0, 0},   {3, 5, 1, 0},   {7, 3, 0, 2},    {8, 8, 0, 0},    {9, 9, 3, 4},
    {15, 4, 0, 0}, {16, 2, 5, 0},  {17, 7, 0, 3},  {33, 13, 2, 6},  {64, 6, 0, 2},   {127, 11, 9, 5},
    {511, 3, 1, 0}, {512, 4, 0, 2}, {513, 5, 7, 0}, {1030, 6, 0, 4}, {1923, 9, 13, 8},
};

// Rows of 16-bit planes against the one-pixel forms, at every offset a row
// may start at in its buffer.
TEST(ConvertPlain, SixteenBitRowsBothWays) {
    Random rnd{5};
    for (const FrameCase &c : kFrames)
        for (int offset : {0, 1, 3}) {
            const int w = c.w;
            std::vector<uint16_t> y(static_cast<size_t>(w + offset)), u(y.size()), v(y.size());
            for (size_t i = 0; i < y.size(); ++i) {
                y[i] = static_cast<uint16_t>(rnd.next() >> 16);
                u[i] = static_cast<uint16_t>(rnd.next() >> 16);
                v[i] = static_cast<uint16_t>(rnd.next() >> 16);
            }
            std::vector<PIXEL_YC> out(static_cast<size_t>(w + offset + c.extra),
                                      PIXEL_YC{kUntouched, kUntouched, kUntouched});
            yuv16_row_to_yc(y.data() + offset, u.data() + offset, v.data() + offset, out.data() + offset, w);
            for (int x = 0; x < static_cast<int>(out.size()); ++x) {
                const bool inside = x >= offset && x < offset + w;
                const PIXEL_YC want = inside ? yuv16_to_yc(y[static_cast<size_t>(x)], u[static_cast<size_t>(x)],
                                                           v[static_cast<size_t>(x)])
                                             : PIXEL_YC{kUntouched, kUntouched, kUntouched};
                ASSERT_TRUE(same(out[static_cast<size_t>(x)], want)) << w << " at " << x;
            }

            std::vector<PIXEL_YC> in(static_cast<size_t>(w + offset));
            for (PIXEL_YC &px : in) px = rnd.pixel();
            // gu and gv copy gy, which is initialised before them. The expected values fall back
            // to the same 7 outside the row.
            std::vector<uint16_t> gy(static_cast<size_t>(w + offset + c.extra), 7), gu(gy), gv(gy);
            yc_row_to_yuv16(in.data() + offset, gy.data() + offset, gu.data() + offset, gv.data() + offset, w);
            for (int x = 0; x < static_cast<int>(gy.size()); ++x) {
                uint16_t wy = 7, wu = 7, wv = 7;
                if (x >= offset && x < offset + w) yc_to_yuv16(in[static_cast<size_t>(x)], &wy, &wu, &wv);
                ASSERT_EQ(gy[static_cast<size_t>(x)], wy) << w << " at " << x;
                ASSERT_EQ(gu[static_cast<size_t>(x)], wu) << w << " at " << x;
                ASSERT_EQ(gv[static_cast<size_t>(x)], wv) << w << " at " << x;
            }
        }
}

// Planar YUV of any depth into the editor's scale, one pixel at a time:
// samples less their offset, times 4096 over their span, rounded, nothing
// clamped; halved chroma placed by its siting, as convert.h says.
struct Plain {
    // Borrowed, not copied: the layout, plane pointers and strides must outlive this object.
    // Strides count bytes, w and h count luma pixels.
    const YuvLayout &l;
    const uint8_t *const *planes;
    const int *strides;
    int w, h;

    // The row is found in bytes before the cast, as strides are bytes at both sample sizes. A
    // two-byte word can hold more than the depth allows: at 10 bits, 5000 reads as 1023.
    int sample(int plane, int x, int y) const {
        const uint8_t *p = planes[plane] + static_cast<ptrdiff_t>(y) * strides[plane];
        const int top = (1 << l.depth) - 1;
        return l.depth > 8 ? std::min<int>(reinterpret_cast<const uint16_t *>(p)[x], top) : p[x];
    }
    // Steps of this depth to one 8-bit step: 4 at 10 bits, where limited-range luma therefore
    // starts at 64 and spans 876.
    double unit() const { return static_cast<double>(1 << (l.depth - 8)); }
    double top() const { return static_cast<double>((1 << l.depth) - 1); }
    // In 8-bit limited range 16 gives 0 and 235 gives 4096. Sample 0 gives -299.25, rounded to
    // -299, so levels past the nominal ends keep values of their own.
    int luma(int x, int y) const {
        const double off = l.full_range ? 0 : 16 * unit(), span = l.full_range ? top() : 219 * unit();
        return static_cast<int>(round_half_up((sample(0, x, y) - off) * 4096.0 / span));
    }
    // Clamping the indices repeats the border samples, so callers may ask for i - 1 or j + 1 at an
    // edge. Chroma sizes round up: width 5 has 3 columns, and asking for column 3 reads column 2.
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
        // For a, b, c of 0, 10, 100 the candidates are 50, 20 and 180; 20 wins and the result is
        // 5. The limit keeps a steep step on one side from pushing a pixel past the sample on the
        // other.
        const double cands[3] = {(c - a) / 2.0, 2.0 * (b - a), 2.0 * (c - b)};
        double slope = 0;
        if (cands[0] > 0 && cands[1] > 0 && cands[2] > 0) slope = std::min({cands[0], cands[1], cands[2]});
        // For falling samples the largest candidate is the one nearest zero. A candidate of
        // exactly 0 meets neither condition, so beside an equal neighbour the slope stays 0.
        if (cands[0] < 0 && cands[1] < 0 && cands[2] < 0) slope = std::max({cands[0], cands[1], cands[2]});
        return static_cast<int>(round_half_up(slope / 4));
    }
    // Chroma of column i (a sample's column when halved across) at pixel row y.
    int down(int plane, int i, int y) const {
        if (!l.half_h) return chroma_sample(plane, i, y);
        const int j = y / 2;
        const bool second = y % 2 != 0;
        // An even row is the sample itself, an odd one the mean with the next, halves up. The
        // floor matters below zero: two samples of -4 plus the 1 make -7, and -3.5 must go to -4,
        // where integer division would give -3. On the last row j + 1 repeats j, which leaves the
        // sample unchanged.
        if (l.cosited_y)
            return second ? static_cast<int>(std::floor((chroma_sample(plane, i, j) + chroma_sample(plane, i, j + 1) +
                                                         1) / 2.0))
                          : chroma_sample(plane, i, j);
        // Centred rows lie a quarter of the sample spacing above and below the sample, so they
        // take -d and +d. The two add up to twice the sample whatever d is, so averaging the pair
        // recovers it exactly.
        const int d = quarter(chroma_sample(plane, i, j - 1), chroma_sample(plane, i, j), chroma_sample(plane, i, j + 1));
        return chroma_sample(plane, i, j) + (second ? d : -d);
    }
    // The vertical step runs first and its rounded results feed the horizontal one. Each step
    // rounds, so swapping them could change the outcome.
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
        // Grey pictures get zero chroma without planes 1 and 2 being read.
        if (l.grey) return PIXEL_YC{static_cast<short>(luma(x, y)), 0, 0};
        return PIXEL_YC{static_cast<short>(luma(x, y)), static_cast<short>(chroma(1, x, y)),
                        static_cast<short>(chroma(2, x, y))};
    }
};

struct Siting {
    // True when the even pixel of a pair sits on the chroma sample, false when the sample lies
    // midway between the two. An axis that is not halved ignores its flag.
    bool x, y;
};

const Siting kSitings[] = {{true, false}, {false, false}, {true, true}, {false, true}};

struct PlanarCase {
    int depth;
    bool half_w, half_h, grey;
};

const PlanarCase kPlanar[] = {
    {8, true, true, false},   {8, true, false, false},  {8, false, false, false}, {8, false, true, false},
    {10, true, true, false},  {10, true, false, false}, {10, false, false, false}, {12, true, true, false},
    {12, false, true, false}, {16, true, true, false},  {16, false, false, false}, {10, false, false, true},
    {8, false, false, true},
};

YuvLayout layout_of(const PlanarCase &pc, bool full_range, const Siting &s) {
    YuvLayout l;
    l.cosited_x = s.x;
    l.cosited_y = s.y;
    l.depth = pc.depth;
    l.half_w = pc.half_w;
    l.half_h = pc.half_h;
    l.grey = pc.grey;
    l.full_range = full_range;
    return l;
}

struct PlanarPicture {
    // planes points into these vectors, so a default copy of the object would keep pointing at the
    // original's buffers.
    std::vector<uint8_t> bytes[3];
    int strides[3];
    const uint8_t *planes[3];
    PlanarPicture(const YuvLayout &l, int w, int h, int extra, Random &rnd) {
        const int bps = l.depth > 8 ? 2 : 1;
        const int cw = l.half_w ? (w + 1) / 2 : w, ch = l.half_h ? (h + 1) / 2 : h;
        for (int i = 0; i < 3; ++i) {
            const int pw = i == 0 ? w : cw, ph = i == 0 ? h : ch;
            strides[i] = (pw + extra) * bps;
            bytes[i].resize(static_cast<size_t>(strides[i]) * ph);
            // Samples of the depth, now and then any 16-bit word.
            for (size_t k = 0; k + bps <= bytes[i].size(); k += bps) {
                const uint32_t r = rnd.next();
                uint32_t v = (r >> 8) & ((1u << l.depth) - 1);
                // About one word in 32 may exceed the depth's top, which brings the limit in
                // Plain::sample into play.
                if (bps == 2 && (r & 31) == 0) v = r >> 16;
                bytes[i][k] = static_cast<uint8_t>(v);
                if (bps == 2) bytes[i][k + 1] = static_cast<uint8_t>(v >> 8);
            }
            planes[i] = bytes[i].data();
        }
    }
};

TEST(ConvertPlain, PlanarYuvOfEveryDepthIntoTheEditorsPixels) {
    Random rnd{31};
    for (const PlanarCase &pc : kPlanar)
        for (bool full : {false, true})
            for (const Siting &st : kSitings)
            for (const FrameCase &c : kFrames) {
                if (c.w > 600) continue;
                const YuvLayout l = layout_of(pc, full, st);
                const PlanarPicture p(l, c.w, c.h, c.extra, rnd);
                const Plain plain{l, p.planes, p.strides, c.w, c.h};
                const int pitch = c.w + c.extra;
                std::vector<PIXEL_YC> out(static_cast<size_t>(pitch) * c.h,
                                          PIXEL_YC{kUntouched, kUntouched, kUntouched});
                const YuvToYc conv(l);
                const int band = c.band > 0 ? c.band : c.h;
                // Each call gets the whole picture's planes and a range of rows, and the joins
                // must not show. With 3 rows a band, the second starts at row 3, halfway through
                // chroma row 1. The last range may pass the height, as 6 to 9 does for 7 rows; out
                // ends at the height, so convert has to stop there.
                for (int b = 0; b < c.h; b += band)
                    conv.convert(p.planes, p.strides, c.w, c.h, out.data(), pitch, b, b + band);
                for (int row = 0; row < c.h; ++row)
                    for (int x = 0; x < pitch; ++x) {
                        const PIXEL_YC got = out[static_cast<size_t>(row) * pitch + x];
                        const PIXEL_YC want = x < c.w ? plain.pixel(x, row)
                                                      : PIXEL_YC{kUntouched, kUntouched, kUntouched};
                        ASSERT_TRUE(same(got, want))
                            << pc.depth << (pc.half_w ? " half-w" : "") << (pc.half_h ? " half-h" : "")
                            << (pc.grey ? " grey" : "") << " full " << full << " siting " << st.x << st.y << " " << c.w << "x" << c.h << " at "
                            << x << "," << row << ": " << got.y << " " << got.cb << " " << got.cr << " wanted "
                            << want.y << " " << want.cb << " " << want.cr;
                    }
            }
}

// The editor's scale into planar YUV, one sample at a time: offset + value
// x span / 4096, rounded (chroma's halves away from the middle), within the
// depth's own range; halved chroma the average of the pixels its siting
// reads.
uint16_t plain_planar_luma_out(const YuvLayout &l, int y) {
    // In 8-bit limited range 4096 gives 235, and 2048 gives 125.5, rounded to 126. The clamp is to
    // 0 and 255, not 16 and 235, so values a little past the nominal ends survive.
    const double unit = static_cast<double>(1 << (l.depth - 8)), top = static_cast<double>((1 << l.depth) - 1);
    const double lo = l.full_range ? 0.0 : 16.0 * unit, span = l.full_range ? top : 219.0 * unit;
    return static_cast<uint16_t>(std::clamp<double>(static_cast<double>(round_half_up(lo + y * span / 4096.0)), 0, top));
}

uint16_t plain_planar_chroma_out(const YuvLayout &l, int sum, int count) {
    const double unit = static_cast<double>(1 << (l.depth - 8)), top = static_cast<double>((1 << l.depth) - 1);
    const double mid = static_cast<double>(1 << (l.depth - 1)), span = l.full_range ? top : 224.0 * unit;
    // The average keeps its fraction, so there is a single rounding. Rounding the magnitude makes
    // it symmetric: in 8-bit limited range an average of 64 is 3.5 steps and gives 132, and -64
    // gives 124, where halves up would give 125.
    const double offset = std::abs(sum) / static_cast<double>(count) * span / 4096.0;
    const double q = static_cast<double>(round_half_up(offset));
    // Full range needs the limit even for a nominal value: 2048 at 8 bits is 127.5 steps, rounded
    // to 128, and 128 + 128 is one past 255.
    return static_cast<uint16_t>(std::clamp(sum < 0 ? mid - q : mid + q, 0.0, top));
}

TEST(ConvertPlain, TheEditorsPixelsIntoPlanarYuvOfEveryDepth) {
    Random rnd{41};
    for (const PlanarCase &pc : kPlanar)
        for (bool full : {false, true})
            for (const Siting &st : kSitings)
            for (const FrameCase &c : kFrames) {
                if (c.w > 600) continue;
                const YuvLayout l = layout_of(pc, full, st);
                const int pitch = c.w + c.extra;
                std::vector<PIXEL_YC> in(static_cast<size_t>(pitch) * c.h);
                for (PIXEL_YC &px : in) px = rnd.pixel();
                const bool wide = l.depth > 8;
                const int bps = wide ? 2 : 1;
                const int cw = l.half_w ? (c.w + 1) / 2 : c.w, ch = l.half_h ? (c.h + 1) / 2 : c.h;
                std::vector<uint8_t> got[3], want[3];
                int strides[3];
                uint8_t *planes[3];
                for (int i = 0; i < 3; ++i) {
                    const int pw = i == 0 ? c.w : cw, ph = i == 0 ? c.h : ch;
                    strides[i] = (pw + c.extra) * bps;
                    // Both buffers start with the same fill, and want receives picture samples
                    // alone. A write to the row padding, or to the chroma planes of a grey layout,
                    // then shows as a difference.
                    got[i].assign(static_cast<size_t>(strides[i]) * ph, 0x5a);
                    want[i] = got[i];
                    planes[i] = got[i].data();
                }
                auto put = [&](std::vector<uint8_t> &plane, int stride, int x, int row, uint16_t v) {
                    const size_t at = static_cast<size_t>(row) * stride + static_cast<size_t>(x) * bps;
                    plane[at] = static_cast<uint8_t>(v);
                    if (wide) plane[at + 1] = static_cast<uint8_t>(v >> 8);
                };
                auto px = [&](int x, int row) { return in[static_cast<size_t>(row) * pitch + x]; };
                for (int row = 0; row < c.h; ++row)
                    for (int x = 0; x < c.w; ++x)
                        put(want[0], strides[0], x, row, plain_planar_luma_out(l, px(x, row).y));
                if (!l.grey)
                    for (int cy = 0; cy < ch; ++cy)
                        for (int i = 0; i < cw; ++i) {
                            // An odd width repeats its last column: at width 5, chroma column 2
                            // has x0 and x1 both 4. The pixel counts twice in the sum and in
                            // count, so the average stays right.
                            const int x0 = l.half_w ? 2 * i : i, x1 = l.half_w ? std::min(2 * i + 1, c.w - 1) : x0;
                            const int y0 = l.half_h ? 2 * cy : cy, y1 = l.half_h ? std::min(2 * cy + 1, c.h - 1) : y0;
                            int su = 0, sv = 0, count = 0;
                            // A cosited or unhalved axis reads one pixel, so count ends as 1, 2 or
                            // 4.
                            for (int dy = 0; dy < (l.half_h && !l.cosited_y ? 2 : 1); ++dy)
                                for (int dx = 0; dx < (l.half_w && !l.cosited_x ? 2 : 1); ++dx) {
                                    const PIXEL_YC p = px(dx == 0 ? x0 : x1, dy == 0 ? y0 : y1);
                                    su += p.cb;
                                    sv += p.cr;
                                    ++count;
                                }
                            put(want[1], strides[1], i, cy, plain_planar_chroma_out(l, su, count));
                            put(want[2], strides[2], i, cy, plain_planar_chroma_out(l, sv, count));
                        }
                const YcToYuv conv(l);
                const int band = c.band > 0 ? c.band : c.h;
                // Two bands can share a chroma row: with 3 rows a band, rows 2 and 3 both belong
                // to chroma row 1. The finished planes must still match the whole-frame average.
                for (int b = 0; b < c.h; b += band)
                    conv.convert(in.data(), pitch, c.w, c.h, planes, strides, b, b + band);
                const std::string what = std::to_string(pc.depth) + (pc.half_w ? " half-w" : "") +
                                         (pc.half_h ? " half-h" : "") + (pc.grey ? " grey" : "") +
                                         (full ? " full " : " limited ") + (st.x ? "x" : "-") +
                                         (st.y ? "y " : "- ") + std::to_string(c.w) + "x" +
                                         std::to_string(c.h);
                ASSERT_EQ(got[0], want[0]) << what;
                ASSERT_EQ(got[1], want[1]) << what;
                ASSERT_EQ(got[2], want[2]) << what;
            }
}

}  // namespace
}  // namespace velkaro
