// Pixel conversions between the editor's YCbCr scale (y 0..4096, cb and cr
// -2048..2048, full-range BT.601) and RGB.  The one place the host side
// converts pixels.
#ifndef VELKARO_HARNESS_CONVERT_H
#define VELKARO_HARNESS_CONVERT_H

#include "host/filter_abi.h"

namespace velkaro {

// What the editor's rgb2yc gives for one pixel.
PIXEL_YC rgb_to_yc(const PIXEL &rgb);

// The inverse, rounded and clamped to 0..255.
PIXEL yc_to_rgb(const PIXEL_YC &yc);

}  // namespace velkaro

#endif
