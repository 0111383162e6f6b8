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

}  // namespace velkaro
