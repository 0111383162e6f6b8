// The host side's pixel conversions, each way, and the row forms against the
// one-pixel forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "harness/convert.h"

namespace velkaro {
namespace {

// Runs every editor level out to sixteen bits and back, and expects exact equality. Cb climbs from
// -2048 to 2048 while cr falls from 2048 to -2048, so a conversion that mixed up the two chroma
// channels would fail at every v but 2048.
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
        // The operands are promoted to int before the subtraction, so a value that comes back
        // lower gives a negative difference instead of wrapping.
        ASSERT_LE(std::abs(y - v), 8) << v;
        ASSERT_LE(std::abs(u - v), 8) << v;
        // Both chroma channels got the same input and so must round alike.
        ASSERT_EQ(u, w);
    }
}

// A sixteen-bit sample triple and the editor pixel it must become. Sixteen-bit chroma is centred
// on 32768, the editor's on 0.
struct Anchor {
    uint16_t y, u, v;
    PIXEL_YC yc;
};

TEST(Convert, SixteenBitAnchors) {
    // In the last row u is 49152 - 32768 = 16384 above the centre, which at 16 to a step is 1024;
    // v is as far below it and gives -1024.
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
    // The ends of the range are first converted from legal values, and the values beyond them must
    // then give the same results.
    uint16_t top_y, top_c, low_c, zero_y, unused;
    yc_to_yuv16(PIXEL_YC{4096, 2048, -2048}, &top_y, &top_c, &low_c);
    yc_to_yuv16(PIXEL_YC{0, 0, 0}, &zero_y, &unused, &unused);
    EXPECT_EQ(top_y, 65535);
    EXPECT_EQ(top_c, 65535);
    // The scale has 32768 steps below the centre and 32767 above it, so the low end may come out
    // as 0 or 1 depending on the rounding.
    EXPECT_LE(low_c, 1);
    // The second pixel's chroma is at the two ends of a short, where adding the centre offset in
    // sixteen bits would wrap round instead of clamping.
    const PIXEL_YC cases[] = {{5000, 3000, -3000}, {-20, -32768, 32767}};
    for (const PIXEL_YC &c : cases) {
        uint16_t y, u, v;
        yc_to_yuv16(c, &y, &u, &v);
        // The sign alone tells which end to expect: 5000 must give what 4096 gave, and -20 what 0
        // gave.
        EXPECT_EQ(y, c.y > 0 ? top_y : zero_y);
        EXPECT_EQ(u, c.cb > 0 ? top_c : low_c);
        EXPECT_EQ(v, c.cr > 0 ? top_c : low_c);
    }
}

TEST(Convert, RowsMatchTheOnePixelForms) {
    std::vector<uint16_t> y, u, v;
    std::vector<PIXEL_YC> yc;
    // Luma rises, u falls and v runs seven times as fast, so a row form that read the wrong plane
    // or the wrong index would not match. The editor pixels span -3000 to 5191 in y and about
    // -4096 to 4096 in chroma, so the clamping of the two forms is compared too.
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
    // Steps of 15 give 18 levels from 0 to 255, both ends included, so the row holds 18 * 18 * 18
    // = 5832 colours.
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
        // The one-pixel conversion is the reference for the row form; the way back is checked
        // against the original bytes.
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
    // Blue's share of luma is 0.114, and 0.114 * 4096 = 466.9 rounds to 467. Cb sits at the very
    // top of its range.
    EXPECT_EQ(b.y, 467);
    EXPECT_EQ(b.cb, 2048);
    EXPECT_EQ(b.cr, -333);
}

}  // namespace
}  // namespace velkaro

namespace velkaro {
namespace {

// An 8-bit 4:2:0 picture with no padding between its rows, all zero at first. The sizes must stay
// declared ahead of the planes: members are initialised in the order of declaration, and y and u
// are sized from w and h, v from u.
struct Planes420 {
    int w, h;
    std::vector<uint8_t> y, u, v;
    Planes420(int width, int height)
        : w(width), h(height), y(static_cast<size_t>(w) * h),
          u(static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2)), v(u.size()) {}
    // Width of a chroma row, and its stride in the calls below. It rounds up, so that an odd last
    // column has a chroma sample as well: 37 gives 19.
    int cw() const { return (w + 1) / 2; }
};

TEST(Convert420, FlatPicturesComeBackByteForByte) {
    // Every limited-range level of luma and chroma, on a flat picture.
    for (int level = 16; level <= 240; ++level) {
        Planes420 in(6, 4);
        // Limited-range luma ends at 235 and chroma at 240, so luma stays at 235 for the last five
        // levels.
        std::fill(in.y.begin(), in.y.end(), static_cast<uint8_t>(std::min(level, 235)));
        std::fill(in.u.begin(), in.u.end(), static_cast<uint8_t>(level));
        // V runs against u, from 240 down to 16, and so stays within the limited range as well.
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
    // The last pixel is read, to show that the one chroma sample serves the whole two by two
    // block.
    EXPECT_EQ(back[3].y, 4096);
    EXPECT_EQ(back[3].cb, 2048);
    EXPECT_EQ(back[3].cr, -2048);
    // Full range: 255 is the editor's 4096.
    yuv420p8_to_yc(std::vector<uint8_t>(4, 255).data(), 2, p.u.data(), p.v.data(), 1, true, 2, 2, back, 2, 0, 2);
    // Only luma is checked here, since the chroma planes still hold the limited-range ends from
    // above.
    EXPECT_EQ(back[0].y, 4096);
}

// Bands of a frame (how the command converts a frame on several threads)
// give what the whole frame gives, odd sizes and a wider pitch included.
TEST(Convert420, BandsGiveWhatTheWholeFrameGives) {
    const int w = 37, h = 23, pitch = 41;
    Planes420 in(w, h);
    unsigned seed = 7;
    // A fixed seed gives the same noise on every run. The unsigned product may wrap, and the top
    // eight bits are taken because the low bits of such a generator repeat quickly.
    auto next = [&seed] { return static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24); };
    for (auto *plane : {&in.y, &in.u, &in.v})
        for (uint8_t &b : *plane) b = next();
    std::vector<PIXEL_YC> whole(static_cast<size_t>(pitch) * h), banded(whole.size());
    yuv420p8_to_yc(in.y.data(), w, in.u.data(), in.v.data(), in.cw(), false, w, h, whole.data(), pitch, 0, h);
    // The bands start on even rows, as a chroma row spans two luma rows. The last one is 18 to 24
    // in a picture of 23 rows, so the conversion has to stop at the height by itself.
    for (int b = 0; b < h; b += 6)
        yuv420p8_to_yc(in.y.data(), w, in.u.data(), in.v.data(), in.cw(), false, w, h, banded.data(), pitch, b,
                       b + 6);
    for (size_t i = 0; i < whole.size(); ++i) {
        // Columns 37 to 40 of each row are padding, not picture, and are not compared.
        if (static_cast<int>(i % pitch) >= w) continue;
        ASSERT_EQ(whole[i].y, banded[i].y) << i;
        ASSERT_EQ(whole[i].cb, banded[i].cb) << i;
        ASSERT_EQ(whole[i].cr, banded[i].cr) << i;
    }
    Planes420 out_whole(w, h), out_banded(w, h);
    // Both ways out start from the same converted frame, so a difference can come only from the
    // banding on the way back.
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
