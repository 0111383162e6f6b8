// The conversions of convert.h: RGB by the matrices' own figures (8 bits
// scaled by 4096 / 255), YUV of 8 to 16 bits (16-bit steps are sixteenths
// of the editor's), whole rows each.
// Rows go in pieces of 512 pixels, whose three planes of 16-bit values
// (3 KiB) stay in the first-level cache; the interleaving is SSE2 where
// there is SSE2, and the two conversions that gain most are built for AVX2
// as well.  Semi-planar and packed YUV are the planar conversions with each
// component read at its own offset and step, and written as rows of
// samples interleaved whole into the frame's rows.
#include "pixels/convert.h"

#include <algorithm>
#include <cstdint>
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
void pack_pixels_halved(const int16_t *__restrict ty, const int16_t *__restrict ue, const int16_t *__restrict uo,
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

// --- planar YUV of any depth ---------------------------------------------------

bool operator==(const YuvLayout &a, const YuvLayout &b) {
    return a.depth == b.depth && a.half_w == b.half_w && a.half_h == b.half_h && a.full_range == b.full_range &&
           a.grey == b.grey && a.cosited_x == b.cosited_x && a.cosited_y == b.cosited_y &&
           a.packing == b.packing && a.shift == b.shift;
}

namespace {

// a / b rounded, halves up (b > 0).
int64_t rounded_div(int64_t a, int64_t b) {
    const int64_t n = 2 * a + b, d = 2 * b;
    return n >= 0 ? n / d : -((-n + d - 1) / d);
}

struct Range {
    int offset, span, top;
};

Range luma_range(const YuvLayout &l) {
    const int unit = 1 << (l.depth - 8), top = (1 << l.depth) - 1;
    return l.full_range ? Range{0, top, top} : Range{16 * unit, 219 * unit, top};
}

Range chroma_range(const YuvLayout &l) {
    const int unit = 1 << (l.depth - 8), top = (1 << l.depth) - 1;
    return Range{1 << (l.depth - 1), l.full_range ? top : 224 * unit, top};
}

std::vector<int16_t> in_table(const Range &r) {
    std::vector<int16_t> t(static_cast<size_t>(r.top) + 1);
    for (int v = 0; v <= r.top; ++v)
        t[static_cast<size_t>(v)] = static_cast<int16_t>(rounded_div(int64_t{v - r.offset} * 4096, r.span));
    return t;
}

// The table as (v x mul + add) >> shift in 32 bits, which vectorises, where
// such a form gives every entry exactly (up to 12 bits it does); else
// shift 0, and the table is read.
YuvToYc::Map in_map(const std::vector<int16_t> &table, const Range &r) {
    YuvToYc::Map m{0, 0, 0};
    if (r.top > 4095) return m;
    for (int shift = 20; shift >= 4; --shift) {
        const int64_t mul = (int64_t{4096} << shift) / r.span + 1;
        for (const int64_t mul_try : {mul - 1, mul}) {
            const int64_t add = (int64_t{1} << (shift - 1)) - r.offset * mul_try;
            bool fits = true;
            for (int v = 0; v <= r.top && fits; ++v) {
                const int64_t e = v * mul_try + add;
                fits = v * mul_try < INT32_MAX && e > INT32_MIN && e < INT32_MAX &&
                       (e >> shift) == table[static_cast<size_t>(v)];
            }
            if (fits) return YuvToYc::Map{static_cast<int>(mul_try), static_cast<int>(add), shift};
        }
    }
    return m;
}

// A quarter of the limited slope at b, between a and c (see convert.h): the
// smallest of (c - a) / 2, 2 (b - a) and 2 (c - b) when all three have one
// sign, else 0; in eighths, rounded.
inline int quarter_slope(int a, int b, int c) {
    const int l = b - a, r = c - b;
    const int s = l + r, l4 = 4 * l, r4 = 4 * r;
    const int lo = std::min(s, std::min(l4, r4)), hi = std::max(s, std::max(l4, r4));
    return (std::max(lo, 0) + std::min(hi, 0) + 4) >> 3;
}

// Where one component's samples lie: row r's first at base + r x stride
// (bytes), each next `step` samples on.
struct Samples {
    const uint8_t *base;
    ptrdiff_t stride;
    int step;
};

// The components' samples of a frame of this packing, in y, u, v order.
// T: the sample.  V210 is unpacked a row at a time (see planar_to_yc).
template <typename T>
void samples_of(const YuvLayout &l, const uint8_t *const planes[3], const int strides[3], Samples out[3]) {
    const ptrdiff_t t = sizeof(T);
    auto at = [&](int plane, int offset, int step) { return Samples{planes[plane] + offset * t, strides[plane], step}; };
    switch (l.packing) {
    case YuvPacking::Planar:
        out[0] = at(0, 0, 1);
        out[1] = l.grey ? out[0] : at(1, 0, 1);
        out[2] = l.grey ? out[0] : at(2, 0, 1);
        return;
    case YuvPacking::PlanarYvu: out[0] = at(0, 0, 1), out[1] = at(2, 0, 1), out[2] = at(1, 0, 1); return;
    case YuvPacking::SemiPlanar: out[0] = at(0, 0, 1), out[1] = at(1, 0, 2), out[2] = at(1, 1, 2); return;
    case YuvPacking::SemiPlanarVu: out[0] = at(0, 0, 1), out[1] = at(1, 1, 2), out[2] = at(1, 0, 2); return;
    case YuvPacking::Yuyv: out[0] = at(0, 0, 2), out[1] = at(0, 1, 4), out[2] = at(0, 3, 4); return;
    case YuvPacking::Uyvy: out[0] = at(0, 1, 2), out[1] = at(0, 0, 4), out[2] = at(0, 2, 4); return;
    case YuvPacking::Yvyu: out[0] = at(0, 0, 2), out[1] = at(0, 3, 4), out[2] = at(0, 1, 4); return;
    case YuvPacking::Ayuv: out[0] = at(0, 1, 4), out[1] = at(0, 2, 4), out[2] = at(0, 3, 4); return;
    case YuvPacking::V210: out[0] = out[1] = out[2] = at(0, 0, 1); return;
    }
}

inline uint32_t get_le32(const uint8_t *p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

inline void put_le32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// One v210 row of `groups` groups of six pixels into rows of samples (6 and
// 3 a group), and back.
void unpack_v210(const uint8_t *__restrict row, uint16_t *__restrict y, uint16_t *__restrict u,
                 uint16_t *__restrict v, int groups) {
    for (int g = 0; g < groups; ++g, row += 16, y += 6, u += 3, v += 3) {
        uint32_t w[4];
        for (int k = 0; k < 4; ++k) w[k] = get_le32(row + 4 * k);
        auto f = [](uint32_t word, int k) { return static_cast<uint16_t>((word >> (10 * k)) & 1023); };
        u[0] = f(w[0], 0), y[0] = f(w[0], 1), v[0] = f(w[0], 2);
        y[1] = f(w[1], 0), u[1] = f(w[1], 1), y[2] = f(w[1], 2);
        v[1] = f(w[2], 0), y[3] = f(w[2], 1), u[2] = f(w[2], 2);
        y[4] = f(w[3], 0), v[2] = f(w[3], 1), y[5] = f(w[3], 2);
    }
}

template <typename T>
void pack_v210(const T *__restrict y, const T *__restrict u, const T *__restrict v, uint8_t *__restrict row,
               int groups) {
    for (int g = 0; g < groups; ++g, row += 16, y += 6, u += 3, v += 3) {
        auto word = [](uint32_t a, uint32_t b, uint32_t c) { return a | b << 10 | c << 20; };
        put_le32(row, word(u[0], y[0], v[0]));
        put_le32(row + 4, word(y[1], u[1], y[2]));
        put_le32(row + 8, word(v[1], y[3], u[2]));
        put_le32(row + 12, word(y[4], v[2], y[5]));
    }
}

// Samples of one row into the editor's scale; wide samples past the
// depth's top read as the top.  Step: samples from one to the next, 0 for
// `step`'s.
template <typename T, int Step>
void look_up_stepped(const T *__restrict s, int step, int low, const YuvToYc::Map &m,
                     const int16_t *__restrict table, int top, int16_t *__restrict out, int n) {
    const int st = Step > 0 ? Step : step;
    if (m.shift > 0) {
        const int mul = m.mul, add = m.add, shift = m.shift;
        if (sizeof(T) == 1) {
            for (int x = 0; x < n; ++x) out[x] = static_cast<int16_t>((s[x * st] * mul + add) >> shift);
        } else {
            for (int x = 0; x < n; ++x)
                out[x] = static_cast<int16_t>((std::min<int>(s[x * st] >> low, top) * mul + add) >> shift);
        }
    } else if (sizeof(T) == 1) {
        for (int x = 0; x < n; ++x) out[x] = table[s[x * st]];
    } else {
        for (int x = 0; x < n; ++x) out[x] = table[std::min<int>(s[x * st] >> low, top)];
    }
}

// Row `row` of a component; `low`: the bits below a wide sample.
template <typename T>
void look_up(const Samples &src, int row, int low, const YuvToYc::Map &m, const int16_t *table, int top,
             int16_t *out, int n) {
    const T *s = reinterpret_cast<const T *>(src.base + static_cast<ptrdiff_t>(row) * src.stride);
    switch (src.step) {
    case 1: look_up_stepped<T, 1>(s, 1, low, m, table, top, out, n); break;
    case 2: look_up_stepped<T, 2>(s, 2, low, m, table, top, out, n); break;
    case 4: look_up_stepped<T, 4>(s, 4, low, m, table, top, out, n); break;
    default: look_up_stepped<T, 0>(s, src.step, low, m, table, top, out, n); break;
    }
}

// One chroma plane of a band: its rows in the editor's scale, the last few
// kept (each is read for up to four pixel rows).
template <typename T>
struct ChromaRows {
    const YuvLayout &l;
    const YuvToYc::Map &map;
    const int16_t *table;
    Samples src;
    int cw, ch;
    int16_t *slots;  // 4 rows of cw
    int held[4];
    int16_t *r;      // the row the pixels take, cw + 2 (the edges repeated)
    int16_t *slope;  // centred down: the quarter slopes of chroma row slope_of, cw
    int slope_of;

    const int16_t *row(int cy) {
        const int k = cy & 3;
        int16_t *to = slots + static_cast<size_t>(k) * cw;
        if (held[k] != cy) {
            look_up<T>(src, cy, l.shift, map, table, (1 << l.depth) - 1, to, cw);
            held[k] = cy;
        }
        return to;
    }

    // The chroma of pixel row `row` into `out` (w values), or halved
    // across, of its even pixels into `out` and of its odd ones into `odd`
    // (cw values each).
    void pixels(int pixel_row, int w, int16_t *__restrict out, int16_t *__restrict odd) {
        int16_t *rr = r + 1;
        if (!l.half_h) {
            const int16_t *own = row(pixel_row);
            std::copy(own, own + cw, rr);
        } else {
            const int cy = pixel_row / 2;
            const bool second = pixel_row % 2 != 0;
            if (l.cosited_y) {
                const int16_t *__restrict a = row(cy);
                if (!second) {
                    std::copy(a, a + cw, rr);
                } else {
                    const int16_t *__restrict b = row(std::min(cy + 1, ch - 1));
                    for (int i = 0; i < cw; ++i) rr[i] = static_cast<int16_t>((a[i] + b[i] + 1) >> 1);
                }
            } else {
                // Both pixel rows of a chroma row lean on the same slopes.
                const int16_t *__restrict b = row(cy);
                int16_t *__restrict d = slope;
                if (slope_of != cy) {
                    const int16_t *__restrict a = row(std::max(cy - 1, 0));
                    const int16_t *__restrict c = row(std::min(cy + 1, ch - 1));
                    for (int i = 0; i < cw; ++i) d[i] = static_cast<int16_t>(quarter_slope(a[i], b[i], c[i]));
                    slope_of = cy;
                }
                if (second)
                    for (int i = 0; i < cw; ++i) rr[i] = static_cast<int16_t>(b[i] + d[i]);
                else
                    for (int i = 0; i < cw; ++i) rr[i] = static_cast<int16_t>(b[i] - d[i]);
            }
        }
        if (!l.half_w) {
            std::copy(rr, rr + w, out);
            return;
        }
        r[0] = r[1];
        r[cw + 1] = r[cw];
        const int16_t *__restrict e = r;  // e[i + 1] is sample i
        if (l.cosited_x) {
            std::copy(e + 1, e + 1 + cw, out);
            for (int i = 0; i < cw; ++i) odd[i] = static_cast<int16_t>((e[i + 1] + e[i + 2] + 1) >> 1);
        } else {
            for (int i = 0; i < cw; ++i) {
                const int d = quarter_slope(e[i], e[i + 1], e[i + 2]);
                out[i] = static_cast<int16_t>(e[i + 1] - d);
                odd[i] = static_cast<int16_t>(e[i + 1] + d);
            }
        }
    }
};

template <typename T>
VELKARO_CONVERT_CLONES void planar_to_yc(const YuvLayout &l, const YuvToYc::Map &lm, const YuvToYc::Map &cm,
                                         const int16_t *luma, const int16_t *chroma, const uint8_t *const planes[3],
                                         const int strides[3], int w, int h, PIXEL_YC *out, int pitch, int row_begin,
                                         int row_end) {
    const int cw = l.half_w ? (w + 1) / 2 : w, ch = l.half_h ? (h + 1) / 2 : h;
    const int top = (1 << l.depth) - 1;
    const size_t n = static_cast<size_t>(w) + 2, cn = static_cast<size_t>(cw) + 2;
    Samples src[3];
    samples_of<T>(l, planes, strides, src);
    // v210: each row unpacked first into rows of samples, read from there.
    const bool v210 = l.packing == YuvPacking::V210;
    const int groups = v210 ? (w + 5) / 6 : 0;
    std::vector<uint16_t> unpacked(static_cast<size_t>(groups) * 12);
    uint16_t *vy = unpacked.data(), *vu = vy + 6 * groups, *vv = vu + 3 * groups;
    if (v210) {
        src[0] = Samples{reinterpret_cast<const uint8_t *>(vy), 0, 1};
        src[1] = Samples{reinterpret_cast<const uint8_t *>(vu), 0, 1};
        src[2] = Samples{reinterpret_cast<const uint8_t *>(vv), 0, 1};
    }
    std::vector<int16_t> scratch(5 * n + 2 * (5 * static_cast<size_t>(cw) + cn));
    // Halved across, tu and tv hold the even pixels' chroma, uo and vo the
    // odd ones'.
    int16_t *ty = scratch.data(), *tu = ty + n, *tv = tu + n, *uo = tv + n, *vo = uo + n;
    int16_t *slots = vo + n;
    // Each plane: 4 rows, the row taken, the slopes.
    const size_t each = 5 * static_cast<size_t>(cw) + cn;
    int16_t *s1 = slots, *s2 = slots + each;
    ChromaRows<T> u{l, cm, chroma, src[1], cw, ch, s1, {-1, -1, -1, -1}, s1 + 4 * cw, s1 + 4 * cw + cn, -1};
    ChromaRows<T> v{l, cm, chroma, src[2], cw, ch, s2, {-1, -1, -1, -1}, s2 + 4 * cw, s2 + 4 * cw + cn, -1};
    for (int row = row_begin; row < row_end; ++row) {
        if (v210) unpack_v210(planes[0] + static_cast<ptrdiff_t>(row) * strides[0], vy, vu, vv, groups);
        look_up<T>(src[0], row, l.shift, lm, luma, top, ty, w);
        PIXEL_YC *to = out + static_cast<ptrdiff_t>(row) * pitch;
        if (l.grey) {
            std::fill(tu, tu + w, int16_t{0});
            std::fill(tv, tv + w, int16_t{0});
            pack_pixels(ty, tu, tv, to, w);
        } else if (l.half_w) {
            u.pixels(row, w, tu, uo);
            v.pixels(row, w, tv, vo);
            pack_pixels_halved(ty, tu, uo, tv, vo, to, w);
        } else {
            u.pixels(row, w, tu, nullptr);
            v.pixels(row, w, tv, nullptr);
            pack_pixels(ty, tu, tv, to, w);
        }
    }
}

}  // namespace

YuvLayout settled(YuvLayout l) {
    l.depth = std::min(std::max(l.depth, 8), 16);
    switch (l.packing) {
    case YuvPacking::Yuyv:
    case YuvPacking::Uyvy:
    case YuvPacking::Yvyu:
        l.half_w = true;
        l.half_h = false;
        break;
    case YuvPacking::V210:
        l.half_w = true;
        l.half_h = false;
        l.depth = 10;
        l.shift = 0;
        break;
    case YuvPacking::Ayuv:
        l.half_w = l.half_h = false;
        break;
    default: break;
    }
    if (l.packing != YuvPacking::Planar) l.grey = false;
    if (l.depth == 8 || l.shift < 0 || l.shift > 16 - l.depth) l.shift = 0;
    return l;
}

YuvToYc::YuvToYc(const YuvLayout &layout)
    : l_(settled(layout)), luma_(in_table(luma_range(l_))), chroma_(in_table(chroma_range(l_))),
      luma_map_(in_map(luma_, luma_range(l_))), chroma_map_(in_map(chroma_, chroma_range(l_))) {}

void YuvToYc::convert(const uint8_t *const planes[3], const int strides[3], int w, int h, PIXEL_YC *out, int pitch,
                      int row_begin, int row_end) const {
    row_begin = std::max(0, row_begin & ~1);
    row_end = std::min(h, row_end);
    if (row_begin >= row_end || w <= 0) return;
    if (l_.depth > 8)
        planar_to_yc<uint16_t>(l_, luma_map_, chroma_map_, luma_.data(), chroma_.data(), planes, strides, w, h, out,
                               pitch, row_begin, row_end);
    else
        planar_to_yc<uint8_t>(l_, luma_map_, chroma_map_, luma_.data(), chroma_.data(), planes, strides, w, h, out,
                              pitch, row_begin, row_end);
}

namespace {

// The sample of an editor value, or of a sum of `count` (1, 2 or 4) of them:
// offset + value x span / 4096 rounded, within 0..top.  Values (sums) are
// held to lo..hi first, past which the sample is 0 or the top anyway, so
// that the products stay within 32 bits.
YcToYuv::Scale out_scale(const Range &r, int count, const int16_t *in_of_zero_and_top) {
    YcToYuv::Scale s;
    s.span = r.span;
    s.shift = 12 + (count == 4 ? 2 : count == 2 ? 1 : 0);
    s.offset = r.offset;
    s.top = r.top;
    // Past the values of samples 0 and top: one step either side.
    s.lo = count * (in_of_zero_and_top[0] - 1);
    s.hi = count * (in_of_zero_and_top[1] + 1);
    return s;
}

// Halves up.
inline int luma_sample(int v, const YcToYuv::Scale &s) {
    v = std::min(std::max(v, s.lo), s.hi);
    const int e = s.offset + ((v * s.span + (1 << (s.shift - 1))) >> s.shift);
    return std::min(std::max(e, 0), s.top);
}

// Halves away from the middle, so that the two sides mirror each other.
inline int chroma_sample(int sum, const YcToYuv::Scale &s) {
    sum = std::min(std::max(sum, s.lo), s.hi);
    const int t = sum * s.span;
    const int q = ((t < 0 ? -t : t) + (1 << (s.shift - 1))) >> s.shift;
    const int e = s.offset + (t < 0 ? -q : q);
    return std::min(std::max(e, 0), s.top);
}

// Rows of samples into the rows of a packed frame, whole rows each.
template <typename T>
void interleave(const T *__restrict a, const T *__restrict b, T *__restrict to, int n) {
    for (int i = 0; i < n; ++i) {
        to[2 * i] = a[i];
        to[2 * i + 1] = b[i];
    }
}

// Packed 4:2:2: the places of the first luma, u, the second luma and v in
// each group of four.
template <typename T, int Y0, int U, int Y1, int V>
void pack_422(const T *__restrict y, const T *__restrict u, const T *__restrict v, T *__restrict to, int pairs) {
    for (int i = 0; i < pairs; ++i) {
        to[4 * i + Y0] = y[2 * i];
        to[4 * i + U] = u[i];
        to[4 * i + Y1] = y[2 * i + 1];
        to[4 * i + V] = v[i];
    }
}

// `alpha` may be `to` itself, read before each pixel is written.
template <typename T>
void pack_ayuv(const T *__restrict y, const T *__restrict u, const T *__restrict v, const T *alpha, int step,
               int opaque, T *to, int n) {
    if (alpha == nullptr) {
        for (int x = 0; x < n; ++x) {
            to[4 * x] = static_cast<T>(opaque);
            to[4 * x + 1] = y[x];
            to[4 * x + 2] = u[x];
            to[4 * x + 3] = v[x];
        }
        return;
    }
    for (int x = 0; x < n; ++x) {
        const T a = alpha[static_cast<ptrdiff_t>(x) * step];
        to[4 * x] = a;
        to[4 * x + 1] = y[x];
        to[4 * x + 2] = u[x];
        to[4 * x + 3] = v[x];
    }
}

template <typename T>
VELKARO_CONVERT_CLONES void yc_to_planar(const YuvLayout &l, const YcToYuv::Scale &ls, const YcToYuv::Scale &cs,
                                         const PIXEL_YC *in, int pitch, int w, int h, uint8_t *const planes[3],
                                         const int strides[3], int row_begin, int row_end,
                                         const YcToYuv::Alpha &alpha) {
    // Two rows as planes, each one pixel longer (an odd width's last pixel
    // repeated), and the chroma sums.
    const size_t n = static_cast<size_t>(w) + 2;
    std::vector<int16_t> rows(6 * n);
    int16_t *y0 = rows.data(), *b0 = y0 + n, *r0 = b0 + n, *y1 = r0 + n, *b1 = y1 + n, *r1 = b1 + n;
    std::vector<int32_t> sums(n);
    int32_t *__restrict sum = sums.data();
    auto plane_row = [&](int plane, int row) {
        return reinterpret_cast<T *>(planes[plane] + static_cast<ptrdiff_t>(row) * strides[plane]);
    };
    const int sh = l.shift;
    auto luma = [&](const int16_t *__restrict ty, T *__restrict to) {
        if (sh == 0)
            for (int x = 0; x < w; ++x) to[x] = static_cast<T>(luma_sample(ty[x], ls));
        else
            for (int x = 0; x < w; ++x) to[x] = static_cast<T>(luma_sample(ty[x], ls) << sh);
    };
    const int cw = l.half_w ? (w + 1) / 2 : w;
    const bool across = l.half_w && !l.cosited_x, step = l.half_w;
    // The sum of the pixels a chroma sample is read from, of one or two rows.
    auto chroma = [&](const int16_t *__restrict a, const int16_t *__restrict b, T *__restrict to) {
        if (across) {
            for (int i = 0; i < cw; ++i) sum[i] = a[2 * i] + a[2 * i + 1];
            if (b != nullptr)
                for (int i = 0; i < cw; ++i) sum[i] += b[2 * i] + b[2 * i + 1];
        } else if (step) {
            for (int i = 0; i < cw; ++i) sum[i] = a[2 * i];
            if (b != nullptr)
                for (int i = 0; i < cw; ++i) sum[i] += b[2 * i];
        } else {
            for (int i = 0; i < cw; ++i) sum[i] = a[i];
            if (b != nullptr)
                for (int i = 0; i < cw; ++i) sum[i] += b[i];
        }
        if (sh == 0)
            for (int i = 0; i < cw; ++i) to[i] = static_cast<T>(chroma_sample(sum[i], cs));
        else
            for (int i = 0; i < cw; ++i) to[i] = static_cast<T>(chroma_sample(sum[i], cs) << sh);
    };
    auto unpack = [&](int row, int16_t *ty, int16_t *tu, int16_t *tv) {
        unpack_pixels(in + static_cast<ptrdiff_t>(row) * pitch, ty, tu, tv, w);
        ty[w] = ty[w - 1];
        tu[w] = tu[w - 1];
        tv[w] = tv[w - 1];
    };
    // Where the rows of samples go: straight into planes of their own, or
    // into rows here that are then interleaved into the frame's rows (v210:
    // whole groups, the last one's slots past the picture repeating the
    // last samples).
    const YuvPacking k = l.packing;
    const bool planar = k == YuvPacking::Planar || k == YuvPacking::PlanarYvu;
    const bool semi = k == YuvPacking::SemiPlanar || k == YuvPacking::SemiPlanarVu;
    const int groups = k == YuvPacking::V210 ? (w + 5) / 6 : 0;
    const size_t pn = std::max<size_t>(n, static_cast<size_t>(groups) * 6);
    const size_t pcn = std::max<size_t>(static_cast<size_t>(cw), static_cast<size_t>(groups) * 3);
    std::vector<T> packed(planar ? 0 : pn + 2 * pcn);
    T *py = packed.data(), *pu = planar ? nullptr : py + pn, *pv = planar ? nullptr : pu + pcn;
    auto luma_to = [&](int row) { return planar || semi ? plane_row(0, row) : py; };
    auto u_to = [&](int cy) { return planar ? plane_row(k == YuvPacking::PlanarYvu ? 2 : 1, cy) : pu; };
    auto v_to = [&](int cy) { return planar ? plane_row(k == YuvPacking::PlanarYvu ? 1 : 2, cy) : pv; };
    // Chroma row cy done (semi-planar), or the whole of pixel row `row`
    // (the one-plane forms).
    auto chroma_done = [&](int cy) {
        if (k == YuvPacking::SemiPlanar) interleave(pu, pv, plane_row(1, cy), cw);
        if (k == YuvPacking::SemiPlanarVu) interleave(pv, pu, plane_row(1, cy), cw);
    };
    auto row_done = [&](int row) {
        const int pairs = (w + 1) / 2;
        switch (k) {
        case YuvPacking::Yuyv:
            py[w] = py[w - 1];
            pack_422<T, 0, 1, 2, 3>(py, pu, pv, plane_row(0, row), pairs);
            break;
        case YuvPacking::Uyvy:
            py[w] = py[w - 1];
            pack_422<T, 1, 0, 3, 2>(py, pu, pv, plane_row(0, row), pairs);
            break;
        case YuvPacking::Yvyu:
            py[w] = py[w - 1];
            pack_422<T, 0, 3, 2, 1>(py, pu, pv, plane_row(0, row), pairs);
            break;
        case YuvPacking::Ayuv: {
            const T *a = alpha.data == nullptr
                             ? nullptr
                             : reinterpret_cast<const T *>(alpha.data + static_cast<ptrdiff_t>(row) * alpha.stride);
            pack_ayuv(py, pu, pv, a, alpha.step, ls.top, plane_row(0, row), w);
            break;
        }
        case YuvPacking::V210:
            std::fill(py + w, py + 6 * groups, py[w - 1]);
            std::fill(pu + cw, pu + 3 * groups, pu[cw - 1]);
            std::fill(pv + cw, pv + 3 * groups, pv[cw - 1]);
            pack_v210(py, pu, pv, planes[0] + static_cast<ptrdiff_t>(row) * strides[0], groups);
            break;
        default: break;
        }
    };
    if (l.grey || !l.half_h) {
        for (int row = row_begin; row < row_end; ++row) {
            unpack(row, y0, b0, r0);
            luma(y0, luma_to(row));
            if (l.grey) continue;
            chroma(b0, nullptr, u_to(row));
            chroma(r0, nullptr, v_to(row));
            chroma_done(row);
            row_done(row);
        }
        return;
    }
    for (int cy = row_begin / 2; cy < (row_end + 1) / 2; ++cy) {
        const int top = 2 * cy, bottom = top + 1 < h ? top + 1 : top;
        unpack(top, y0, b0, r0);
        luma(y0, luma_to(top));
        if (l.cosited_y) {
            if (top + 1 < row_end) {
                unpack(top + 1, y1, b1, r1);
                luma(y1, luma_to(top + 1));
            }
            chroma(b0, nullptr, u_to(cy));
            chroma(r0, nullptr, v_to(cy));
        } else {
            unpack(bottom, y1, b1, r1);
            if (top + 1 < row_end) luma(y1, luma_to(top + 1));
            chroma(b0, b1, u_to(cy));
            chroma(r0, r1, v_to(cy));
        }
        chroma_done(cy);
    }
}

}  // namespace

YcToYuv::YcToYuv(const YuvLayout &layout) : l_(settled(layout)) {
    const Range lr = luma_range(l_), cr = chroma_range(l_);
    const std::vector<int16_t> lt = in_table(lr), ct = in_table(cr);
    const int16_t l_ends[2] = {lt.front(), lt.back()}, c_ends[2] = {ct.front(), ct.back()};
    const int count = (l_.half_w && !l_.cosited_x ? 2 : 1) * (l_.half_h && !l_.cosited_y ? 2 : 1);
    luma_ = out_scale(lr, 1, l_ends);
    chroma_ = out_scale(cr, count, c_ends);
}

void YcToYuv::convert(const PIXEL_YC *in, int pitch, int w, int h, uint8_t *const planes[3], const int strides[3],
                      int row_begin, int row_end) const {
    convert(in, pitch, w, h, planes, strides, row_begin, row_end, Alpha{});
}

void YcToYuv::convert(const PIXEL_YC *in, int pitch, int w, int h, uint8_t *const planes[3], const int strides[3],
                      int row_begin, int row_end, const Alpha &alpha) const {
    row_begin = std::max(0, row_begin & ~1);
    row_end = std::min(h, row_end);
    if (row_begin >= row_end || w <= 0) return;
    if (l_.depth > 8)
        yc_to_planar<uint16_t>(l_, luma_, chroma_, in, pitch, w, h, planes, strides, row_begin, row_end, alpha);
    else
        yc_to_planar<uint8_t>(l_, luma_, chroma_, in, pitch, w, h, planes, strides, row_begin, row_end, alpha);
}

}  // namespace velkaro
