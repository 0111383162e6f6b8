// The host side's pixel conversions, each way, and the row forms against the
// one-pixel forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "pixels/convert.h"

namespace velkaro {
namespace {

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
    uint16_t top_y, top_c, low_c, zero_y, unused;
    yc_to_yuv16(PIXEL_YC{4096, 2048, -2048}, &top_y, &top_c, &low_c);
    yc_to_yuv16(PIXEL_YC{0, 0, 0}, &zero_y, &unused, &unused);
    EXPECT_EQ(top_y, 65535);
    EXPECT_EQ(top_c, 65535);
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
    EXPECT_EQ(b.y, 467);
    EXPECT_EQ(b.cb, 2048);
    EXPECT_EQ(b.cr, -333);
}

}  // namespace
}  // namespace velkaro

namespace velkaro {
namespace {

struct Planes420 {
    int w, h;
    std::vector<uint8_t> y, u, v;
    Planes420(int width, int height)
        : w(width), h(height), y(static_cast<size_t>(w) * h),
          u(static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2)), v(u.size()) {}
    int cw() const { return (w + 1) / 2; }
};

TEST(Convert420, FlatPicturesComeBackByteForByte) {
    // Every limited-range level of luma and chroma, on a flat picture.
    for (int level = 16; level <= 240; ++level) {
        Planes420 in(6, 4);
        std::fill(in.y.begin(), in.y.end(), static_cast<uint8_t>(std::min(level, 235)));
        std::fill(in.u.begin(), in.u.end(), static_cast<uint8_t>(level));
        std::fill(in.v.begin(), in.v.end(), static_cast<uint8_t>(256 - level));
        std::vector<PIXEL_YC> yc(24);
        yuv420p8_to_yc(in.y.data(), 6, in.u.data(), in.v.data(), 3, false, 6, 4, yc.data(), 6, 0, 4);
        Planes420 out(6, 4);
        yc_to_yuv420p8(yc.data(), 6, 6, 4, out.y.data(), 6, out.u.data(), out.v.data(), 3, 0, 4);
        ASSERT_EQ(out.y, in.y) << level;
        ASSERT_EQ(out.u, in.u) << level;
        ASSERT_EQ(out.v, in.v) << level;
    }
}

TEST(Convert420, TheEditorsRangeEndsAreTheLimitedRangeEnds) {
    Planes420 p(2, 2);
    const PIXEL_YC white_blue[4] = {{4096, 2048, -2048}, {4096, 2048, -2048}, {4096, 2048, -2048}, {4096, 2048, -2048}};
    yc_to_yuv420p8(white_blue, 2, 2, 2, p.y.data(), 2, p.u.data(), p.v.data(), 1, 0, 2);
    EXPECT_EQ(p.y[0], 235);
    EXPECT_EQ(p.u[0], 240);
    EXPECT_EQ(p.v[0], 16);
    PIXEL_YC back[4];
    yuv420p8_to_yc(p.y.data(), 2, p.u.data(), p.v.data(), 1, false, 2, 2, back, 2, 0, 2);
    EXPECT_EQ(back[3].y, 4096);
    EXPECT_EQ(back[3].cb, 2048);
    EXPECT_EQ(back[3].cr, -2048);
    // Full range: 255 is the editor's 4096.
    yuv420p8_to_yc(std::vector<uint8_t>(4, 255).data(), 2, p.u.data(), p.v.data(), 1, true, 2, 2, back, 2, 0, 2);
    EXPECT_EQ(back[0].y, 4096);
}

// Bands of a frame (how the command converts a frame on several threads)
// give what the whole frame gives, odd sizes and a wider pitch included.
TEST(Convert420, BandsGiveWhatTheWholeFrameGives) {
    const int w = 37, h = 23, pitch = 41;
    Planes420 in(w, h);
    unsigned seed = 7;
    auto next = [&seed] { return static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24); };
    for (auto *plane : {&in.y, &in.u, &in.v})
        for (uint8_t &b : *plane) b = next();
    std::vector<PIXEL_YC> whole(static_cast<size_t>(pitch) * h), banded(whole.size());
    yuv420p8_to_yc(in.y.data(), w, in.u.data(), in.v.data(), in.cw(), false, w, h, whole.data(), pitch, 0, h);
    for (int b = 0; b < h; b += 6)
        yuv420p8_to_yc(in.y.data(), w, in.u.data(), in.v.data(), in.cw(), false, w, h, banded.data(), pitch, b,
                       b + 6);
    for (size_t i = 0; i < whole.size(); ++i) {
        if (static_cast<int>(i % pitch) >= w) continue;
        ASSERT_EQ(whole[i].y, banded[i].y) << i;
        ASSERT_EQ(whole[i].cb, banded[i].cb) << i;
        ASSERT_EQ(whole[i].cr, banded[i].cr) << i;
    }
    Planes420 out_whole(w, h), out_banded(w, h);
    yc_to_yuv420p8(whole.data(), pitch, w, h, out_whole.y.data(), w, out_whole.u.data(), out_whole.v.data(),
                   out_whole.cw(), 0, h);
    for (int b = 0; b < h; b += 4)
        yc_to_yuv420p8(whole.data(), pitch, w, h, out_banded.y.data(), w, out_banded.u.data(), out_banded.v.data(),
                       out_banded.cw(), b, b + 4);
    EXPECT_EQ(out_whole.y, out_banded.y);
    EXPECT_EQ(out_whole.u, out_banded.u);
    EXPECT_EQ(out_whole.v, out_banded.v);
    // And luma comes back through the editor's finer scale unchanged, or
    // clamped to the limited range where it was beyond it.
    for (size_t i = 0; i < in.y.size(); ++i)
        ASSERT_EQ(out_whole.y[i], std::clamp<int>(in.y[i], 16, 235)) << i;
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

std::vector<LayoutCase> every_layout() {
    std::vector<LayoutCase> out;
    for (int depth : {8, 9, 10, 12})
        for (bool hw : {false, true})
            for (bool hh : {false, true})
                for (bool full : {false, true}) out.push_back({depth, hw, hh, full});
    return out;
}

struct Picture {
    int w, h, cw, ch;
    std::vector<uint16_t> y, u, v;  // samples, 16 bits each
    std::vector<uint8_t> y8, u8, v8;
    Picture(int width, int height, const LayoutCase &c)
        : w(width), h(height), cw(c.half_w ? (w + 1) / 2 : w), ch(c.half_h ? (h + 1) / 2 : h),
          y(static_cast<size_t>(w) * h), u(static_cast<size_t>(cw) * ch), v(u.size()) {}
    // Planes as the converters take them.
    void planes(const LayoutCase &c, const uint8_t *p[3], int strides[3]) {
        if (c.depth > 8) {
            p[0] = reinterpret_cast<const uint8_t *>(y.data());
            p[1] = reinterpret_cast<const uint8_t *>(u.data());
            p[2] = reinterpret_cast<const uint8_t *>(v.data());
            strides[0] = 2 * w;
            strides[1] = strides[2] = 2 * cw;
            return;
        }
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
        const int unit = 1 << (c.depth - 8), top = (1 << c.depth) - 1;
        const int lo = c.full ? 0 : 16 * unit, y_hi = c.full ? top : 235 * unit, c_hi = c.full ? top : 240 * unit;
        for (int level = lo; level <= c_hi; level += c.depth > 10 ? 3 : 1) {
            Picture p(5, 3, c);
            std::fill(p.y.begin(), p.y.end(), static_cast<uint16_t>(std::min(level, y_hi)));
            std::fill(p.u.begin(), p.u.end(), static_cast<uint16_t>(level));
            std::fill(p.v.begin(), p.v.end(), static_cast<uint16_t>(c_hi + lo - level));
            const uint8_t *planes[3];
            int strides[3];
            p.planes(c, planes, strides);
            std::vector<PIXEL_YC> yc(15);
            in.convert(planes, strides, 5, 3, yc.data(), 5, 0, 3);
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

// 8-bit 4:2:0 through the planar converters gives what its own tables give;
// bands give the whole frame.
TEST(ConvertPlanar, EightBit420IsTheTablesOwnResultAndBandsTheWhole) {
    const int w = 37, h = 23, pitch = 40;
    const LayoutCase c{8, true, true, false};
    for (bool full : {false, true}) {
        LayoutCase lc = c;
        lc.full = full;
        Picture p(w, h, lc);
        unsigned seed = 11;
        auto next = [&seed] { return static_cast<uint16_t>((seed = seed * 1103515245u + 12345u) >> 24); };
        for (auto *plane : {&p.y, &p.u, &p.v})
            for (uint16_t &s : *plane) s = next();
        const uint8_t *planes[3];
        int strides[3];
        p.planes(lc, planes, strides);
        std::vector<PIXEL_YC> tables(static_cast<size_t>(pitch) * h), banded(tables.size());
        yuv420p8_to_yc(planes[0], strides[0], planes[1], planes[2], strides[1], full, w, h, tables.data(), pitch, 0,
                       h);
        const YuvToYc in(layout_of(lc));
        for (int b = 0; b < h; b += 6) in.convert(planes, strides, w, h, banded.data(), pitch, b, b + 6);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t i = static_cast<size_t>(y) * pitch + x;
                ASSERT_EQ(banded[i].y, tables[i].y) << x << "," << y;
                ASSERT_EQ(banded[i].cb, tables[i].cb) << x << "," << y;
                ASSERT_EQ(banded[i].cr, tables[i].cr) << x << "," << y;
            }
        if (full) continue;
        // And out: the same as the tables' own, band by band.
        std::vector<uint8_t> y1(static_cast<size_t>(w) * h), u1(static_cast<size_t>(p.cw) * p.ch), v1(u1.size());
        std::vector<uint8_t> y2(y1.size()), u2(u1.size()), v2(u1.size());
        yc_to_yuv420p8(tables.data(), pitch, w, h, y1.data(), w, u1.data(), v1.data(), p.cw, 0, h);
        const YcToYuv out(layout_of(lc));
        uint8_t *outp[3] = {y2.data(), u2.data(), v2.data()};
        for (int b = 0; b < h; b += 4) out.convert(tables.data(), pitch, w, h, outp, strides, b, b + 4);
        EXPECT_EQ(y1, y2);
        EXPECT_EQ(u1, u2);
        EXPECT_EQ(v1, v2);
    }
}

}  // namespace
}  // namespace velkaro
