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
#include "tests/pixels/plain_convert.h"

namespace velkaro {
namespace {

using plain::Plain;

// --- random pictures ---------------------------------------------------------------

struct Random {
    // The whole state of the generator: a test that starts from a fixed seed draws the same
    // pictures on each run, so a failure comes back with the same pixel and values.
    uint32_t s;
    // A linear congruential step modulo 2^32, by unsigned wrap-around. Its low bits repeat quickly
    // (the lowest just alternates), so the callers that want a spread of values shift them away
    // first.
    uint32_t next() { return s = s * 1664525u + 1013904223u; }
    uint8_t byte() { return static_cast<uint8_t>(next() >> 24); }
    // Mostly the editor's range and a little past it; now and then anything.
    short editor(int lo, int hi) {
        // When the top four bits are zero, one draw in 16 on average, the value is a full 16-bit
        // word. Otherwise it lies from lo - 64 to hi + 64: for luma, % 4225 gives 0..4224, which
        // becomes -64..4160.
        const uint32_t r = next();
        if ((r >> 28) == 0) return static_cast<short>(static_cast<int16_t>(r >> 8));
        return static_cast<short>(lo - 64 + static_cast<int>((r >> 8) % static_cast<uint32_t>(hi - lo + 129)));
    }
    // Braced initialisation runs left to right, so y, cb and cr take their draws in a fixed order;
    // as plain function arguments the order would be the compiler's choice.
    PIXEL_YC pixel() { return PIXEL_YC{editor(0, 4096), editor(-2048, 2048), editor(-2048, 2048)}; }
};

bool same(const PIXEL_YC &a, const PIXEL_YC &b) { return a.y == b.y && a.cb == b.cb && a.cr == b.cr; }

// Fills output pixels before a conversion. Those outside the picture must still hold it
// afterwards, which shows a write past either end of a row; it lies far beyond 4096, so converted
// samples do not pass for it.
constexpr short kUntouched = 12345;

// Rows lie w + extra pixels apart. {9, 9, 3, 4} is a 9 x 9 picture with rows 12 apart, converted
// in bands that start at rows 0, 4 and 8.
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
            // The cells before the offset get random words too, so a converter that started at the
            // wrong sample would give a different picture and not a lucky match.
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
                // The expected value comes from the one-pixel function of convert.h itself, so
                // this test proves that row and pixel forms agree, not that the rule is right.
                const PIXEL_YC want = inside ? yuv16_to_yc(y[static_cast<size_t>(x)], u[static_cast<size_t>(x)],
                                                           v[static_cast<size_t>(x)])
                                             : PIXEL_YC{kUntouched, kUntouched, kUntouched};
                ASSERT_TRUE(same(out[static_cast<size_t>(x)], want)) << w << " at " << x;
            }

            std::vector<PIXEL_YC> in(static_cast<size_t>(w + offset));
            for (PIXEL_YC &px : in) px = rnd.pixel();
            // 7 plays the part of kUntouched here. The planes are longer than the input by
            // c.extra, so the check below must test for the inside before it reads in[x].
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

struct Siting {
    bool x, y;
};

// All four sitings also run for layouts without halved chroma, where the plain form does not look
// at them, so there the siting must change nothing.
const Siting kSitings[] = {{true, false}, {false, false}, {true, true}, {false, true}};

struct PlanarCase {
    int depth;
    bool half_w, half_h, grey;
};

// half_w with half_h is 4:2:0, half_w alone 4:2:2, neither 4:4:4. The grey layouts still get
// chroma planes full of random samples, and the expected cb and cr are 0 whatever those hold.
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

// Owns the samples, while planes points into bytes: the picture has to outlive its use by a
// converter, and a copy's planes would still point into the original.
struct PlanarPicture {
    std::vector<uint8_t> bytes[3];
    int strides[3];
    const uint8_t *planes[3];
    PlanarPicture(const YuvLayout &l, int w, int h, int extra, Random &rnd) {
        const int bps = l.depth > 8 ? 2 : 1;
        // Halved sizes round up, so an odd last column or row keeps a chroma sample of its own: 7
        // pixels across have 4 samples.
        const int cw = l.half_w ? (w + 1) / 2 : w, ch = l.half_h ? (h + 1) / 2 : h;
        for (int i = 0; i < 3; ++i) {
            const int pw = i == 0 ? w : cw, ph = i == 0 ? h : ch;
            // Strides are in bytes and extra counts samples. For {9, 9, 3, 4} at 10 bits with
            // halved width, luma rows are (9 + 3) * 2 = 24 bytes apart and chroma rows (5 + 3) * 2
            // = 16.
            strides[i] = (pw + extra) * bps;
            bytes[i].resize(static_cast<size_t>(strides[i]) * ph);
            // Samples of the depth, now and then any 16-bit word.
            for (size_t k = 0; k + bps <= bytes[i].size(); k += bps) {
                const uint32_t r = rnd.next();
                uint32_t v = (r >> 8) & ((1u << l.depth) - 1);
                // The low five bits of the generator run through a cycle of 32, so each 32nd
                // two-byte sample may exceed its depth, such as 5000 in a 10-bit plane. The plain
                // form reads that as 1023, and the converter must too.
                if (bps == 2 && (r & 31) == 0) v = r >> 16;
                // Low byte first, which is how the uint16_t reads of the plain form see it on a
                // little-endian machine.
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
                // Leaves out the widths 1030 and 1923, as each frame here runs 13 layouts x 2
                // ranges x 4 sitings. Widths 511, 512 and 513 stay in.
                if (c.w > 600) continue;
                const YuvLayout l = layout_of(pc, full, st);
                const PlanarPicture p(l, c.w, c.h, c.extra, rnd);
                // Plain keeps a reference to l and the bare pointers of p, so both must stay alive
                // and unchanged while pixels are asked of it.
                const Plain plain{l, p.planes, p.strides, c.w, c.h};
                const int pitch = c.w + c.extra;
                std::vector<PIXEL_YC> out(static_cast<size_t>(pitch) * c.h,
                                          PIXEL_YC{kUntouched, kUntouched, kUntouched});
                const YuvToYc conv(l);
                // Height 9 in bands of 4 gives the calls 0-4, 4-8 and 8-12: the last end passes
                // the height, and the converter has to stop at the picture's last row itself.
                const int band = c.band > 0 ? c.band : c.h;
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
                // The padding beyond the width is random as well. At an odd width the last chroma
                // sample repeats the last column, so a converter that read one pixel further would
                // give another average.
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
                    // Both sides start from the same filler and are compared as whole buffers,
                    // padding included, so a byte written beyond a row's width fails the
                    // comparison.
                    got[i].assign(static_cast<size_t>(strides[i]) * ph, 0x5a);
                    want[i] = got[i];
                    planes[i] = got[i].data();
                }
                // Writes one expected sample; x counts samples and stride bytes, so x is scaled by
                // bps and the row is not.
                auto put = [&](std::vector<uint8_t> &plane, int stride, int x, int row, uint16_t v) {
                    const size_t at = static_cast<size_t>(row) * stride + static_cast<size_t>(x) * bps;
                    plane[at] = static_cast<uint8_t>(v);
                    if (wide) plane[at + 1] = static_cast<uint8_t>(v >> 8);
                };
                auto px = [&](int x, int row) { return in[static_cast<size_t>(row) * pitch + x]; };
                for (int row = 0; row < c.h; ++row)
                    for (int x = 0; x < c.w; ++x)
                        put(want[0], strides[0], x, row, plain::luma_out(l, px(x, row).y));
                // A grey layout writes no expected chroma, so its two chroma planes must come back
                // with the 0x5a filler untouched.
                if (!l.grey)
                    for (int cy = 0; cy < ch; ++cy)
                        for (int i = 0; i < cw; ++i) {
                            put(want[1], strides[1], i, cy, plain::chroma_out_at(l, in.data(), pitch, c.w, c.h, 1, i, cy));
                            put(want[2], strides[2], i, cy, plain::chroma_out_at(l, in.data(), pitch, c.w, c.h, 2, i, cy));
                        }
                const YcToYuv conv(l);
                const int band = c.band > 0 ? c.band : c.h;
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
