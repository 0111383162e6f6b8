#include "harness/convert.h"

#include <algorithm>
#include <cmath>
#include <vector>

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

}  // namespace

PIXEL_YC rgb_to_yc(const PIXEL &rgb) {
    const double r = rgb.r, g = rgb.g, b = rgb.b;
    PIXEL_YC yc;
    yc.y = round_to_short((0.299 * r + 0.587 * g + 0.114 * b) * kScale);
    yc.cb = round_to_short((-0.168736 * r - 0.331264 * g + 0.5 * b) * kScale);
    yc.cr = round_to_short((0.5 * r - 0.418688 * g - 0.081312 * b) * kScale);
    return yc;
}

PIXEL yc_to_rgb(const PIXEL_YC &yc) {
    const double y = yc.y / kScale, cb = yc.cb / kScale, cr = yc.cr / kScale;
    PIXEL rgb;
    rgb.r = round_to_byte(y + 1.402 * cr);
    rgb.g = round_to_byte(y - 0.344136286 * cb - 0.714136286 * cr);
    rgb.b = round_to_byte(y + 1.772 * cb);
    return rgb;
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
    for (int x = 0; x < w; ++x) {
        out[x].y = luma_in(y[x]);
        out[x].cb = chroma_in(u[x]);
        out[x].cr = chroma_in(v[x]);
    }
}

void yc_row_to_yuv16(const PIXEL_YC *__restrict in, uint16_t *__restrict y, uint16_t *__restrict u,
                     uint16_t *__restrict v, int w) {
    for (int x = 0; x < w; ++x) {
        y[x] = luma_out(std::clamp<int>(in[x].y, 0, 4096));
        u[x] = chroma_out(std::clamp<int>(in[x].cb, -2048, 2048));
        v[x] = chroma_out(std::clamp<int>(in[x].cr, -2048, 2048));
    }
}

void rgb24_row_to_yc(const uint8_t *rgb, PIXEL_YC *out, int w) {
    for (int x = 0; x < w; ++x) {
        PIXEL p;
        p.r = rgb[3 * x];
        p.g = rgb[3 * x + 1];
        p.b = rgb[3 * x + 2];
        out[x] = rgb_to_yc(p);
    }
}

void yc_row_to_rgb24(const PIXEL_YC *in, uint8_t *rgb, int w) {
    for (int x = 0; x < w; ++x) {
        const PIXEL p = yc_to_rgb(in[x]);
        rgb[3 * x] = p.r;
        rgb[3 * x + 1] = p.g;
        rgb[3 * x + 2] = p.b;
    }
}

namespace {

// Lookup tables of the 8-bit forms, built once.
struct Tables420 {
    short luma_in[2][256];      // [full range] by 8-bit value
    short chroma_in[2][4081];   // [full range] by 16 x the 8-bit value
    uint8_t luma_out[4097];     // by editor value, clamped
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
                chroma_in[full][v] = static_cast<short>(std::lround(std::clamp(cv, -2048.0, 2048.0)));
            }
        }
        for (int y = 0; y <= 4096; ++y) luma_out[y] = static_cast<uint8_t>(std::lround(16.0 + y * 219.0 / 4096.0));
        for (int sum = -8192; sum <= 8192; ++sum)
            chroma_out[sum + 8192] = static_cast<uint8_t>(std::lround(128.0 + sum / 4.0 * 224.0 / 4096.0));
    }
};

const Tables420 &tables420() {
    static const Tables420 t;
    return t;
}

}  // namespace

void yuv420p8_to_yc(const uint8_t *y, int y_stride, const uint8_t *u, const uint8_t *v, int c_stride,
                    bool full_range, int w, int h, PIXEL_YC *out, int pitch, int row_begin, int row_end) {
    const Tables420 &t = tables420();
    const short *li = t.luma_in[full_range ? 1 : 0], *ci = t.chroma_in[full_range ? 1 : 0];
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    // Chroma rows interpolated vertically (weights 3 and 1, so 4 x the value),
    // then horizontally (again 4 x): 16 x the 8-bit value.
    std::vector<uint16_t> ru(static_cast<size_t>(cw)), rv(static_cast<size_t>(cw));
    row_begin = std::max(0, row_begin & ~1);
    row_end = std::min(h, row_end);
    for (int row = row_begin; row < row_end; ++row) {
        const int cy = row / 2;
        const int other = row % 2 == 0 ? (cy > 0 ? cy - 1 : 0) : (cy + 1 < ch ? cy + 1 : ch - 1);
        const uint8_t *u0 = u + static_cast<ptrdiff_t>(cy) * c_stride, *u1 = u + static_cast<ptrdiff_t>(other) * c_stride;
        const uint8_t *v0 = v + static_cast<ptrdiff_t>(cy) * c_stride, *v1 = v + static_cast<ptrdiff_t>(other) * c_stride;
        for (int i = 0; i < cw; ++i) {
            ru[static_cast<size_t>(i)] = static_cast<uint16_t>(3 * u0[i] + u1[i]);
            rv[static_cast<size_t>(i)] = static_cast<uint16_t>(3 * v0[i] + v1[i]);
        }
        const uint8_t *yr = y + static_cast<ptrdiff_t>(row) * y_stride;
        PIXEL_YC *o = out + static_cast<ptrdiff_t>(row) * pitch;
        // Pixel pairs: the left one leans on the chroma to its left, the
        // right one on the chroma to its right.
        for (int i = 0; i < cw; ++i) {
            const int x = 2 * i;
            const int cu = 3 * ru[static_cast<size_t>(i)], cv = 3 * rv[static_cast<size_t>(i)];
            const size_t l = static_cast<size_t>(i > 0 ? i - 1 : 0), r = static_cast<size_t>(i + 1 < cw ? i + 1 : i);
            o[x] = PIXEL_YC{li[yr[x]], ci[cu + ru[l]], ci[cv + rv[l]]};
            if (x + 1 < w) o[x + 1] = PIXEL_YC{li[yr[x + 1]], ci[cu + ru[r]], ci[cv + rv[r]]};
        }
    }
}

void yc_to_yuv420p8(const PIXEL_YC *in, int pitch, int w, int h, uint8_t *y, int y_stride, uint8_t *u, uint8_t *v,
                    int c_stride, int row_begin, int row_end) {
    const Tables420 &t = tables420();
    row_begin = std::max(0, row_begin & ~1);
    row_end = std::min(h, row_end);
    const uint8_t *lo = t.luma_out, *co = t.chroma_out + 8192;
    for (int row = row_begin; row < row_end; ++row) {
        const PIXEL_YC *r = in + static_cast<ptrdiff_t>(row) * pitch;
        uint8_t *yr = y + static_cast<ptrdiff_t>(row) * y_stride;
        for (int x = 0; x < w; ++x) yr[x] = lo[std::clamp<int>(r[x].y, 0, 4096)];
    }
    const int cw = (w + 1) / 2;
    for (int cy = row_begin / 2; cy < (row_end + 1) / 2; ++cy) {
        const PIXEL_YC *r0 = in + static_cast<ptrdiff_t>(2 * cy) * pitch;
        const PIXEL_YC *r1 = 2 * cy + 1 < h ? r0 + pitch : r0;
        uint8_t *ur = u + static_cast<ptrdiff_t>(cy) * c_stride, *vr = v + static_cast<ptrdiff_t>(cy) * c_stride;
        for (int i = 0; i < cw; ++i) {
            const int x0 = 2 * i, x1 = 2 * i + 1 < w ? 2 * i + 1 : 2 * i;
            const int su = std::clamp<int>(r0[x0].cb, -2048, 2048) + std::clamp<int>(r0[x1].cb, -2048, 2048) +
                           std::clamp<int>(r1[x0].cb, -2048, 2048) + std::clamp<int>(r1[x1].cb, -2048, 2048);
            const int sv = std::clamp<int>(r0[x0].cr, -2048, 2048) + std::clamp<int>(r0[x1].cr, -2048, 2048) +
                           std::clamp<int>(r1[x0].cr, -2048, 2048) + std::clamp<int>(r1[x1].cr, -2048, 2048);
            ur[i] = co[su];
            vr[i] = co[sv];
        }
    }
}

}  // namespace velkaro
