// Pixel conversions between the editor's YCbCr scale (y 0..4096, cb and cr
// -2048..2048, full-range BT.601) and RGB or 16-bit YUV.  The one place the
// host side converts pixels.
#ifndef VELKARO_HARNESS_CONVERT_H
#define VELKARO_HARNESS_CONVERT_H

#include <cstdint>

#include "host/filter_abi.h"

namespace velkaro {

// What the editor's rgb2yc gives for one pixel.
PIXEL_YC rgb_to_yc(const PIXEL &rgb);

// The inverse, rounded and clamped to 0..255.
PIXEL yc_to_rgb(const PIXEL_YC &yc);

// 16-bit full-range YUV: sixteen 16-bit steps to one of the editor's, y
// 0..65535 for the editor's 0..4096, u and v centred on 32768 for the
// editor's -2048..2048 (the top of each range clamped to 65535).  Every
// value of the editor's range survives the trip through 16 bits unchanged.
PIXEL_YC yuv16_to_yc(uint16_t y, uint16_t u, uint16_t v);
// Clamped to the editor's range first (a frame may hold values outside it).
void yc_to_yuv16(const PIXEL_YC &yc, uint16_t *y, uint16_t *u, uint16_t *v);

// Whole rows; the same results as the one-pixel forms.
// Planar 16-bit rows (one plane each for y, u, v).
void yuv16_row_to_yc(const uint16_t *y, const uint16_t *u, const uint16_t *v, PIXEL_YC *out, int w);
void yc_row_to_yuv16(const PIXEL_YC *in, uint16_t *y, uint16_t *u, uint16_t *v, int w);
// Packed rows of bytes in the order red, green, blue.
void rgb24_row_to_yc(const uint8_t *rgb, PIXEL_YC *out, int w);
void yc_row_to_rgb24(const PIXEL_YC *in, uint8_t *rgb, int w);

// Whole frames of 8-bit 4:2:0 YUV (BT.601 planes: y w x h, u and v
// (w+1)/2 x (h+1)/2), the commonest form of video, without the trip through
// 16 bits.  Limited range (y 16..235, chroma 16..240) or full range 0..255.
// Chroma sits between its four luma pixels: bilinear on the way in (worked
// out before the scale changes, so nothing of the interpolation is lost), the
// average of the four on the way out.  `out` and `in` have `pitch` pixels a
// row.  Values beyond the editor's range are clamped.  Only rows
// row_begin..row_end-1 (row_begin even) are converted: bands of one frame
// can be converted side by side, with the same result as the whole.
void yuv420p8_to_yc(const uint8_t *y, int y_stride, const uint8_t *u, const uint8_t *v, int c_stride,
                    bool full_range, int w, int h, PIXEL_YC *out, int pitch, int row_begin, int row_end);
void yc_to_yuv420p8(const PIXEL_YC *in, int pitch, int w, int h, uint8_t *y, int y_stride, uint8_t *u, uint8_t *v,
                    int c_stride, int row_begin, int row_end);

}  // namespace velkaro

#endif
