#include "harness/convert.h"

#include <algorithm>
#include <cmath>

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

}  // namespace velkaro
