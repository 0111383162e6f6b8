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

short plain_luma_in(int v, bool full) {
    const double yv = full ? v * 4096.0 / 255.0 : (v - 16) * 4096.0 / 219.0;
    return static_cast<short>(std::lround(std::clamp(yv, 0.0, 4096.0)));
}

// By 16 x the interpolated 8-bit value.
short plain_chroma_in(int s, bool full) {
    const double c8 = s / 16.0 - 128.0;
    const double cv = full ? c8 * 4096.0 / 255.0 : c8 * 4096.0 / 224.0;
    return static_cast<short>(std::lround(std::clamp(cv, -2048.0, 2048.0)));
}

uint8_t plain_luma_out(int y) {
    return static_cast<uint8_t>(std::lround(16.0 + std::clamp(y, 0, 4096) * 219.0 / 4096.0));
}

// By the sum of four clamped editor values.
uint8_t plain_chroma_out(int sum) {
    return static_cast<uint8_t>(std::lround(128.0 + sum / 4.0 * 224.0 / 4096.0));
}

int clamped_c(short c) { return std::clamp<int>(c, -2048, 2048); }

struct Picture420 {
    int w, h, y_stride, c_stride;
    std::vector<uint8_t> y, u, v;
    Picture420(int width, int height, int extra)
        : w(width), h(height), y_stride(width + extra), c_stride((width + 1) / 2 + extra),
          y(static_cast<size_t>(y_stride) * h), u(static_cast<size_t>(c_stride) * ((h + 1) / 2)), v(u.size()) {}
};

// Chroma sits between its luma pixels: weights 3 and 1 down, then across.
PIXEL_YC plain_420_pixel(const Picture420 &p, bool full, int x, int row) {
    const int cw = (p.w + 1) / 2, ch = (p.h + 1) / 2;
    const int cy = row / 2, other = std::clamp(row % 2 == 0 ? cy - 1 : cy + 1, 0, ch - 1);
    const int i = x / 2, j = std::clamp(x % 2 == 0 ? i - 1 : i + 1, 0, cw - 1);
    auto at = [&](const std::vector<uint8_t> &plane, int r, int c) {
        return static_cast<int>(plane[static_cast<size_t>(r) * p.c_stride + c]);
    };
    auto sum = [&](const std::vector<uint8_t> &plane) {
        return 3 * (3 * at(plane, cy, i) + at(plane, other, i)) + (3 * at(plane, cy, j) + at(plane, other, j));
    };
    return PIXEL_YC{plain_luma_in(p.y[static_cast<size_t>(row) * p.y_stride + x], full),
                    plain_chroma_in(sum(p.u), full), plain_chroma_in(sum(p.v), full)};
}

// --- random pictures ---------------------------------------------------------------

struct Random {
    uint32_t s;
    uint32_t next() { return s = s * 1664525u + 1013904223u; }
    uint8_t byte() { return static_cast<uint8_t>(next() >> 24); }
    // Mostly the editor's range and a little past it; now and then anything.
    short editor(int lo, int hi) {
        const uint32_t r = next();
        if ((r >> 28) == 0) return static_cast<short>(static_cast<int16_t>(r >> 8));
        return static_cast<short>(lo - 64 + static_cast<int>((r >> 8) % static_cast<uint32_t>(hi - lo + 129)));
    }
    PIXEL_YC pixel() { return PIXEL_YC{editor(0, 4096), editor(-2048, 2048), editor(-2048, 2048)}; }
};

bool same(const PIXEL_YC &a, const PIXEL_YC &b) { return a.y == b.y && a.cb == b.cb && a.cr == b.cr; }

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

TEST(ConvertPlain, Yuv420p8IntoTheEditorsPixels) {
    Random rnd{11};
    for (const FrameCase &c : kFrames)
        for (bool full : {false, true}) {
            Picture420 p(c.w, c.h, c.extra);
            for (auto *plane : {&p.y, &p.u, &p.v})
                for (uint8_t &b : *plane) b = rnd.byte();
            const int pitch = c.w + c.extra;
            std::vector<PIXEL_YC> out(static_cast<size_t>(pitch) * c.h, PIXEL_YC{kUntouched, kUntouched, kUntouched});
            const int band = c.band > 0 ? c.band : c.h;
            for (int b = 0; b < c.h; b += band)
                yuv420p8_to_yc(p.y.data(), p.y_stride, p.u.data(), p.v.data(), p.c_stride, full, c.w, c.h, out.data(),
                               pitch, b, b + band);
            for (int row = 0; row < c.h; ++row)
                for (int x = 0; x < pitch; ++x) {
                    const PIXEL_YC got = out[static_cast<size_t>(row) * pitch + x];
                    const PIXEL_YC want = x < c.w ? plain_420_pixel(p, full, x, row)
                                                  : PIXEL_YC{kUntouched, kUntouched, kUntouched};
                    ASSERT_TRUE(same(got, want)) << c.w << "x" << c.h << " full " << full << " at " << x << ","
                                                 << row << ": " << got.y << " " << got.cb << " " << got.cr
                                                 << " wanted " << want.y << " " << want.cb << " " << want.cr;
                }
        }
}

TEST(ConvertPlain, TheEditorsPixelsIntoYuv420p8) {
    Random rnd{23};
    for (const FrameCase &c : kFrames) {
        const int pitch = c.w + c.extra;
        std::vector<PIXEL_YC> in(static_cast<size_t>(pitch) * c.h);
        for (PIXEL_YC &px : in) px = rnd.pixel();
        Picture420 got(c.w, c.h, c.extra), want(c.w, c.h, c.extra);
        for (auto *plane : {&got.y, &got.u, &got.v, &want.y, &want.u, &want.v})
            std::fill(plane->begin(), plane->end(), uint8_t{77});
        const int band = c.band > 0 ? c.band : c.h;
        for (int b = 0; b < c.h; b += band)
            yc_to_yuv420p8(in.data(), pitch, c.w, c.h, got.y.data(), got.y_stride, got.u.data(), got.v.data(),
                           got.c_stride, b, b + band);
        auto px = [&](int x, int row) { return in[static_cast<size_t>(row) * pitch + x]; };
        for (int row = 0; row < c.h; ++row)
            for (int x = 0; x < c.w; ++x)
                want.y[static_cast<size_t>(row) * want.y_stride + x] = plain_luma_out(px(x, row).y);
        for (int cy = 0; cy < (c.h + 1) / 2; ++cy)
            for (int i = 0; i < (c.w + 1) / 2; ++i) {
                const int r0 = 2 * cy, r1 = std::min(2 * cy + 1, c.h - 1);
                const int x0 = 2 * i, x1 = std::min(2 * i + 1, c.w - 1);
                const size_t at = static_cast<size_t>(cy) * want.c_stride + i;
                want.u[at] = plain_chroma_out(clamped_c(px(x0, r0).cb) + clamped_c(px(x1, r0).cb) +
                                              clamped_c(px(x0, r1).cb) + clamped_c(px(x1, r1).cb));
                want.v[at] = plain_chroma_out(clamped_c(px(x0, r0).cr) + clamped_c(px(x1, r0).cr) +
                                              clamped_c(px(x0, r1).cr) + clamped_c(px(x1, r1).cr));
            }
        ASSERT_EQ(got.y, want.y) << c.w << "x" << c.h;
        ASSERT_EQ(got.u, want.u) << c.w << "x" << c.h;
        ASSERT_EQ(got.v, want.v) << c.w << "x" << c.h;
    }
}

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

// Every 8-bit level and every chroma sum, through flat pictures: each value
// the rules can meet, not only those a random picture happens to hold.
TEST(ConvertPlain, EveryEightBitLevelAndEveryChromaSum) {
    for (bool full : {false, true})
        for (int level = 0; level < 256; ++level) {
            Picture420 p(10, 2, 0);
            std::fill(p.y.begin(), p.y.end(), static_cast<uint8_t>(level));
            std::fill(p.u.begin(), p.u.end(), static_cast<uint8_t>(level));
            std::fill(p.v.begin(), p.v.end(), static_cast<uint8_t>(255 - level));
            // Neighbouring samples apart: sums between the levels.
            p.u[1] = static_cast<uint8_t>(level / 2);
            p.v[1] = static_cast<uint8_t>(255 - level / 3);
            PIXEL_YC out[20];
            yuv420p8_to_yc(p.y.data(), p.y_stride, p.u.data(), p.v.data(), p.c_stride, full, 10, 2, out, 10, 0, 2);
            for (int x = 0; x < 20; ++x)
                ASSERT_TRUE(same(out[x], plain_420_pixel(p, full, x % 10, x / 10))) << level << " at " << x;
        }
    for (int sum = -8192; sum <= 8192; ++sum) {
        // Four pixels whose clamped chroma adds up to `sum`.
        PIXEL_YC in[4];
        for (int k = 0; k < 4; ++k) {
            // floor((sum + k) / 4): the four add up to sum.
            const int a = sum + k, part = a >= 0 ? a / 4 : -((3 - a) / 4);
            in[k] = PIXEL_YC{static_cast<short>(sum / 2), static_cast<short>(part), static_cast<short>(-part)};
        }
        uint8_t y[4], u, v;
        yc_to_yuv420p8(in, 2, 2, 2, y, 2, &u, &v, 1, 0, 2);
        int su = 0;
        for (const PIXEL_YC &px : in) su += px.cb;
        ASSERT_EQ(su, sum);
        ASSERT_EQ(u, plain_chroma_out(sum)) << sum;
        ASSERT_EQ(v, plain_chroma_out(-sum)) << sum;
        ASSERT_EQ(y[0], plain_luma_out(sum / 2)) << sum;
    }
}

// Every sum the interpolation of 4:2:0 chroma can make (9 a + 3 b + 3 c + d
// of four samples, 0..4080), each in a pixel of its own: the odd pixels of
// the second row lean on two columns of two chroma rows.
TEST(ConvertPlain, EveryInterpolatedChromaSum) {
    constexpr int kSums = 4081;
    for (bool full : {false, true}) {
        Picture420 p(4 * kSums, 3, 0);
        for (int s = 0; s < kSums; ++s) {
            const int a = std::min(255, s / 9), b = std::min(255, (s - 9 * a) / 3);
            const int c = std::min(255, (s - 9 * a - 3 * b) / 3), d = s - 9 * a - 3 * b - 3 * c;
            ASSERT_LE(d, 255);
            const size_t i = 2 * static_cast<size_t>(s);
            p.u[i] = static_cast<uint8_t>(a);
            p.u[p.c_stride + i] = static_cast<uint8_t>(b);
            p.u[i + 1] = static_cast<uint8_t>(c);
            p.u[p.c_stride + i + 1] = static_cast<uint8_t>(d);
            p.v[i] = static_cast<uint8_t>(255 - a);
            p.v[p.c_stride + i] = static_cast<uint8_t>(255 - b);
            p.v[i + 1] = static_cast<uint8_t>(255 - c);
            p.v[p.c_stride + i + 1] = static_cast<uint8_t>(255 - d);
        }
        std::vector<PIXEL_YC> out(static_cast<size_t>(p.w) * p.h);
        yuv420p8_to_yc(p.y.data(), p.y_stride, p.u.data(), p.v.data(), p.c_stride, full, p.w, p.h, out.data(), p.w,
                       0, p.h);
        for (int s = 0; s < kSums; ++s) {
            const int x = 4 * s + 1;
            const PIXEL_YC got = out[static_cast<size_t>(p.w) + x];
            ASSERT_EQ(got.cb, plain_chroma_in(s, full)) << s << " full " << full;
            ASSERT_EQ(got.cr, plain_chroma_in(4080 - s, full)) << s << " full " << full;
        }
    }
}

// Planar YUV of any depth into the editor's scale, one pixel at a time:
// samples less their offset, times 4096 over their span, rounded, clamped.
PIXEL_YC plain_planar_pixel(const YuvLayout &l, const uint8_t *const planes[3], const int strides[3], int w, int h,
                            int x, int row) {
    const bool wide = l.depth > 8;
    auto sample = [&](int plane, int r, int c) -> int64_t {
        const uint8_t *p = planes[plane] + static_cast<ptrdiff_t>(r) * strides[plane];
        return wide ? reinterpret_cast<const uint16_t *>(p)[c] : p[c];
    };
    const double unit = static_cast<double>(1 << (l.depth - 8)), top = static_cast<double>((1 << l.depth) - 1);
    const int weight = (l.half_w ? 4 : 1) * (l.half_h ? 4 : 1);
    auto ratio = [](double v, double d) { return static_cast<int64_t>(std::llround(v * 4294967296.0 / d)); };
    const int64_t y_off = l.full_range ? 0 : 16 << (l.depth - 8);
    const int64_t y_mul = l.full_range ? ratio(4096.0, top) : ratio(4096.0, 219.0 * unit);
    const int64_t c_mul = l.full_range ? ratio(4096.0, top * weight) : ratio(4096.0, 224.0 * unit * weight);
    const int64_t c_off = static_cast<int64_t>(weight) << (l.depth - 1);
    auto scale = [](int64_t v, int64_t off, int64_t mul, int lo, int hi) {
        const int64_t e = ((v - off) * mul + (int64_t{1} << 31)) >> 32;
        return static_cast<short>(std::clamp<int64_t>(e, lo, hi));
    };
    PIXEL_YC px{scale(sample(0, row, x), y_off, y_mul, 0, 4096), 0, 0};
    if (l.grey) return px;
    const int cw = l.half_w ? (w + 1) / 2 : w, ch = l.half_h ? (h + 1) / 2 : h;
    auto chroma = [&](int plane) {
        // Rows and columns with their weights.
        int rows[2] = {row, row}, rw[2] = {1, 0};
        if (l.half_h) {
            rows[0] = row / 2;
            rows[1] = std::clamp(row % 2 == 0 ? row / 2 - 1 : row / 2 + 1, 0, ch - 1);
            rw[0] = 3;
            rw[1] = 1;
        }
        int cols[2] = {x, x}, cwt[2] = {1, 0};
        if (l.half_w) {
            cols[0] = x / 2;
            cols[1] = std::clamp(x % 2 == 0 ? x / 2 - 1 : x / 2 + 1, 0, cw - 1);
            cwt[0] = 3;
            cwt[1] = 1;
        }
        int64_t sum = 0;
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c) sum += rw[r] * cwt[c] * sample(plane, rows[r], cols[c]);
        return scale(sum, c_off, c_mul, -2048, 2048);
    };
    px.cb = chroma(1);
    px.cr = chroma(2);
    return px;
}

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

YuvLayout layout_of(const PlanarCase &pc, bool full_range) {
    YuvLayout l;
    l.depth = pc.depth;
    l.half_w = pc.half_w;
    l.half_h = pc.half_h;
    l.grey = pc.grey;
    l.full_range = full_range;
    return l;
}

struct PlanarPicture {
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
            for (const FrameCase &c : kFrames) {
                if (c.w > 600) continue;
                const YuvLayout l = layout_of(pc, full);
                const PlanarPicture p(l, c.w, c.h, c.extra, rnd);
                const int pitch = c.w + c.extra;
                std::vector<PIXEL_YC> out(static_cast<size_t>(pitch) * c.h,
                                          PIXEL_YC{kUntouched, kUntouched, kUntouched});
                const YuvToYc conv(l);
                const int band = c.band > 0 ? c.band : c.h;
                for (int b = 0; b < c.h; b += band)
                    conv.convert(p.planes, p.strides, c.w, c.h, out.data(), pitch, b, b + band);
                for (int row = 0; row < c.h; ++row)
                    for (int x = 0; x < pitch; ++x) {
                        const PIXEL_YC got = out[static_cast<size_t>(row) * pitch + x];
                        const PIXEL_YC want = x < c.w ? plain_planar_pixel(l, p.planes, p.strides, c.w, c.h, x, row)
                                                      : PIXEL_YC{kUntouched, kUntouched, kUntouched};
                        ASSERT_TRUE(same(got, want))
                            << pc.depth << (pc.half_w ? " half-w" : "") << (pc.half_h ? " half-h" : "")
                            << (pc.grey ? " grey" : "") << " full " << full << " " << c.w << "x" << c.h << " at "
                            << x << "," << row << ": " << got.y << " " << got.cb << " " << got.cr << " wanted "
                            << want.y << " " << want.cb << " " << want.cr;
                    }
            }
}

// The editor's scale into planar YUV, one sample at a time: clamped to the
// editor's range, halved chroma the average of its pixels.
uint16_t plain_planar_luma_out(const YuvLayout &l, int y) {
    const double unit = static_cast<double>(1 << (l.depth - 8)), top = static_cast<double>((1 << l.depth) - 1);
    const double lo = l.full_range ? 0.0 : 16.0 * unit, span = l.full_range ? top : 219.0 * unit;
    return static_cast<uint16_t>(std::lround(lo + std::clamp(y, 0, 4096) * span / 4096.0));
}

uint16_t plain_planar_chroma_out(const YuvLayout &l, int sum, int count) {
    const double unit = static_cast<double>(1 << (l.depth - 8)), top = static_cast<double>((1 << l.depth) - 1);
    const double mid = static_cast<double>(1 << (l.depth - 1)), span = l.full_range ? top : 224.0 * unit;
    const double offset = static_cast<double>(sum) / count * span / 4096.0;
    const double v = l.full_range ? mid + static_cast<double>(std::lround(offset)) : mid + offset;
    return static_cast<uint16_t>(std::lround(std::clamp(v, 0.0, top)));
}

TEST(ConvertPlain, TheEditorsPixelsIntoPlanarYuvOfEveryDepth) {
    Random rnd{41};
    for (const PlanarCase &pc : kPlanar)
        for (bool full : {false, true})
            for (const FrameCase &c : kFrames) {
                if (c.w > 600) continue;
                const YuvLayout l = layout_of(pc, full);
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
                            const int x0 = l.half_w ? 2 * i : i, x1 = l.half_w ? std::min(2 * i + 1, c.w - 1) : x0;
                            const int y0 = l.half_h ? 2 * cy : cy, y1 = l.half_h ? std::min(2 * cy + 1, c.h - 1) : y0;
                            int su = 0, sv = 0, count = 0;
                            for (int dy = 0; dy < (l.half_h ? 2 : 1); ++dy)
                                for (int dx = 0; dx < (l.half_w ? 2 : 1); ++dx) {
                                    const PIXEL_YC p = px(dx == 0 ? x0 : x1, dy == 0 ? y0 : y1);
                                    su += clamped_c(p.cb);
                                    sv += clamped_c(p.cr);
                                    ++count;
                                }
                            put(want[1], strides[1], i, cy, plain_planar_chroma_out(l, su, count));
                            put(want[2], strides[2], i, cy, plain_planar_chroma_out(l, sv, count));
                        }
                const YcToYuv conv(l);
                const int band = c.band > 0 ? c.band : c.h;
                for (int b = 0; b < c.h; b += band)
                    conv.convert(in.data(), pitch, c.w, c.h, planes, strides, b, b + band);
                const std::string what = std::to_string(pc.depth) + (pc.half_w ? " half-w" : "") +
                                         (pc.half_h ? " half-h" : "") + (pc.grey ? " grey" : "") +
                                         (full ? " full " : " limited ") + std::to_string(c.w) + "x" +
                                         std::to_string(c.h);
                ASSERT_EQ(got[0], want[0]) << what;
                ASSERT_EQ(got[1], want[1]) << what;
                ASSERT_EQ(got[2], want[2]) << what;
            }
}

}  // namespace
}  // namespace velkaro
