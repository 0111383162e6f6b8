// The host side's pixel conversions, each way, and the row forms against the
// one-pixel forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "pixels/convert.h"

namespace velkaro {
namespace {

// Sends all 4097 luma values out and back, with cb rising while cr falls. The opposite signs make
// swapped chroma channels show everywhere but at v = 2048, where both are 0.
TEST(Convert, EveryEditorValueSurvivesSixteenBits) {
    for (int v = 0; v <= 4096; ++v) {
        uint16_t y, u, w;
        yc_to_yuv16(PIXEL_YC{static_cast<short>(v), static_cast<short>(v - 2048), static_cast<short>(2048 - v)}, &y,
                    &u, &w);
        const PIXEL_YC back = yuv16_to_yc(y, u, w);
        ASSERT_EQ(back.y, v);
        ASSERT_EQ(back.cb, v - 2048);
        ASSERT_EQ(back.cr, 2048 - v);
    }
}

TEST(Convert, SixteenBitsComeBackWithinHalfAnEditorStep) {
    // 65535 / 4096: one editor step is 16 sixteen-bit steps.
    for (int v = 0; v < 65536; v += 7) {
        const PIXEL_YC yc = yuv16_to_yc(static_cast<uint16_t>(v), static_cast<uint16_t>(v), static_cast<uint16_t>(v));
        uint16_t y, u, w;
        yc_to_yuv16(yc, &y, &u, &w);
        ASSERT_LE(std::abs(y - v), 8) << v;
        ASSERT_LE(std::abs(u - v), 8) << v;
        ASSERT_EQ(u, w);
    }
}

struct Anchor {
    uint16_t y, u, v;
    PIXEL_YC yc;
};

TEST(Convert, SixteenBitAnchors) {
    // Chroma is centred on 32768. 49152 lies 16384 above it, which at about 16 to an editor step
    // is 1024; 16384 lies as far below and gives -1024.
    const Anchor anchors[] = {
        {0, 32768, 32768, {0, 0, 0}},             // black
        {65535, 32768, 32768, {4096, 0, 0}},      // white
        {0, 0, 65535, {0, -2048, 2048}},          // the ends of chroma
        {32768, 49152, 16384, {2048, 1024, -1024}},
    };
    for (const Anchor &a : anchors) {
        const PIXEL_YC yc = yuv16_to_yc(a.y, a.u, a.v);
        EXPECT_EQ(yc.y, a.yc.y);
        EXPECT_EQ(yc.cb, a.yc.cb);
        EXPECT_EQ(yc.cr, a.yc.cr);
    }
}

TEST(Convert, ValuesOutsideTheEditorRangeAreClampedOnTheWayOut) {
    // The results for the ends of the range are taken first, and each value outside must then give
    // the same ones. unused receives both chroma results of the second call, which nothing reads.
    uint16_t top_y, top_c, low_c, zero_y, unused;
    yc_to_yuv16(PIXEL_YC{4096, 2048, -2048}, &top_y, &top_c, &low_c);
    yc_to_yuv16(PIXEL_YC{0, 0, 0}, &zero_y, &unused, &unused);
    EXPECT_EQ(top_y, 65535);
    EXPECT_EQ(top_c, 65535);
    // -2048 x 65535 / 4096 is -32767.5, which from the middle of 32768 leaves 0.5. That is midway
    // between 0 and 1, so either rounding is accepted.
    EXPECT_LE(low_c, 1);
    const PIXEL_YC cases[] = {{5000, 3000, -3000}, {-20, -32768, 32767}};
    for (const PIXEL_YC &c : cases) {
        uint16_t y, u, v;
        yc_to_yuv16(c, &y, &u, &v);
        EXPECT_EQ(y, c.y > 0 ? top_y : zero_y);
        EXPECT_EQ(u, c.cb > 0 ? top_c : low_c);
        EXPECT_EQ(v, c.cr > 0 ? top_c : low_c);
    }
}

TEST(Convert, RowsMatchTheOnePixelForms) {
    std::vector<uint16_t> y, u, v;
    std::vector<PIXEL_YC> yc;
    // y takes each 16-bit code once and u the same codes backwards. v is a shuffle of them: 7 is
    // odd, so i * 7 modulo 65536 does not repeat within the loop.
    for (int i = 0; i < 65536; ++i) {
        y.push_back(static_cast<uint16_t>(i));
        u.push_back(static_cast<uint16_t>(65535 - i));
        v.push_back(static_cast<uint16_t>((i * 7) & 0xffff));
        // Every editor value and beyond, both signs.
        yc.push_back(PIXEL_YC{static_cast<short>(i / 8 - 3000), static_cast<short>(i / 8 - 4096),
                              static_cast<short>(4096 - i / 8)});
    }
    const int n = static_cast<int>(y.size());
    std::vector<PIXEL_YC> out(y.size());
    yuv16_row_to_yc(y.data(), u.data(), v.data(), out.data(), n);
    std::vector<uint16_t> y2(y.size()), u2(y.size()), v2(y.size());
    yc_row_to_yuv16(yc.data(), y2.data(), u2.data(), v2.data(), n);
    for (int i = 0; i < n; ++i) {
        const PIXEL_YC one = yuv16_to_yc(y[i], u[i], v[i]);
        ASSERT_EQ(out[i].y, one.y);
        ASSERT_EQ(out[i].cb, one.cb);
        ASSERT_EQ(out[i].cr, one.cr);
        uint16_t a, b, c;
        yc_to_yuv16(yc[i], &a, &b, &c);
        ASSERT_EQ(y2[i], a);
        ASSERT_EQ(u2[i], b);
        ASSERT_EQ(v2[i], c);
    }
}

TEST(Convert, RgbRowsAreTheEditorsConversion) {
    // Steps of 15 reach both 0 and 255, which is 17 x 15, giving 18 levels a channel and 5832
    // pixels.
    std::vector<uint8_t> rgb;
    for (int r = 0; r < 256; r += 15)
        for (int g = 0; g < 256; g += 15)
            for (int b = 0; b < 256; b += 15) {
                rgb.push_back(static_cast<uint8_t>(r));
                rgb.push_back(static_cast<uint8_t>(g));
                rgb.push_back(static_cast<uint8_t>(b));
            }
    const int n = static_cast<int>(rgb.size() / 3);
    std::vector<PIXEL_YC> yc(static_cast<size_t>(n));
    rgb24_row_to_yc(rgb.data(), yc.data(), n);
    std::vector<uint8_t> back(rgb.size());
    yc_row_to_rgb24(yc.data(), back.data(), n);
    for (int i = 0; i < n; ++i) {
        PIXEL p;
        p.r = rgb[3 * i];
        p.g = rgb[3 * i + 1];
        p.b = rgb[3 * i + 2];
        const PIXEL_YC one = rgb_to_yc(p);
        ASSERT_EQ(yc[i].y, one.y);
        ASSERT_EQ(yc[i].cb, one.cb);
        ASSERT_EQ(yc[i].cr, one.cr);
        // RGB to the editor's scale and back is exact: 4096 steps for 255.
        ASSERT_EQ(back[3 * i], p.r);
        ASSERT_EQ(back[3 * i + 1], p.g);
        ASSERT_EQ(back[3 * i + 2], p.b);
    }
    // The editor's blue, its default background.
    const uint8_t blue[3] = {0, 0, 255};
    PIXEL_YC b;
    rgb24_row_to_yc(blue, &b, 1);
    // Blue's weight in BT.601 luma is 0.114, and 0.114 x 4096 is 466.9. Its cb is the positive end
    // of chroma, and its cr is about -0.0813 x 4096.
    EXPECT_EQ(b.y, 467);
    EXPECT_EQ(b.cb, 2048);
    EXPECT_EQ(b.cr, -333);
}

}  // namespace
}  // namespace velkaro

namespace velkaro {
namespace {

struct MatrixCase {
    YcMatrix m;
    const char *name;
    PIXEL_YC blue;  // the editor's blue background in this matrix
};

// Each matrix takes RGB to the editor's scale and back unchanged, and its
// pure colours to the YCbCr of that matrix's definition.
TEST(ConvertMatrix, RgbComesBackThroughEveryMatrix) {
    // Luma here is the matrix's blue weight times 4096: 0.114, 0.0722 and 0.0593 give 467, 296 and
    // 243. Pure blue has a cb of 2048 in each, so luma and cr are what tell the matrices apart.
    const MatrixCase cases[] = {
        {YcMatrix::Bt601, "BT.601", {467, 2048, -333}},
        {YcMatrix::Bt709, "BT.709", {296, 2048, -188}},
        {YcMatrix::Bt2020, "BT.2020", {243, 2048, -165}},
    };
    for (const MatrixCase &c : cases) {
        SCOPED_TRACE(c.name);
        for (int r = 0; r < 256; r += 5)
            for (int g = 0; g < 256; g += 5)
                for (int b = 0; b < 256; b += 5) {
                    PIXEL p;
                    p.r = static_cast<unsigned char>(r);
                    p.g = static_cast<unsigned char>(g);
                    p.b = static_cast<unsigned char>(b);
                    // Both directions must name the same matrix, since a PIXEL_YC does not record
                    // which one made it.
                    const PIXEL back = yc_to_rgb(rgb_to_yc(p, c.m), c.m);
                    ASSERT_EQ(back.r, p.r);
                    ASSERT_EQ(back.g, p.g);
                    ASSERT_EQ(back.b, p.b);
                }
        PIXEL blue;
        blue.r = 0;
        blue.g = 0;
        blue.b = 255;
        const PIXEL_YC yc = rgb_to_yc(blue, c.m);
        EXPECT_EQ(yc.y, c.blue.y);
        EXPECT_EQ(yc.cb, c.blue.cb);
        EXPECT_EQ(yc.cr, c.blue.cr);
        // Grey is grey in every matrix.
        PIXEL grey;
        grey.r = grey.g = grey.b = 128;
        EXPECT_EQ(rgb_to_yc(grey, c.m).cb, 0);
        EXPECT_EQ(rgb_to_yc(grey, c.m).cr, 0);
    }
    // The editor's own matrix is the one-argument form, pixel for pixel.
    for (int v = 0; v < 256 * 256 * 256; v += 997) {
        // v packs red, green and blue into 24 bits, and each cast keeps the low 8 of its shift.
        // The step of 997 moves the channels together; a step of 256 would leave blue at 0
        // throughout.
        PIXEL p;
        p.r = static_cast<unsigned char>(v >> 16);
        p.g = static_cast<unsigned char>(v >> 8);
        p.b = static_cast<unsigned char>(v);
        const PIXEL_YC a = rgb_to_yc(p), b = rgb_to_yc(p, YcMatrix::Bt601);
        ASSERT_EQ(a.y, b.y);
        ASSERT_EQ(a.cb, b.cb);
        ASSERT_EQ(a.cr, b.cr);
    }
}

struct LayoutCase {
    int depth;
    bool half_w, half_h, full;
};

// Four depths, both halvings and both ranges make 32 layouts. Siting and grey are not varied here
// and stay at YuvLayout's defaults.
std::vector<LayoutCase> every_layout() {
    std::vector<LayoutCase> out;
    for (int depth : {8, 9, 10, 12})
        for (bool hw : {false, true})
            for (bool hh : {false, true})
                for (bool full : {false, true}) out.push_back({depth, hw, hh, full});
    return out;
}

struct Picture {
    // Members are initialised in the order they are declared, so the sizes must stay ahead of the
    // vectors built from them, and u ahead of v. Chroma sizes round up: 5 by 3 halved both ways is
    // 3 by 2.
    int w, h, cw, ch;
    std::vector<uint16_t> y, u, v;  // samples, 16 bits each
    std::vector<uint8_t> y8, u8, v8;
    Picture(int width, int height, const LayoutCase &c)
        : w(width), h(height), cw(c.half_w ? (w + 1) / 2 : w), ch(c.half_h ? (h + 1) / 2 : h),
          y(static_cast<size_t>(w) * h), u(static_cast<size_t>(cw) * ch), v(u.size()) {}
    // Planes as the converters take them.
    void planes(const LayoutCase &c, const uint8_t *p[3], int strides[3]) {
        // Strides are in bytes, so two-byte samples double them. The pointers lead into this
        // object's own vectors and hold while those live unresized.
        if (c.depth > 8) {
            p[0] = reinterpret_cast<const uint8_t *>(y.data());
            p[1] = reinterpret_cast<const uint8_t *>(u.data());
            p[2] = reinterpret_cast<const uint8_t *>(v.data());
            strides[0] = 2 * w;
            strides[1] = strides[2] = 2 * cw;
            return;
        }
        // The 8-bit planes are copies made by this call, so samples changed later are not seen
        // until planes runs again. Samples above 255 would lose their high bits here.
        y8.assign(y.begin(), y.end());
        u8.assign(u.begin(), u.end());
        v8.assign(v.begin(), v.end());
        p[0] = y8.data();
        p[1] = u8.data();
        p[2] = v8.data();
        strides[0] = w;
        strides[1] = strides[2] = cw;
    }
};

YuvLayout layout_of(const LayoutCase &c) {
    YuvLayout l;
    l.depth = c.depth;
    l.half_w = c.half_w;
    l.half_h = c.half_h;
    l.full_range = c.full;
    return l;
}

// Flat pictures of every level of luma and chroma come back sample for
// sample through the editor's scale: up to 12 bits a level is more than one
// of the editor's steps.
TEST(ConvertPlanar, FlatPicturesOfEveryLevelComeBack) {
    for (const LayoutCase &c : every_layout()) {
        SCOPED_TRACE(std::to_string(c.depth) + (c.half_w ? " half-w" : "") + (c.half_h ? " half-h" : "") +
                     (c.full ? " full" : " limited"));
        const YuvToYc in(layout_of(c));
        const YcToYuv out(layout_of(c));
        const int top = (1 << c.depth) - 1;
        // Every level of the depth, those beyond the nominal range included.
        for (int level = 0; level <= top; level += c.depth > 10 ? 3 : 1) {
            // An odd size, so with halved chroma the last column and row of samples have a single
            // pixel each way. The step of 3 at 12 bits still reaches the top level, as 4095 is 3 x
            // 1365.
            Picture p(5, 3, c);
            std::fill(p.y.begin(), p.y.end(), static_cast<uint16_t>(level));
            std::fill(p.u.begin(), p.u.end(), static_cast<uint16_t>(level));
            // v runs against u, so swapped chroma planes show at each level: top is odd, and level
            // never equals top - level.
            std::fill(p.v.begin(), p.v.end(), static_cast<uint16_t>(top - level));
            const uint8_t *planes[3];
            int strides[3];
            p.planes(c, planes, strides);
            std::vector<PIXEL_YC> yc(15);
            in.convert(planes, strides, 5, 3, yc.data(), 5, 0, 3);
            // Used just for the size of its chroma planes; the converted samples go into the
            // vectors below.
            Picture back(5, 3, c);
            std::vector<uint16_t> y16(15), u16(back.u.size()), v16(back.u.size());
            std::vector<uint8_t> y8(15), u8(back.u.size()), v8(back.u.size());
            const bool wide = c.depth > 8;
            uint8_t *outp[3] = {wide ? reinterpret_cast<uint8_t *>(y16.data()) : y8.data(),
                                wide ? reinterpret_cast<uint8_t *>(u16.data()) : u8.data(),
                                wide ? reinterpret_cast<uint8_t *>(v16.data()) : v8.data()};
            out.convert(yc.data(), 5, 5, 3, outp, strides, 0, 3);
            for (size_t i = 0; i < 15; ++i)
                ASSERT_EQ(wide ? y16[i] : y8[i], p.y[i]) << "level " << level;
            for (size_t i = 0; i < back.u.size(); ++i) {
                ASSERT_EQ(wide ? u16[i] : u8[i], p.u[i]) << "level " << level;
                ASSERT_EQ(wide ? v16[i] : v8[i], p.v[i]) << "level " << level;
            }
        }
    }
}

// The editor's ends of the limited range, and what lies beyond them: kept
// both ways (sub-black, super-white, chroma past 16..240).
TEST(ConvertPlanar, TheRangeEndsAndWhatLiesBeyondThem) {
    const YuvLayout l;  // 8-bit 4:2:0, limited range
    const YcToYuv out(l);
    const YuvToYc in(l);
    const int strides[3] = {2, 1, 1};
    // White in limited range is 16 + 219, or 235. Chroma of 2048 is 2048 x 224 / 4096 = 112 steps
    // from 128, which gives 240 above and 16 below.
    const PIXEL_YC white_blue[4] = {{4096, 2048, -2048}, {4096, 2048, -2048}, {4096, 2048, -2048}, {4096, 2048, -2048}};
    uint8_t y[4], u = 0, v = 0;
    uint8_t *planes[3] = {y, &u, &v};
    out.convert(white_blue, 2, 2, 2, planes, strides, 0, 2);
    EXPECT_EQ(y[0], 235);
    EXPECT_EQ(u, 240);
    EXPECT_EQ(v, 16);

    const uint8_t beyond[4] = {0, 4, 250, 255};
    const uint8_t bu = 1, bv = 254;
    const uint8_t *from[3] = {beyond, &bu, &bv};
    PIXEL_YC back[4];
    in.convert(from, strides, 2, 2, back, 2, 0, 2);
    EXPECT_EQ(back[0].y, -299);  // (0 - 16) x 4096 / 219
    EXPECT_EQ(back[3].y, 4470);  // (255 - 16) x 4096 / 219
    // (1 - 128) x 4096 / 224 is -2322.3, and (254 - 128) x 4096 / 224 is exactly 2304. The picture
    // has one sample in each chroma plane, so there is no slope and the pixels take its value
    // unchanged.
    EXPECT_EQ(back[0].cb, -2322);
    EXPECT_EQ(back[0].cr, 2304);
    out.convert(back, 2, 2, 2, planes, strides, 0, 2);
    EXPECT_EQ(std::vector<uint8_t>(y, y + 4), std::vector<uint8_t>(beyond, beyond + 4));
    EXPECT_EQ(u, bu);
    EXPECT_EQ(v, bv);
    // Values the depth cannot hold are its ends.
    const PIXEL_YC distant[4] = {{-5000, -9000, 9000}, {-5000, -9000, 9000}, {9000, -9000, 9000}, {9000, -9000, 9000}};
    // Unclamped, luma of -5000 would be about 16 - 267 and 9000 about 16 + 481, while chroma of
    // 9000 lies some 492 steps from 128. These must stop at 0 and 255 and not wrap to their low
    // byte.
    out.convert(distant, 2, 2, 2, planes, strides, 0, 2);
    EXPECT_EQ(y[0], 0);
    EXPECT_EQ(y[3], 255);
    EXPECT_EQ(u, 0);
    EXPECT_EQ(v, 255);

    YuvLayout full;
    full.full_range = true;
    const uint8_t white[4] = {255, 255, 255, 255};
    const uint8_t *wp[3] = {white, &bu, &bv};
    // The 255 that gave 4470 in limited range is exactly white here. bu and bv just fill the
    // chroma planes; their results are not checked.
    YuvToYc(full).convert(wp, strides, 2, 2, back, 2, 0, 2);
    EXPECT_EQ(back[0].y, 4096);
}

struct Siting {
    // On a halved axis, true puts the chroma sample on the even pixel and false puts it midway
    // between the pair.
    bool x, y;
    const char *name;
};

const Siting kSitings[] = {{true, false, "left"}, {false, false, "centre"}, {true, true, "top left"}, {false, true, "top"}};

// Planes of any depth, bytes as the converters take them.
struct Buffers {
    bool wide;
    // In bytes, with the padding counted in. planes points into bytes, so a copied object would
    // still write to the original's storage.
    int strides[3];
    std::vector<uint8_t> bytes[3];
    uint8_t *planes[3];
    Buffers(int depth, int w, int h, int cw, int ch, int extra) : wide(depth > 8) {
        for (int i = 0; i < 3; ++i) {
            strides[i] = ((i == 0 ? w : cw) + extra) * (wide ? 2 : 1);
            bytes[i].assign(static_cast<size_t>(strides[i]) * (i == 0 ? h : ch), 0);
            planes[i] = bytes[i].data();
        }
    }
    int get(int p, int x, int y) const {
        const uint8_t *row = bytes[p].data() + static_cast<size_t>(y) * strides[p];
        return wide ? reinterpret_cast<const uint16_t *>(row)[x] : row[x];
    }
    // v is narrowed without a check, so callers must keep it from 0 to the depth's top.
    void set(int p, int x, int y, int v) {
        uint8_t *row = bytes[p].data() + static_cast<size_t>(y) * strides[p];
        if (wide)
            reinterpret_cast<uint16_t *>(row)[x] = static_cast<uint16_t>(v);
        else
            row[x] = static_cast<uint8_t>(v);
    }
    const uint8_t *const *in() const { return planes; }
};

struct RoundCase {
    int depth;
    bool half_w, half_h, grey;
};

// No depth above 12: an exact return needs at least one editor step to a level, and 12-bit full
// range only just has it, with 4096 steps over a span of 4095.
const RoundCase kRoundTrips[] = {
    {8, true, true, false},  {8, true, false, false},  {8, false, true, false},   {8, false, false, false},
    {8, false, false, true}, {10, true, true, false},  {10, true, false, false},  {10, false, false, false},
    {10, false, false, true}, {9, true, true, false},  {12, true, true, false},   {12, true, false, false},
};

std::string name_of(const RoundCase &c, bool full, const Siting &s) {
    return std::to_string(c.depth) + (c.half_w ? " half-w" : "") + (c.half_h ? " half-h" : "") +
           (c.grey ? " grey" : "") + (full ? " full" : " limited") + " " + s.name;
}

YuvLayout layout_of(const RoundCase &c, bool full, const Siting &s) {
    YuvLayout l;
    l.depth = c.depth;
    l.half_w = c.half_w;
    l.half_h = c.half_h;
    l.grey = c.grey;
    l.full_range = full;
    l.cosited_x = s.x;
    l.cosited_y = s.y;
    return l;
}

// Random frames of every layout and siting, samples anywhere in the depth's
// range, come back sample for sample through the editor's pixels, converted
// in bands of any height.
TEST(ConvertPlanar, RandomFramesOfEveryLayoutAndSitingComeBack) {
    const int sizes[][2] = {{1, 1}, {2, 2}, {3, 5}, {16, 9}, {37, 23}, {64, 4}};
    unsigned seed = 5;
    // The shift drops the low bits, which repeat soonest. It matters because the samples are
    // remainders by a power of two, which keep just the lowest bits of what they are given.
    auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    for (const RoundCase &c : kRoundTrips)
        for (bool full : {false, true})
            for (const Siting &s : kSitings)
                for (const auto &size : sizes) {
                    const int w = size[0], h = size[1];
                    SCOPED_TRACE(name_of(c, full, s) + " " + std::to_string(w) + "x" + std::to_string(h));
                    const YuvLayout l = layout_of(c, full, s);
                    const int cw = c.half_w ? (w + 1) / 2 : w, ch = c.half_h ? (h + 1) / 2 : h;
                    const int top = (1 << c.depth) - 1;
                    // The two sides get different padding, 3 samples against 1, so using one's
                    // strides for the other shows.
                    Buffers src(c.depth, w, h, cw, ch, 3), back(c.depth, w, h, cw, ch, 1);
                    for (int p = 0; p < 3; ++p)
                        for (int y = 0; y < (p == 0 ? h : ch); ++y)
                            for (int x = 0; x < (p == 0 ? w : cw); ++x)
                                src.set(p, x, y, static_cast<int>(next() % static_cast<unsigned>(top + 1)));
                    const int pitch = w + 2;
                    std::vector<PIXEL_YC> yc(static_cast<size_t>(pitch) * h);
                    const YuvToYc in(l);
                    // Bands of 4 rows in and 6 out put the first joins at different rows. The last
                    // range may pass the height: 9 rows end with 8 to 12. Each call gets the whole
                    // frame's planes, as interpolated chroma can need a sample row outside its
                    // band.
                    for (int b = 0; b < h; b += 4) in.convert(src.in(), src.strides, w, h, yc.data(), pitch, b, b + 4);
                    const YcToYuv out(l);
                    for (int b = 0; b < h; b += 6)
                        out.convert(yc.data(), pitch, w, h, back.planes, back.strides, b, b + 6);
                    // Chroma returns exactly because of how it is spread. A cosited sample sits
                    // unchanged on its even pixel; a centred one becomes b - d and b + d, which
                    // average to b. An odd last column has one pixel, but the repeated edge makes
                    // d 0, so it holds b itself. Grey layouts are compared in luma alone.
                    for (int p = 0; p < (c.grey ? 1 : 3); ++p)
                        for (int y = 0; y < (p == 0 ? h : ch); ++y)
                            for (int x = 0; x < (p == 0 ? w : cw); ++x)
                                ASSERT_EQ(back.get(p, x, y), src.get(p, x, y)) << "plane " << p << " at " << x << ","
                                                                               << y;
                }
}

// A picture moved by whole chroma samples in the editor's pixels comes back
// as the source moved: luma and chroma, wherever the moved picture covers a
// sample's pixels.
TEST(ConvertPlanar, ChromaMovedByWholeSamplesComesBack) {
    const RoundCase layouts[] = {{8, true, true, false}, {8, true, false, false}, {10, true, true, false},
                                 {10, true, false, false}};
    // The moves across are even because each layout here halves the width. An odd move would put
    // interpolated pixels on the even places that cosited chroma is read from.
    const int shifts[][2] = {{2, 0}, {0, 2}, {4, -2}, {-6, 4}, {2, 2}};
    const int w = 40, h = 24;
    unsigned seed = 9;
    auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    for (const RoundCase &c : layouts)
        for (bool full : {false, true})
            for (const Siting &s : kSitings)
                for (const auto &shift : shifts) {
                    // The added 1 turns moves of 0, 2 and -2 rows into 1, 3 and -1, which
                    // full-height chroma must also survive.
                    const int sx = shift[0], sy = c.half_h ? shift[1] : shift[1] + 1;  // rows: any step unhalved
                    SCOPED_TRACE(name_of(c, full, s) + " by " + std::to_string(sx) + "," + std::to_string(sy));
                    const YuvLayout l = layout_of(c, full, s);
                    const int ux = c.half_w ? 2 : 1, uy = c.half_h ? 2 : 1;
                    // 40 and 24 are even, so the halved sizes are exact and no chroma block is cut
                    // by the picture's edge.
                    const int cw = w / ux, ch = h / uy, top = (1 << c.depth) - 1;
                    Buffers src(c.depth, w, h, cw, ch, 0), back(c.depth, w, h, cw, ch, 0);
                    for (int p = 0; p < 3; ++p)
                        for (int y = 0; y < (p == 0 ? h : ch); ++y)
                            for (int x = 0; x < (p == 0 ? w : cw); ++x)
                                src.set(p, x, y, static_cast<int>(next() % static_cast<unsigned>(top + 1)));
                    // The fill of {100, 7, -7} remains wherever the moved picture does not reach;
                    // the checks below leave those places out.
                    std::vector<PIXEL_YC> yc(static_cast<size_t>(w) * h), moved(yc.size(), PIXEL_YC{100, 7, -7});
                    YuvToYc(l).convert(src.in(), src.strides, w, h, yc.data(), w, 0, h);
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x)
                            if (x - sx >= 0 && x - sx < w && y - sy >= 0 && y - sy < h)
                                moved[static_cast<size_t>(y) * w + x] = yc[static_cast<size_t>(y - sy) * w + x - sx];
                    YcToYuv(l).convert(moved.data(), w, w, h, back.planes, back.strides, 0, h);
                    auto inside = [&](int x, int y) { return x - sx >= 0 && x - sx < w && y - sy >= 0 && y - sy < h; };
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x)
                            if (inside(x, y)) {
                                ASSERT_EQ(back.get(0, x, y), src.get(0, x - sx, y - sy)) << x << "," << y;
                            }
                    for (int j = 0; j < ch; ++j)
                        for (int i = 0; i < cw; ++i) {
                            // The covered area is a rectangle, so if a block's first and last
                            // pixels are inside, the whole block is. A partly covered one would
                            // average in the fill and need not match any source sample.
                            if (!inside(ux * i, uy * j) || !inside(ux * i + ux - 1, uy * j + uy - 1)) continue;
                            // The divisions below are exact, since sx is a multiple of ux and sy
                            // of uy: -6 pixels are -3 samples. A block moved whole keeps its own
                            // offsets from the sample, so its average still holds right beside the
                            // fill.
                            for (int p = 1; p < 3; ++p)
                                ASSERT_EQ(back.get(p, i, j), src.get(p, i - sx / ux, j - sy / uy))
                                    << "plane " << p << " at " << i << "," << j;
                        }
                }
}

}  // namespace
}  // namespace velkaro
