// The conversions of convert.h: RGB by the matrices' own figures (8 bits
// scaled by 4096 / 255), YUV of 8 to 16 bits (16-bit steps are sixteenths
// of the editor's), 8-bit 4:2:0 on its own fast path, whole rows each.
// Rows go in pieces of 512 pixels, whose three planes of 16-bit values
// (3 KiB) stay in the first-level cache; the interleaving is SSE2 where
// there is SSE2, and the two conversions that gain most are built for AVX2
// as well.
#include "pixels/convert.h"

#include <algorithm>
#include <cmath>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#define VELKARO_CONVERT_SSE2 1
#else
#define VELKARO_CONVERT_SSE2 0
#endif

// The two conversions that gain most from 32-byte vectors (8-bit 4:2:0 in,
// a quarter faster; 16-bit rows out, nearly half) are built twice where the
// system picks a build as the program loads (GNU ifuncs): for any x86-64,
// and for AVX2.  Integer code only, so both give the same values;
// everything they call is built into each.  The others measured no faster.
// Not under ThreadSanitizer, whose instrumented resolvers would run before
// its runtime is up.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) && \
    !defined(__SANITIZE_THREAD__)
#define VELKARO_CONVERT_CLONES __attribute__((target_clones("avx2", "default"), flatten))
#else
#define VELKARO_CONVERT_CLONES
#endif

namespace velkaro {

namespace {

constexpr double kScale = 4096.0 / 255.0;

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
inline short chroma_in(int v) { return static_cast<short>((v - 32768 + 8) >> 4); }
inline uint16_t clamp16(int v) { return static_cast<uint16_t>(v < 0 ? 0 : v > 65535 ? 65535 : v); }
inline uint16_t luma_out(int y) { return clamp16(y * 16); }
inline uint16_t chroma_out(int c) { return clamp16(c * 16 + 32768); }

inline int clamp_luma(int v) { return v < 0 ? 0 : v > 4096 ? 4096 : v; }
inline int clamp_chroma(int v) { return v < -2048 ? -2048 : v > 2048 ? 2048 : v; }

// Rows are worked on in pieces of this many pixels, planes apart.
constexpr int kChunk = 512;

// The editor's pixels from three planes of values, and back.  The plane
// loops around them are plain enough for the compiler to vectorise; the
// interleaving is what it cannot do well, so SSE2 does it where there is SSE2.

// Eight pixels at a time as four 16-byte stores 12 bytes apart: each
// store's last 4 bytes are overwritten by the next, the last one's by the
// pixel after the eight, so there must be one.
#if VELKARO_CONVERT_SSE2
inline void store8(__m128i y, __m128i u, __m128i v, PIXEL_YC *out) {
    const __m128i first3 = _mm_setr_epi16(-1, -1, -1, 0, 0, 0, 0, 0);
    const __m128i next3 = _mm_setr_epi16(0, 0, 0, -1, -1, -1, 0, 0);
    const __m128i zero = _mm_setzero_si128();
    const __m128i yu_lo = _mm_unpacklo_epi16(y, u), yu_hi = _mm_unpackhi_epi16(y, u);
    const __m128i v_lo = _mm_unpacklo_epi16(v, zero), v_hi = _mm_unpackhi_epi16(v, zero);
    // Pairs of pixels of four words each: y u v 0 y u v 0.
    const __m128i pairs[4] = {_mm_unpacklo_epi32(yu_lo, v_lo), _mm_unpackhi_epi32(yu_lo, v_lo),
                              _mm_unpacklo_epi32(yu_hi, v_hi), _mm_unpackhi_epi32(yu_hi, v_hi)};
    char *d = reinterpret_cast<char *>(out);
    for (int k = 0; k < 4; ++k) {
        const __m128i p = pairs[k];
        const __m128i packed = _mm_or_si128(_mm_and_si128(p, first3), _mm_and_si128(_mm_srli_si128(p, 2), next3));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 12 * k), packed);
    }
}

inline __m128i load8(const int16_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
// Four words of each, alternating.
inline __m128i load4x2(const int16_t *a, const int16_t *b) {
    return _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(a)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i *>(b)));
}
#endif

void pack_pixels(const int16_t *__restrict ty, const int16_t *__restrict tu, const int16_t *__restrict tv,
                 PIXEL_YC *__restrict out, int n) {
    int x = 0;
#if VELKARO_CONVERT_SSE2
    for (; x + 8 < n; x += 8) store8(load8(ty + x), load8(tu + x), load8(tv + x), out + x);
#endif
    for (; x < n; ++x) out[x] = PIXEL_YC{ty[x], tu[x], tv[x]};
}

// The same with chroma of the even and the odd pixels apart.
void pack_pixels_420(const int16_t *__restrict ty, const int16_t *__restrict ue, const int16_t *__restrict uo,
                     const int16_t *__restrict ve, const int16_t *__restrict vo, PIXEL_YC *__restrict out, int n) {
    int x = 0;
#if VELKARO_CONVERT_SSE2
    for (; x + 8 < n; x += 8)
        store8(load8(ty + x), load4x2(ue + x / 2, uo + x / 2), load4x2(ve + x / 2, vo + x / 2), out + x);
#endif
    for (; x < n; ++x) {
        const int i = x / 2;
        out[x] = x % 2 == 0 ? PIXEL_YC{ty[x], ue[i], ve[i]} : PIXEL_YC{ty[x], uo[i], vo[i]};
    }
}

void unpack_pixels(const PIXEL_YC *__restrict in, int16_t *__restrict ty, int16_t *__restrict tu,
                   int16_t *__restrict tv, int n) {
    int x = 0;
#if VELKARO_CONVERT_SSE2
    // Four 16-byte loads 12 bytes apart: the last reads 4 bytes of the pixel
    // after the eight, so there must be one.
    const __m128i first3 = _mm_setr_epi16(-1, -1, -1, 0, 0, 0, 0, 0);
    const __m128i second3 = _mm_setr_epi16(0, 0, 0, 0, -1, -1, -1, 0);
    const char *bytes = reinterpret_cast<const char *>(in);
    for (; x + 8 < n; x += 8) {
        const char *s = bytes + 6 * static_cast<ptrdiff_t>(x);
        __m128i p[4];
        for (int k = 0; k < 4; ++k) {
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 12 * k));
            // y u v 0 y u v 0
            p[k] = _mm_or_si128(_mm_and_si128(c, first3), _mm_and_si128(_mm_slli_si128(c, 2), second3));
        }
        const __m128i t0 = _mm_unpacklo_epi16(p[0], p[1]), t1 = _mm_unpackhi_epi16(p[0], p[1]);
        const __m128i t2 = _mm_unpacklo_epi16(p[2], p[3]), t3 = _mm_unpackhi_epi16(p[2], p[3]);
        const __m128i s0 = _mm_unpacklo_epi16(t0, t1), s1 = _mm_unpackhi_epi16(t0, t1);
        const __m128i s2 = _mm_unpacklo_epi16(t2, t3), s3 = _mm_unpackhi_epi16(t2, t3);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(ty + x), _mm_unpacklo_epi64(s0, s2));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(tu + x), _mm_unpackhi_epi64(s0, s2));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(tv + x), _mm_unpacklo_epi64(s1, s3));
    }
#endif
    for (; x < n; ++x) {
        ty[x] = in[x].y;
        tu[x] = in[x].cb;
        tv[x] = in[x].cr;
    }
}

struct Matrix {
    double yr, yg, yb;      // RGB to luma
    double ur, ug, ub;      // to cb
    double vr, vg, vb;      // to cr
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

const Matrix &matrix(YcMatrix m) {
    return kMatrices[static_cast<int>(m)];
}

}  // namespace

PIXEL_YC rgb_to_yc(const PIXEL &rgb, YcMatrix mat) {
    const Matrix &m = matrix(mat);
    const double r = rgb.r, g = rgb.g, b = rgb.b;
    PIXEL_YC yc;
    yc.y = round_to_short((m.yr * r + m.yg * g + m.yb * b) * kScale);
    yc.cb = round_to_short((m.ur * r + m.ug * g + m.ub * b) * kScale);
    yc.cr = round_to_short((m.vr * r + m.vg * g + m.vb * b) * kScale);
    return yc;
}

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

PIXEL_YC yuv16_to_yc(uint16_t y, uint16_t u, uint16_t v) {
    return PIXEL_YC{luma_in(y), chroma_in(u), chroma_in(v)};
}

void yc_to_yuv16(const PIXEL_YC &yc, uint16_t *y, uint16_t *u, uint16_t *v) {
    // Clamped to the editor's range first: a frame may hold values beyond it.
    *y = luma_out(std::clamp<int>(yc.y, 0, 4096));
    *u = chroma_out(std::clamp<int>(yc.cb, -2048, 2048));
    *v = chroma_out(std::clamp<int>(yc.cr, -2048, 2048));
}

void yuv16_row_to_yc(const uint16_t *__restrict y, const uint16_t *__restrict u, const uint16_t *__restrict v,
                     PIXEL_YC *__restrict out, int w) {
    int16_t ty[kChunk], tu[kChunk], tv[kChunk];
    for (int at = 0; at < w; at += kChunk) {
        const int n = std::min(kChunk, w - at);
        const uint16_t *yc = y + at, *uc = u + at, *vc = v + at;
        // (v + 8) >> 4 without leaving 16 bits.
        for (int x = 0; x < n; ++x) ty[x] = static_cast<int16_t>((yc[x] >> 4) + ((yc[x] >> 3) & 1));
        for (int x = 0; x < n; ++x) tu[x] = static_cast<int16_t>((uc[x] >> 4) + ((uc[x] >> 3) & 1) - 2048);
        for (int x = 0; x < n; ++x) tv[x] = static_cast<int16_t>((vc[x] >> 4) + ((vc[x] >> 3) & 1) - 2048);
        pack_pixels(ty, tu, tv, out + at, n);
    }
}

VELKARO_CONVERT_CLONES
void yc_row_to_yuv16(const PIXEL_YC *__restrict in, uint16_t *__restrict y, uint16_t *__restrict u,
                     uint16_t *__restrict v, int w) {
    int16_t ty[kChunk], tu[kChunk], tv[kChunk];
    for (int at = 0; at < w; at += kChunk) {
        const int n = std::min(kChunk, w - at);
        unpack_pixels(in + at, ty, tu, tv, n);
        uint16_t *yc = y + at, *uc = u + at, *vc = v + at;
        for (int x = 0; x < n; ++x) yc[x] = luma_out(clamp_luma(ty[x]));
        for (int x = 0; x < n; ++x) uc[x] = chroma_out(clamp_chroma(tu[x]));
        for (int x = 0; x < n; ++x) vc[x] = chroma_out(clamp_chroma(tv[x]));
    }
}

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

// The 8-bit forms in integers, exact to the rounded ratios (4096 / 255 and
// 4096 / 219 for luma, 4096 / 255 and 4096 / 224 for chroma; no value falls
// on a half): luma by its 8-bit value, chroma by 16 x its interpolated
// 8-bit value (0..4080).
// The arguments are 16-bit and each factor too, so that vectorised the
// products are 16 x 16 bits (s * 65793 as s * 65536 + s * 257), and every
// result fits 16 bits before it is clamped (SSE2 has 16-bit min and max).
inline int16_t narrow(int v) { return static_cast<int16_t>(v); }
inline int16_t clamp_luma16(int16_t v) { return v < 0 ? int16_t{0} : v > 4096 ? int16_t{4096} : v; }
inline int16_t clamp_chroma16(int16_t v) { return v < -2048 ? int16_t{-2048} : v > 2048 ? int16_t{2048} : v; }
inline int16_t luma8_in_full(int16_t v) { return narrow((v * 4112 + 128) >> 8); }
inline int16_t luma8_in_limited(int16_t v) { return clamp_luma16(narrow((v * 4788 - 76480) >> 8)); }
// Chroma as the high halves of 16-bit products: s - 2056 + (4 s + 477) * 257
// / 2^18 is s + (s * 257 - 134711300) / 2^16, and with t = s - 2048,
// t + (2 t + 7) * 4680 / 2^16 is (s * 4681 - 9584642) / 2^12 (all rounded
// down), for every s of 0..4080.
inline int16_t chroma8_in_full(int16_t s) {
    const auto q = static_cast<uint16_t>(4 * s + 477);
    return clamp_chroma16(narrow(s - 2056 + static_cast<uint16_t>((q * 257u) >> 16) / 4));
}
inline int16_t chroma8_in_limited(int16_t s) {
    const auto t = static_cast<int16_t>(s - 2048), q = static_cast<int16_t>(2 * t + 7);
    return clamp_chroma16(narrow(t + static_cast<int16_t>((q * 4680) >> 16)));
}
// Limited range out, halves up: luma by editor value, chroma by the sum of
// four editor values.
inline uint8_t luma8_out(int y) { return static_cast<uint8_t>(16 + ((clamp_luma(y) * 219 + 2048) >> 12)); }
inline uint8_t chroma8_out(int sum) { return static_cast<uint8_t>(128 + ((sum * 7 + 256) >> 9)); }

// One row of chroma into the editor's scale: `r` holds 4 x the vertically
// interpolated samples, r[0] and r[cw + 1] repeating the edges; pixel 2i
// (into `even`) leans on the sample to its left, 2i + 1 (`odd`) on the one
// to its right.
template <bool Full>
void chroma420_row(const uint16_t *__restrict r, int16_t *__restrict even, int16_t *__restrict odd, int cw) {
    for (int i = 0; i < cw; ++i) {
        const auto s = static_cast<int16_t>(3 * r[i + 1] + r[i]);
        even[i] = Full ? chroma8_in_full(s) : chroma8_in_limited(s);
    }
    for (int i = 0; i < cw; ++i) {
        const auto s = static_cast<int16_t>(3 * r[i + 1] + r[i + 2]);
        odd[i] = Full ? chroma8_in_full(s) : chroma8_in_limited(s);
    }
}

template <bool Full>
void luma8_row(const uint8_t *__restrict y, int16_t *__restrict out, int n) {
    for (int x = 0; x < n; ++x) {
        const auto v = static_cast<int16_t>(y[x]);
        out[x] = Full ? luma8_in_full(v) : luma8_in_limited(v);
    }
}

void vertical420(const uint8_t *__restrict own, const uint8_t *__restrict other, uint16_t *__restrict r, int cw) {
    for (int i = 0; i < cw; ++i) r[i + 1] = static_cast<uint16_t>(3 * own[i] + other[i]);
    r[0] = r[1];
    r[cw + 1] = r[cw];
}

}  // namespace

VELKARO_CONVERT_CLONES
void yuv420p8_to_yc(const uint8_t *y, int y_stride, const uint8_t *u, const uint8_t *v, int c_stride,
                    bool full_range, int w, int h, PIXEL_YC *out, int pitch, int row_begin, int row_end) {
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    row_begin = std::max(0, row_begin & ~1);
    row_end = std::min(h, row_end);
    if (row_begin >= row_end || w <= 0) return;
    // Chroma rows interpolated vertically (weights 3 and 1, so 4 x the value),
    // then horizontally (again 4 x): 16 x the 8-bit value.
    const size_t cwp = static_cast<size_t>(cw) + 2;
    std::vector<uint16_t> rows(2 * cwp);
    uint16_t *ru = rows.data(), *rv = ru + cwp;
    std::vector<int16_t> planes(static_cast<size_t>(w) + 4 * static_cast<size_t>(cw));
    int16_t *ty = planes.data(), *ue = ty + w, *uo = ue + cw, *ve = uo + cw, *vo = ve + cw;
    for (int row = row_begin; row < row_end; ++row) {
        const int cy = row / 2;
        const int other = row % 2 == 0 ? (cy > 0 ? cy - 1 : 0) : (cy + 1 < ch ? cy + 1 : ch - 1);
        const uint8_t *u0 = u + static_cast<ptrdiff_t>(cy) * c_stride, *u1 = u + static_cast<ptrdiff_t>(other) * c_stride;
        const uint8_t *v0 = v + static_cast<ptrdiff_t>(cy) * c_stride, *v1 = v + static_cast<ptrdiff_t>(other) * c_stride;
        vertical420(u0, u1, ru, cw);
        vertical420(v0, v1, rv, cw);
        const uint8_t *yr = y + static_cast<ptrdiff_t>(row) * y_stride;
        if (full_range) {
            luma8_row<true>(yr, ty, w);
            chroma420_row<true>(ru, ue, uo, cw);
            chroma420_row<true>(rv, ve, vo, cw);
        } else {
            luma8_row<false>(yr, ty, w);
            chroma420_row<false>(ru, ue, uo, cw);
            chroma420_row<false>(rv, ve, vo, cw);
        }
        pack_pixels_420(ty, ue, uo, ve, vo, out + static_cast<ptrdiff_t>(row) * pitch, w);
    }
}

void yc_to_yuv420p8(const PIXEL_YC *in, int pitch, int w, int h, uint8_t *y, int y_stride, uint8_t *u, uint8_t *v,
                    int c_stride, int row_begin, int row_end) {
    row_begin = std::max(0, row_begin & ~1);
    row_end = std::min(h, row_end);
    if (row_begin >= row_end || w <= 0) return;
    const int cw = (w + 1) / 2;
    // Both rows of a chroma row as planes, each one pixel longer (an odd
    // width's last pixel repeated).
    const size_t n = static_cast<size_t>(2 * cw);
    std::vector<int16_t> planes(6 * n);
    int16_t *y0 = planes.data(), *b0 = y0 + n, *r0 = b0 + n, *y1 = r0 + n, *b1 = y1 + n, *r1 = b1 + n;
    for (int cy = row_begin / 2; cy < (row_end + 1) / 2; ++cy) {
        const int top = 2 * cy, bottom = top + 1 < h ? top + 1 : top;
        unpack_pixels(in + static_cast<ptrdiff_t>(top) * pitch, y0, b0, r0, w);
        unpack_pixels(in + static_cast<ptrdiff_t>(bottom) * pitch, y1, b1, r1, w);
        if (w % 2 != 0) {
            b0[w] = b0[w - 1];
            r0[w] = r0[w - 1];
            b1[w] = b1[w - 1];
            r1[w] = r1[w - 1];
        }
        uint8_t *yt = y + static_cast<ptrdiff_t>(top) * y_stride;
        for (int x = 0; x < w; ++x) yt[x] = luma8_out(y0[x]);
        if (top + 1 < row_end) {
            uint8_t *yb = y + static_cast<ptrdiff_t>(top + 1) * y_stride;
            for (int x = 0; x < w; ++x) yb[x] = luma8_out(y1[x]);
        }
        uint8_t *ur = u + static_cast<ptrdiff_t>(cy) * c_stride, *vr = v + static_cast<ptrdiff_t>(cy) * c_stride;
        for (int i = 0; i < cw; ++i)
            ur[i] = chroma8_out(clamp_chroma(b0[2 * i]) + clamp_chroma(b0[2 * i + 1]) + clamp_chroma(b1[2 * i]) +
                                clamp_chroma(b1[2 * i + 1]));
        for (int i = 0; i < cw; ++i)
            vr[i] = chroma8_out(clamp_chroma(r0[2 * i]) + clamp_chroma(r0[2 * i + 1]) + clamp_chroma(r1[2 * i]) +
                                clamp_chroma(r1[2 * i + 1]));
    }
}

// --- planar YUV of any depth ---------------------------------------------------

namespace {

constexpr int kFraction = 32;

// value * 2^32 / div, rounded.
int64_t ratio(double value, double div) {
    return static_cast<int64_t>(std::llround(value * 4294967296.0 / div));
}

inline short scaled(int64_t v, int64_t off, int64_t mul, int lo, int hi) {
    const int64_t e = ((v - off) * mul + (int64_t{1} << (kFraction - 1))) >> kFraction;
    return static_cast<short>(e < lo ? lo : e > hi ? hi : e);
}

}  // namespace

YuvToYc::YuvToYc(const YuvLayout &layout) : l_(layout) {
    const double unit = static_cast<double>(1 << (l_.depth - 8));
    const double top = static_cast<double>((1 << l_.depth) - 1);
    // Chroma sums: halved chroma is interpolated with weights 3 and 1 each
    // way it is halved (4 x the value each way).
    c_weight_ = (l_.half_w ? 4 : 1) * (l_.half_h ? 4 : 1);
    if (l_.full_range) {
        y_off_ = 0;
        y_mul_ = ratio(4096.0, top);
        c_mul_ = ratio(4096.0, top * c_weight_);
    } else {
        y_off_ = 16 << (l_.depth - 8);
        y_mul_ = ratio(4096.0, 219.0 * unit);
        c_mul_ = ratio(4096.0, 224.0 * unit * c_weight_);
    }
    c_off_ = static_cast<int64_t>(c_weight_) << (l_.depth - 1);
    if (l_.depth > 12) return;
    for (int64_t v = 0;; ++v) {
        luma_.push_back(scaled(v, y_off_, y_mul_, 0, 4096));
        if (luma_.back() == 4096) break;
    }
    for (int64_t v = 0;; ++v) {
        chroma_.push_back(scaled(v, c_off_, c_mul_, -2048, 2048));
        if (chroma_.back() == 2048) break;
    }
}

void YuvToYc::convert(const uint8_t *const planes[3], const int strides[3], int w, int h, PIXEL_YC *out, int pitch,
                      int row_begin, int row_end) const {
    const bool wide = l_.depth > 8;
    row_begin = std::max(0, row_begin & ~1);
    row_end = std::min(h, row_end);
    if (row_begin >= row_end || w <= 0) return;
    const int cw = l_.half_w ? (w + 1) / 2 : w, ch = l_.half_h ? (h + 1) / 2 : h;
    // Planes of one row: luma, the chroma sums (halved chroma: a sample of
    // each side, the edges repeated) and the results.
    const size_t n = static_cast<size_t>(w) + 2;
    std::vector<int32_t> sums(4 * n);
    int32_t *yv = sums.data(), *su = yv + n, *sv = su + n, *mix = sv + n;
    std::vector<int16_t> res(3 * n);
    int16_t *ty = res.data(), *tu = ty + n, *tv = tu + n;
    auto read = [wide](const uint8_t *row, int32_t *to, int count) {
        if (wide) {
            const auto *r16 = reinterpret_cast<const uint16_t *>(row);
            for (int x = 0; x < count; ++x) to[x] = r16[x];
        } else {
            for (int x = 0; x < count; ++x) to[x] = row[x];
        }
    };
    // 3 x the near row and 1 x the other when halved down.
    auto vertical = [&](const uint8_t *own, const uint8_t *other, int32_t *to) {
        read(own, to, cw);
        if (!l_.half_h) return;
        read(other, mix, cw);
        for (int i = 0; i < cw; ++i) to[i] = 3 * to[i] + mix[i];
    };
    // Halved across: pixel 2i leans on the sample to its left, 2i + 1 on the
    // one to its right (weights 3 and 1); `col` holds the samples, and is
    // rewritten with the pixels' sums.
    auto across = [&](int32_t *col) {
        if (!l_.half_w) return;
        for (int i = cw - 1; i >= 0; --i) mix[i + 1] = col[i];
        mix[0] = mix[1];
        mix[cw + 1] = mix[cw];
        for (int i = 0; i < cw; ++i) {
            col[2 * i] = 3 * mix[i + 1] + mix[i];
            col[2 * i + 1] = 3 * mix[i + 1] + mix[i + 2];
        }
    };
    for (int row = row_begin; row < row_end; ++row) {
        read(planes[0] + static_cast<ptrdiff_t>(row) * strides[0], yv, w);
        if (luma_.empty()) {
            for (int x = 0; x < w; ++x) ty[x] = scaled(yv[x], y_off_, y_mul_, 0, 4096);
        } else {
            const int16_t *t = luma_.data();
            const int32_t last = static_cast<int32_t>(luma_.size()) - 1;
            for (int x = 0; x < w; ++x) ty[x] = t[std::min(yv[x], last)];
        }
        if (l_.grey) {
            std::fill(tu, tu + w, int16_t{0});
            std::fill(tv, tv + w, int16_t{0});
        } else {
            // The chroma rows this row leans on.
            int cy = row, other = row;
            if (l_.half_h) {
                cy = row / 2;
                other = row % 2 == 0 ? (cy > 0 ? cy - 1 : 0) : (cy + 1 < ch ? cy + 1 : ch - 1);
            }
            vertical(planes[1] + static_cast<ptrdiff_t>(cy) * strides[1],
                     planes[1] + static_cast<ptrdiff_t>(other) * strides[1], su);
            across(su);
            vertical(planes[2] + static_cast<ptrdiff_t>(cy) * strides[2],
                     planes[2] + static_cast<ptrdiff_t>(other) * strides[2], sv);
            across(sv);
            if (chroma_.empty()) {
                for (int x = 0; x < w; ++x) tu[x] = scaled(su[x], c_off_, c_mul_, -2048, 2048);
                for (int x = 0; x < w; ++x) tv[x] = scaled(sv[x], c_off_, c_mul_, -2048, 2048);
            } else {
                const int16_t *t = chroma_.data();
                const int32_t last = static_cast<int32_t>(chroma_.size()) - 1;
                for (int x = 0; x < w; ++x) tu[x] = t[std::min(su[x], last)];
                for (int x = 0; x < w; ++x) tv[x] = t[std::min(sv[x], last)];
            }
        }
        pack_pixels(ty, tu, tv, out + static_cast<ptrdiff_t>(row) * pitch, w);
    }
}

YcToYuv::YcToYuv(const YuvLayout &layout) : l_(layout), n_((layout.half_w ? 2 : 1) * (layout.half_h ? 2 : 1)) {
    const double unit = static_cast<double>(1 << (l_.depth - 8));
    const double top = static_cast<double>((1 << l_.depth) - 1);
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
        chroma_[static_cast<size_t>(sum + 2048 * n_)] = static_cast<uint16_t>(std::lround(std::clamp(v, 0.0, top)));
    }
}

void YcToYuv::convert(const PIXEL_YC *in, int pitch, int w, int h, uint8_t *const planes[3], const int strides[3],
                      int row_begin, int row_end) const {
    const bool wide = l_.depth > 8;
    row_begin = std::max(0, row_begin & ~1);
    row_end = std::min(h, row_end);
    if (row_begin >= row_end || w <= 0) return;
    const uint16_t *lo = luma_.data();
    const uint16_t *co = chroma_.data() + 2048 * n_;
    // Two rows as planes, each one pixel longer (an odd width's last pixel
    // repeated), and the chroma sums.
    const size_t n = static_cast<size_t>(w) + 2;
    std::vector<int16_t> rows(6 * n);
    int16_t *y0 = rows.data(), *b0 = y0 + n, *r0 = b0 + n, *y1 = r0 + n, *b1 = y1 + n, *r1 = b1 + n;
    std::vector<int32_t> sums(n);
    int32_t *sum = sums.data();
    auto put = [wide](uint8_t *row, int i, uint16_t v) {
        if (wide)
            reinterpret_cast<uint16_t *>(row)[i] = v;
        else
            row[i] = static_cast<uint8_t>(v);
    };
    auto luma = [&](const int16_t *ty, uint8_t *row) {
        for (int x = 0; x < w; ++x) put(row, x, lo[clamp_luma(ty[x])]);
    };
    const int cw = l_.half_w ? (w + 1) / 2 : w;
    // The sum of a chroma sample's clamped pixels, from one or two rows.
    auto chroma = [&](const int16_t *a, const int16_t *b, uint8_t *row) {
        if (l_.half_w) {
            if (b != nullptr)
                for (int i = 0; i < cw; ++i)
                    sum[i] = clamp_chroma(a[2 * i]) + clamp_chroma(a[2 * i + 1]) + clamp_chroma(b[2 * i]) +
                             clamp_chroma(b[2 * i + 1]);
            else
                for (int i = 0; i < cw; ++i) sum[i] = clamp_chroma(a[2 * i]) + clamp_chroma(a[2 * i + 1]);
        } else {
            if (b != nullptr)
                for (int i = 0; i < cw; ++i) sum[i] = clamp_chroma(a[i]) + clamp_chroma(b[i]);
            else
                for (int i = 0; i < cw; ++i) sum[i] = clamp_chroma(a[i]);
        }
        for (int i = 0; i < cw; ++i) put(row, i, co[sum[i]]);
    };
    auto unpack = [&](int row, int16_t *ty, int16_t *tu, int16_t *tv) {
        unpack_pixels(in + static_cast<ptrdiff_t>(row) * pitch, ty, tu, tv, w);
        ty[w] = ty[w - 1];
        tu[w] = tu[w - 1];
        tv[w] = tv[w - 1];
    };
    auto plane_row = [&](int plane, int row) { return planes[plane] + static_cast<ptrdiff_t>(row) * strides[plane]; };
    if (l_.grey || !l_.half_h) {
        for (int row = row_begin; row < row_end; ++row) {
            unpack(row, y0, b0, r0);
            luma(y0, plane_row(0, row));
            if (l_.grey) continue;
            chroma(b0, nullptr, plane_row(1, row));
            chroma(r0, nullptr, plane_row(2, row));
        }
        return;
    }
    for (int cy = row_begin / 2; cy < (row_end + 1) / 2; ++cy) {
        const int top = 2 * cy, bottom = top + 1 < h ? top + 1 : top;
        unpack(top, y0, b0, r0);
        unpack(bottom, y1, b1, r1);
        luma(y0, plane_row(0, top));
        if (top + 1 < row_end) luma(y1, plane_row(0, top + 1));
        chroma(b0, b1, plane_row(1, cy));
        chroma(r0, r1, plane_row(2, cy));
    }
}

}  // namespace velkaro
