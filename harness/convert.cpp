/*
 * Converts between the editor's signed YC pixels (luma 0 to 4096, chroma -2048 to 2048) and RGB,
 * 16-bit YUV, 8-bit 4:2:0 and planar YUV of a chosen depth. RGB goes through double-precision
 * matrices, 16-bit samples through shifts, and the 8-bit 4:2:0 pair through shared tables. For
 * other planar layouts, a converter object works out its factors or tables on construction and
 * then only reads them in convert. The planar functions take pointers to the whole picture plus a
 * band of rows, and may read chroma or pixels just outside the band.
 */
#include "harness/convert.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace velkaro {

namespace {

// Editor units per 8-bit step: 255 becomes 4096, so white gets the full luma value.
constexpr double kScale = 4096.0 / 255.0;

// Clamped to what a short holds, not to the editor's range, so the cast cannot wrap.
short round_to_short(double v) {
    return static_cast<short>(std::lround(std::clamp(v, -32768.0, 32767.0)));
}

unsigned char round_to_byte(double v) {
    return static_cast<unsigned char>(std::lround(std::clamp(v, 0.0, 255.0)));
}

// 16-bit steps are sixteenths of the editor's: shifts both ways, values
// rounded to the nearest step (halves up), the top of the range clamped to
// 65535.
inline short luma_in(int v) { return static_cast<short>((v + 8) >> 4); }
// The middle is subtracted before the shift, so chroma comes out signed: 0 gives -32760 >> 4 =
// -2048, 32768 gives 0, and 65535 gives 2048.
inline short chroma_in(int v) { return static_cast<short>((v - 32768 + 8) >> 4); }
// Needed at the top: 4096 * 16 is 65536, which would wrap to 0 in 16 bits. As 65535 it still reads
// back as 4096.
inline uint16_t clamp16(int v) { return static_cast<uint16_t>(v < 0 ? 0 : v > 65535 ? 65535 : v); }
inline uint16_t luma_out(int y) { return clamp16(y * 16); }
inline uint16_t chroma_out(int c) { return clamp16(c * 16 + 32768); }

// The luma weights add up to 1 and each chroma row to 0 (within rounding), so a grey pixel gets
// zero chroma.
struct Matrix {
    double yr, yg, yb;      // RGB to luma
    double ur, ug, ub;      // to cb
    double vr, vg, vb;      // to cr
    // The two green factors are stored positive; yc_to_rgb subtracts them.
    double r_cr, g_cb, g_cr, b_cb;  // back to RGB
};

// The editor's own BT.601 with the figures it has always used; BT.709 and
// BT.2020 from their luma weights.
constexpr Matrix kMatrices[] = {
    {0.299, 0.587, 0.114, -0.168736, -0.331264, 0.5, 0.5, -0.418688, -0.081312, 1.402, 0.344136286, 0.714136286,
     1.772},
    {0.2126, 0.7152, 0.0722, -0.11457210605733996, -0.38542789394266, 0.5, 0.5, -0.45415290830581656,
     -0.04584709169418339, 1.5748, 0.1873242729306488, 0.46812427293064884, 1.8556},
    {0.2627, 0.678, 0.0593, -0.13963006271925163, -0.3603699372807484, 0.5, 0.5, -0.45978570459785706,
     -0.04021429540214295, 1.4746, 0.16455312684365778, 0.5713531268436578, 1.8814},
};

// The enumerator's value is the row index, so the order of kMatrices must follow YcMatrix.
const Matrix &matrix(YcMatrix m) {
    return kMatrices[static_cast<int>(m)];
}

}  // namespace

// Pure red in BT.601: y = 0.299 * 4096 = 1225, cb = -0.168736 * 4096 = -691, cr = 2048, all
// rounded.
PIXEL_YC rgb_to_yc(const PIXEL &rgb, YcMatrix mat) {
    const Matrix &m = matrix(mat);
    const double r = rgb.r, g = rgb.g, b = rgb.b;
    PIXEL_YC yc;
    yc.y = round_to_short((m.yr * r + m.yg * g + m.yb * b) * kScale);
    yc.cb = round_to_short((m.ur * r + m.ug * g + m.ub * b) * kScale);
    yc.cr = round_to_short((m.vr * r + m.vg * g + m.vb * b) * kScale);
    return yc;
}

// Works in 8-bit units, then clamps each channel on its own. Colours outside RGB lose their
// excess: y 4096 with cr 2048 in BT.601 gives red 255 + 1.402 * 127.5 = 433.8, stored as 255.
PIXEL yc_to_rgb(const PIXEL_YC &yc, YcMatrix mat) {
    const Matrix &m = matrix(mat);
    const double y = yc.y / kScale, cb = yc.cb / kScale, cr = yc.cr / kScale;
    PIXEL rgb;
    rgb.r = round_to_byte(y + m.r_cr * cr);
    rgb.g = round_to_byte(y - m.g_cb * cb - m.g_cr * cr);
    rgb.b = round_to_byte(y + m.b_cb * cb);
    return rgb;
}

PIXEL_YC rgb_to_yc(const PIXEL &rgb) {
    return rgb_to_yc(rgb, YcMatrix::Bt601);
}

PIXEL yc_to_rgb(const PIXEL_YC &yc) {
    return yc_to_rgb(yc, YcMatrix::Bt601);
}

// 16-bit input cannot leave the editor's range here, so no clamp is needed on the way in.
PIXEL_YC yuv16_to_yc(uint16_t y, uint16_t u, uint16_t v) {
    return PIXEL_YC{luma_in(y), chroma_in(u), chroma_in(v)};
}

// Values within the editor's range survive the trip to 16 bits and back: y * 16 + 8 shifted down
// by 4 is y again.
void yc_to_yuv16(const PIXEL_YC &yc, uint16_t *y, uint16_t *u, uint16_t *v) {
    // Clamped to the editor's range first: a frame may hold values beyond it.
    *y = luma_out(std::clamp<int>(yc.y, 0, 4096));
    *u = chroma_out(std::clamp<int>(yc.cb, -2048, 2048));
    *v = chroma_out(std::clamp<int>(yc.cr, -2048, 2048));
}

// The __restrict pointers promise that the buffers do not overlap, so a row cannot be converted in
// place.
void yuv16_row_to_yc(const uint16_t *__restrict y, const uint16_t *__restrict u, const uint16_t *__restrict v,
                     PIXEL_YC *__restrict out, int w) {
    for (int x = 0; x < w; ++x) {
        out[x].y = luma_in(y[x]);
        out[x].cb = chroma_in(u[x]);
        out[x].cr = chroma_in(v[x]);
    }
}

// Same arithmetic as yc_to_yuv16, written out per row; change both together or single pixels and
// rows will differ.
void yc_row_to_yuv16(const PIXEL_YC *__restrict in, uint16_t *__restrict y, uint16_t *__restrict u,
                     uint16_t *__restrict v, int w) {
    for (int x = 0; x < w; ++x) {
        y[x] = luma_out(std::clamp<int>(in[x].y, 0, 4096));
        u[x] = chroma_out(std::clamp<int>(in[x].cb, -2048, 2048));
        v[x] = chroma_out(std::clamp<int>(in[x].cr, -2048, 2048));
    }
}

// Reads 3 * w bytes, red first, with no padding between pixels.
void rgb24_row_to_yc(const uint8_t *rgb, PIXEL_YC *out, int w, YcMatrix m) {
    for (int x = 0; x < w; ++x) {
        PIXEL p;
        p.r = rgb[3 * x];
        p.g = rgb[3 * x + 1];
        p.b = rgb[3 * x + 2];
        out[x] = rgb_to_yc(p, m);
    }
}

void yc_row_to_rgb24(const PIXEL_YC *in, uint8_t *rgb, int w, YcMatrix m) {
    for (int x = 0; x < w; ++x) {
        const PIXEL p = yc_to_rgb(in[x], m);
        rgb[3 * x] = p.r;
        rgb[3 * x + 1] = p.g;
        rgb[3 * x + 2] = p.b;
    }
}

void rgb24_row_to_yc(const uint8_t *rgb, PIXEL_YC *out, int w) {
    rgb24_row_to_yc(rgb, out, w, YcMatrix::Bt601);
}

void yc_row_to_rgb24(const PIXEL_YC *in, uint8_t *rgb, int w) {
    yc_row_to_rgb24(in, rgb, w, YcMatrix::Bt601);
}

namespace {

// Lookup tables of the 8-bit forms, built once.
struct Tables420 {
    // In limited range 16 gives 0 and 235 gives 4096; values beyond those two are clamped.
    short luma_in[2][256];      // [full range] by 8-bit value
    // 4081 entries because the largest index is 16 * 255 = 4080. Neutral chroma, 128, sits at 2048
    // and gives 0.
    short chroma_in[2][4081];   // [full range] by 16 x the 8-bit value
    // Limited range only: 0 gives 16 and 4096 gives 235.
    uint8_t luma_out[4097];     // by editor value, clamped
    // Four values of -2048 to 2048 sum to -8192 to 8192, hence 16385 entries. The fill divides by
    // 4, so the lookup also does the averaging.
    uint8_t chroma_out[16385];  // by the sum of four editor values + 8192
    Tables420() {
        for (int full = 0; full < 2; ++full) {
            for (int v = 0; v < 256; ++v) {
                const double yv = full ? v * 4096.0 / 255.0 : (v - 16) * 4096.0 / 219.0;
                luma_in[full][v] = static_cast<short>(std::lround(std::clamp(yv, 0.0, 4096.0)));
            }
            for (int v = 0; v <= 4080; ++v) {
                const double c8 = v / 16.0 - 128.0;
                const double cv = full ? c8 * 4096.0 / 255.0 : c8 * 4096.0 / 224.0;
                // The clamp matters in full range, where 8-bit 0 would give -128 * 4096 / 255 =
                // -2056.
                chroma_in[full][v] = static_cast<short>(std::lround(std::clamp(cv, -2048.0, 2048.0)));
            }
        }
        for (int y = 0; y <= 4096; ++y) luma_out[y] = static_cast<uint8_t>(std::lround(16.0 + y * 219.0 / 4096.0));
        for (int sum = -8192; sum <= 8192; ++sum)
            chroma_out[sum + 8192] = static_cast<uint8_t>(std::lround(128.0 + sum / 4.0 * 224.0 / 4096.0));
    }
};

// Built on the first call. C++ makes the initialisation of a local static thread-safe, and the
// tables are const afterwards.
const Tables420 &tables420() {
    static const Tables420 t;
    return t;
}

}  // namespace

// Strides count bytes, while pitch counts PIXEL_YC elements. Rows are written at their place in
// the whole picture, not relative to row_begin.
void yuv420p8_to_yc(const uint8_t *y, int y_stride, const uint8_t *u, const uint8_t *v, int c_stride,
                    bool full_range, int w, int h, PIXEL_YC *out, int pitch, int row_begin, int row_end) {
    const Tables420 &t = tables420();
    const short *li = t.luma_in[full_range ? 1 : 0], *ci = t.chroma_in[full_range ? 1 : 0];
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    // Chroma rows interpolated vertically (weights 3 and 1, so 4 x the value),
    // then horizontally (again 4 x): 16 x the 8-bit value.
    std::vector<uint16_t> ru(static_cast<size_t>(cw)), rv(static_cast<size_t>(cw));
    // An odd start moves down to the even row before it, but the end stays put. Bands 0 to 5 and 5
    // to 9 would therefore both write row 4; split on even rows to keep them apart.
    row_begin = std::max(0, row_begin & ~1);
    row_end = std::min(h, row_end);
    for (int row = row_begin; row < row_end; ++row) {
        const int cy = row / 2;
        // Even rows lean on the chroma row above, odd rows on the one below: row 4 uses chroma 2
        // and 1, row 5 uses 2 and 3. At the top and bottom edges the row stands in for its missing
        // neighbour.
        const int other = row % 2 == 0 ? (cy > 0 ? cy - 1 : 0) : (cy + 1 < ch ? cy + 1 : ch - 1);
        const uint8_t *u0 = u + static_cast<ptrdiff_t>(cy) * c_stride, *u1 = u + static_cast<ptrdiff_t>(other) * c_stride;
        const uint8_t *v0 = v + static_cast<ptrdiff_t>(cy) * c_stride, *v1 = v + static_cast<ptrdiff_t>(other) * c_stride;
        for (int i = 0; i < cw; ++i) {
            // At most 4 * 255 = 1020, so 16 bits are plenty.
            ru[static_cast<size_t>(i)] = static_cast<uint16_t>(3 * u0[i] + u1[i]);
            rv[static_cast<size_t>(i)] = static_cast<uint16_t>(3 * v0[i] + v1[i]);
        }
        const uint8_t *yr = y + static_cast<ptrdiff_t>(row) * y_stride;
        PIXEL_YC *o = out + static_cast<ptrdiff_t>(row) * pitch;
        // Pixel pairs: the left one leans on the chroma to its left, the
        // right one on the chroma to its right.
        for (int i = 0; i < cw; ++i) {
            const int x = 2 * i;
            // With 120 over a far row of 110 here and 100 over 90 to the left, the sums are 470
            // and 390. The index is 3 * 470 + 390 = 1800, or 112.5 in 8 bits, which in limited
            // range gives -283.
            const int cu = 3 * ru[static_cast<size_t>(i)], cv = 3 * rv[static_cast<size_t>(i)];
            // At the left and right edges the column is its own neighbour, so the weights still
            // add up to 16.
            const size_t l = static_cast<size_t>(i > 0 ? i - 1 : 0), r = static_cast<size_t>(i + 1 < cw ? i + 1 : i);
            o[x] = PIXEL_YC{li[yr[x]], ci[cu + ru[l]], ci[cv + rv[l]]};
            // With an odd width the last pair has no right pixel, and writing one would run past
            // the row.
            if (x + 1 < w) o[x + 1] = PIXEL_YC{li[yr[x + 1]], ci[cu + ru[r]], ci[cv + rv[r]]};
        }
    }
}

// Writes limited range in two passes: luma row by row, then one chroma sample per 2 x 2 block of
// pixels.
void yc_to_yuv420p8(const PIXEL_YC *in, int pitch, int w, int h, uint8_t *y, int y_stride, uint8_t *u, uint8_t *v,
                    int c_stride, int row_begin, int row_end) {
    const Tables420 &t = tables420();
    // The even start keeps both rows of a chroma block in the band that begins there.
    row_begin = std::max(0, row_begin & ~1);
    row_end = std::min(h, row_end);
    // Points at the entry for sum 0, so negative chroma sums can index it directly.
    const uint8_t *lo = t.luma_out, *co = t.chroma_out + 8192;
    for (int row = row_begin; row < row_end; ++row) {
        const PIXEL_YC *r = in + static_cast<ptrdiff_t>(row) * pitch;
        uint8_t *yr = y + static_cast<ptrdiff_t>(row) * y_stride;
        for (int x = 0; x < w; ++x) yr[x] = lo[std::clamp<int>(r[x].y, 0, 4096)];
    }
    const int cw = (w + 1) / 2;
    // Rounded up so that an odd height gets its last chroma row: 5 rows give 3.
    for (int cy = row_begin / 2; cy < (row_end + 1) / 2; ++cy) {
        const PIXEL_YC *r0 = in + static_cast<ptrdiff_t>(2 * cy) * pitch;
        // Past the bottom edge the last row counts twice, keeping the sum at four pixels as the
        // table expects; x1 does the same at the right edge.
        const PIXEL_YC *r1 = 2 * cy + 1 < h ? r0 + pitch : r0;
        uint8_t *ur = u + static_cast<ptrdiff_t>(cy) * c_stride, *vr = v + static_cast<ptrdiff_t>(cy) * c_stride;
        for (int i = 0; i < cw; ++i) {
            const int x0 = 2 * i, x1 = 2 * i + 1 < w ? 2 * i + 1 : 2 * i;
            // Clamped before adding, which keeps the sum inside the table. Values 100, 100, 200
            // and 200 sum to 600, average 150, and give 128 + 8.2 = 136.
            const int su = std::clamp<int>(r0[x0].cb, -2048, 2048) + std::clamp<int>(r0[x1].cb, -2048, 2048) +
                           std::clamp<int>(r1[x0].cb, -2048, 2048) + std::clamp<int>(r1[x1].cb, -2048, 2048);
            const int sv = std::clamp<int>(r0[x0].cr, -2048, 2048) + std::clamp<int>(r0[x1].cr, -2048, 2048) +
                           std::clamp<int>(r1[x0].cr, -2048, 2048) + std::clamp<int>(r1[x1].cr, -2048, 2048);
            ur[i] = co[su];
            vr[i] = co[sv];
        }
    }
}

// --- planar YUV of any depth ---------------------------------------------------

namespace {

// Fraction bits of the fixed-point factors; must agree with the 2^32 written out in ratio.
constexpr int kFraction = 32;

// value * 2^32 / div, rounded.
int64_t ratio(double value, double div) {
    return static_cast<int64_t>(std::llround(value * 4294967296.0 / div));
}

// Adding half before the shift rounds to the nearest step. Limited 8-bit luma 126 gives 110 * 4096
// / 219 = 2057.35, so 2057. The clamp comes before the narrowing cast, so samples outside the
// nominal range cannot wrap.
inline short scaled(int64_t v, int64_t off, int64_t mul, int lo, int hi) {
    const int64_t e = ((v - off) * mul + (int64_t{1} << (kFraction - 1))) >> kFraction;
    return static_cast<short>(e < lo ? lo : e > hi ? hi : e);
}

// x counts samples, not bytes. Wide samples are read as native 16-bit values without masking.
inline int sample(const uint8_t *row, int x, bool wide) {
    return wide ? reinterpret_cast<const uint16_t *>(row)[x] : row[x];
}

}  // namespace

// Turns the layout into one offset and one factor each for luma and chroma. The depth must be at
// least 8, because the shifts use depth - 8.
YuvToYc::YuvToYc(const YuvLayout &layout) : l_(layout) {
    // How many steps of this depth make one 8-bit step: 4 at 10 bits, where top is 1023.
    const double unit = static_cast<double>(1 << (l_.depth - 8));
    const double top = static_cast<double>((1 << l_.depth) - 1);
    // Chroma sums: halved chroma is interpolated with weights 3 and 1 each
    // way it is halved (4 x the value each way).
    c_weight_ = (l_.half_w ? 4 : 1) * (l_.half_h ? 4 : 1);
    if (l_.full_range) {
        y_off_ = 0;
        y_mul_ = ratio(4096.0, top);
        // The weight is part of the divisor, so one multiplication both averages the chroma sum
        // and scales it.
        c_mul_ = ratio(4096.0, top * c_weight_);
    } else {
        y_off_ = 16 << (l_.depth - 8);
        y_mul_ = ratio(4096.0, 219.0 * unit);
        c_mul_ = ratio(4096.0, 224.0 * unit * c_weight_);
    }
    // The middle value times the weight, to match the unscaled sums: 16 * 512 = 8192 for 10-bit
    // chroma halved both ways.
    c_off_ = static_cast<int64_t>(c_weight_) << (l_.depth - 1);
}

void YuvToYc::convert(const uint8_t *const planes[3], const int strides[3], int w, int h, PIXEL_YC *out, int pitch,
                      int row_begin, int row_end) const {
    const bool wide = l_.depth > 8;
    row_begin = std::max(0, row_begin & ~1);
    row_end = std::min(h, row_end);
    const int cw = l_.half_w ? (w + 1) / 2 : w, ch = l_.half_h ? (h + 1) / 2 : h;
    for (int row = row_begin; row < row_end; ++row) {
        const uint8_t *yr = planes[0] + static_cast<ptrdiff_t>(row) * strides[0];
        PIXEL_YC *o = out + static_cast<ptrdiff_t>(row) * pitch;
        // Grey rows finish here, before the chroma planes are touched, with neutral chroma.
        if (l_.grey) {
            for (int x = 0; x < w; ++x) o[x] = PIXEL_YC{scaled(sample(yr, x, wide), y_off_, y_mul_, 0, 4096), 0, 0};
            continue;
        }
        // The chroma rows this row leans on, and their weights.
        int cy = row, other = row, near_w = 1, far_w = 0;
        if (l_.half_h) {
            cy = row / 2;
            other = row % 2 == 0 ? (cy > 0 ? cy - 1 : 0) : (cy + 1 < ch ? cy + 1 : ch - 1);
            near_w = 3;
            far_w = 1;
        }
        const uint8_t *u0 = planes[1] + static_cast<ptrdiff_t>(cy) * strides[1];
        const uint8_t *u1 = planes[1] + static_cast<ptrdiff_t>(other) * strides[1];
        const uint8_t *v0 = planes[2] + static_cast<ptrdiff_t>(cy) * strides[2];
        const uint8_t *v1 = planes[2] + static_cast<ptrdiff_t>(other) * strides[2];
        for (int x = 0; x < w; ++x) {
            int su, sv;
            if (l_.half_w) {
                const int i = x / 2;
                // Even pixels lean on the chroma to the left, odd ones on the right, and edge
                // columns repeat themselves.
                const int j = x % 2 == 0 ? (i > 0 ? i - 1 : 0) : (i + 1 < cw ? i + 1 : cw - 1);
                // The weights must add up to c_weight_. With only the width halved at 10 bits, 600
                // near and 560 far give 2360; less the offset 2048 that is 312, or 78 after
                // averaging, and limited range makes it 357.
                su = 3 * (near_w * sample(u0, i, wide) + far_w * sample(u1, i, wide)) +
                     (near_w * sample(u0, j, wide) + far_w * sample(u1, j, wide));
                sv = 3 * (near_w * sample(v0, i, wide) + far_w * sample(v1, i, wide)) +
                     (near_w * sample(v0, j, wide) + far_w * sample(v1, j, wide));
            } else {
                su = near_w * sample(u0, x, wide) + far_w * sample(u1, x, wide);
                sv = near_w * sample(v0, x, wide) + far_w * sample(v1, x, wide);
            }
            o[x] = PIXEL_YC{scaled(sample(yr, x, wide), y_off_, y_mul_, 0, 4096),
                            scaled(su, c_off_, c_mul_, -2048, 2048), scaled(sv, c_off_, c_mul_, -2048, 2048)};
        }
    }
}

// n_ is the number of pixels behind one chroma sample: 1, 2 or 4. The chroma table is indexed by
// their sum, so it grows with n_ and dividing by n_ while filling it does the averaging.
YcToYuv::YcToYuv(const YuvLayout &layout) : l_(layout), n_((layout.half_w ? 2 : 1) * (layout.half_h ? 2 : 1)) {
    const double unit = static_cast<double>(1 << (l_.depth - 8));
    const double top = static_cast<double>((1 << l_.depth) - 1);
    // At 10 bits limited luma runs from 64 to 64 + 876 = 940.
    const double y_lo = l_.full_range ? 0.0 : 16.0 * unit, y_span = l_.full_range ? top : 219.0 * unit;
    const double c_mid = static_cast<double>(1 << (l_.depth - 1)), c_span = l_.full_range ? top : 224.0 * unit;
    luma_.resize(4097);
    for (int y = 0; y <= 4096; ++y)
        luma_[static_cast<size_t>(y)] = static_cast<uint16_t>(std::lround(y_lo + y * y_span / 4096.0));
    chroma_.resize(static_cast<size_t>(4096 * n_ + 1));
    for (int sum = -2048 * n_; sum <= 2048 * n_; ++sum) {
        const double offset = static_cast<double>(sum) / n_ * c_span / 4096.0;
        // Full range reaches half a step past 0 at the editor's -2048: its
        // halves round away from the middle, so 0 comes back as 0.
        const double v = l_.full_range ? c_mid + static_cast<double>(std::lround(offset)) : c_mid + offset;
        // The clamp catches the upper end in full range: at 8 bits, 2048 gives 127.5, rounded to
        // 128, and 128 + 128 = 256 would not fit a byte.
        chroma_[static_cast<size_t>(sum + 2048 * n_)] = static_cast<uint16_t>(std::lround(std::clamp(v, 0.0, top)));
    }
}

void YcToYuv::convert(const PIXEL_YC *in, int pitch, int w, int h, uint8_t *const planes[3], const int strides[3],
                      int row_begin, int row_end) const {
    const bool wide = l_.depth > 8;
    // With halved height, a chroma row is made from an even row and the one after it, so the band
    // has to start on the even one.
    row_begin = std::max(0, row_begin & ~1);
    row_end = std::min(h, row_end);
    const uint16_t *lo = luma_.data();
    // Biased to the entry for sum 0, as the sums may be negative.
    const uint16_t *co = chroma_.data() + 2048 * n_;
    for (int row = row_begin; row < row_end; ++row) {
        const PIXEL_YC *r = in + static_cast<ptrdiff_t>(row) * pitch;
        uint8_t *yr = planes[0] + static_cast<ptrdiff_t>(row) * strides[0];
        if (wide) {
            auto *y16 = reinterpret_cast<uint16_t *>(yr);
            for (int x = 0; x < w; ++x) y16[x] = lo[std::clamp<int>(r[x].y, 0, 4096)];
        } else {
            // At depth 8 the table holds nothing above 255, so the narrowing loses nothing.
            for (int x = 0; x < w; ++x) yr[x] = static_cast<uint8_t>(lo[std::clamp<int>(r[x].y, 0, 4096)]);
        }
    }
    if (l_.grey) return;
    const int cw = l_.half_w ? (w + 1) / 2 : w;
    // Halved chroma rows round up at the end to include the last one of an odd height; otherwise
    // chroma rows match picture rows one to one.
    const int c_begin = l_.half_h ? row_begin / 2 : row_begin, c_end = l_.half_h ? (row_end + 1) / 2 : row_end;
    for (int cy = c_begin; cy < c_end; ++cy) {
        const int y0 = l_.half_h ? 2 * cy : cy;
        const PIXEL_YC *r0 = in + static_cast<ptrdiff_t>(y0) * pitch;
        // At the bottom of an odd height the last row is used twice, so the sum still has n_
        // terms.
        const PIXEL_YC *r1 = l_.half_h && y0 + 1 < h ? r0 + pitch : r0;
        uint8_t *ur = planes[1] + static_cast<ptrdiff_t>(cy) * strides[1];
        uint8_t *vr = planes[2] + static_cast<ptrdiff_t>(cy) * strides[2];
        for (int i = 0; i < cw; ++i) {
            const int x0 = l_.half_w ? 2 * i : i, x1 = l_.half_w && x0 + 1 < w ? x0 + 1 : x0;
            // The branches below must add exactly n_ clamped values: fewer or more would shift the
            // average, and a sum beyond 2048 * n_ would leave the table.
            int su = std::clamp<int>(r0[x0].cb, -2048, 2048), sv = std::clamp<int>(r0[x0].cr, -2048, 2048);
            if (l_.half_w) {
                su += std::clamp<int>(r0[x1].cb, -2048, 2048);
                sv += std::clamp<int>(r0[x1].cr, -2048, 2048);
            }
            if (l_.half_h) {
                su += std::clamp<int>(r1[x0].cb, -2048, 2048);
                sv += std::clamp<int>(r1[x0].cr, -2048, 2048);
                if (l_.half_w) {
                    su += std::clamp<int>(r1[x1].cb, -2048, 2048);
                    sv += std::clamp<int>(r1[x1].cr, -2048, 2048);
                }
            }
            if (wide) {
                reinterpret_cast<uint16_t *>(ur)[i] = co[su];
                reinterpret_cast<uint16_t *>(vr)[i] = co[sv];
            } else {
                ur[i] = static_cast<uint8_t>(co[su]);
                vr[i] = static_cast<uint8_t>(co[sv]);
            }
        }
    }
}

}  // namespace velkaro
