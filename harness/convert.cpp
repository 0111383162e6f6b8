#include "harness/convert.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace velkaro {

namespace {

constexpr double kScale = 4096.0 / 255.0;
constexpr double kYc16 = 4096.0 / 65535.0;  // editor units per 16-bit step

short round_to_short(double v) {
    return static_cast<short>(std::lround(std::clamp(v, -32768.0, 32767.0)));
}

unsigned char round_to_byte(double v) {
    return static_cast<unsigned char>(std::lround(std::clamp(v, 0.0, 255.0)));
}

uint16_t round_to_u16(double v) {
    return static_cast<uint16_t>(std::lround(std::clamp(v, 0.0, 65535.0)));
}

short luma_from16(int v) { return round_to_short(v * kYc16); }
short chroma_from16(int v) { return round_to_short((v - 32768) * kYc16); }
uint16_t luma_to16(int y) { return round_to_u16(std::clamp(y, 0, 4096) / kYc16); }
uint16_t chroma_to16(int c) { return round_to_u16(std::clamp(c, -2048, 2048) / kYc16 + 32768.0); }

// Lookup tables for the row forms, built once on first use.
struct Tables {
    std::vector<short> luma_in, chroma_in;     // by 16-bit value
    std::vector<uint16_t> luma_out, chroma_out; // by editor value + 32768
    Tables() : luma_in(65536), chroma_in(65536), luma_out(65536), chroma_out(65536) {
        for (int v = 0; v < 65536; ++v) {
            luma_in[static_cast<size_t>(v)] = luma_from16(v);
            chroma_in[static_cast<size_t>(v)] = chroma_from16(v);
            luma_out[static_cast<size_t>(v)] = luma_to16(v - 32768);
            chroma_out[static_cast<size_t>(v)] = chroma_to16(v - 32768);
        }
    }
};

const Tables &tables() {
    static const Tables t;
    return t;
}

size_t index_of(short v) { return static_cast<size_t>(static_cast<int>(v) + 32768); }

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
    return PIXEL_YC{luma_from16(y), chroma_from16(u), chroma_from16(v)};
}

void yc_to_yuv16(const PIXEL_YC &yc, uint16_t *y, uint16_t *u, uint16_t *v) {
    *y = luma_to16(yc.y);
    *u = chroma_to16(yc.cb);
    *v = chroma_to16(yc.cr);
}

void yuv16_row_to_yc(const uint16_t *y, const uint16_t *u, const uint16_t *v, PIXEL_YC *out, int w) {
    const Tables &t = tables();
    const short *li = t.luma_in.data(), *ci = t.chroma_in.data();
    for (int x = 0; x < w; ++x) {
        out[x].y = li[y[x]];
        out[x].cb = ci[u[x]];
        out[x].cr = ci[v[x]];
    }
}

void yc_row_to_yuv16(const PIXEL_YC *in, uint16_t *y, uint16_t *u, uint16_t *v, int w) {
    const Tables &t = tables();
    const uint16_t *lo = t.luma_out.data(), *co = t.chroma_out.data();
    for (int x = 0; x < w; ++x) {
        y[x] = lo[index_of(in[x].y)];
        u[x] = co[index_of(in[x].cb)];
        v[x] = co[index_of(in[x].cr)];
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
