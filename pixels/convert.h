// Pixel conversions between the editor's YCbCr scale (y 0..4096, cb and cr
// -2048..2048) and RGB or YUV.  The editor's own definition is full-range
// BT.601; frames of a YUV source keep the source's own matrix on that scale.
// The one place the host side converts pixels.
#ifndef VELKARO_PIXELS_CONVERT_H
#define VELKARO_PIXELS_CONVERT_H

#include <cstdint>
#include <vector>

#include "host/filter_abi.h"

namespace velkaro {

// The matrix between RGB and the editor's YCbCr scale: the editor's own
// BT.601, or the one of a YUV source (BT.2020 non-constant luminance).
enum class YcMatrix { Bt601, Bt709, Bt2020 };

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

// The same through another matrix; YcMatrix::Bt601 gives exactly the forms
// above.
PIXEL_YC rgb_to_yc(const PIXEL &rgb, YcMatrix m);
PIXEL yc_to_rgb(const PIXEL_YC &yc, YcMatrix m);
void rgb24_row_to_yc(const uint8_t *rgb, PIXEL_YC *out, int w, YcMatrix m);
void yc_row_to_rgb24(const PIXEL_YC *in, uint8_t *rgb, int w, YcMatrix m);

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

// Planar YUV of any depth from 8 to 16 bits (samples of more than 8 bits
// are 16-bit words of the machine's order), chroma halved across and/or
// down or not at all, limited or full range; or grey (no chroma planes).
struct YuvLayout {
    int depth = 8;
    bool half_w = true;   // chroma planes (w+1)/2 wide
    bool half_h = true;   // and (h+1)/2 high
    bool full_range = false;
    bool grey = false;    // luma only: the editor's chroma is 0 on the way in
};

// Planar YUV into the editor's scale: limited range (y 16..235, chroma
// 16..240, scaled by the depth) or full range 0..2^depth-1.  Halved chroma
// is interpolated as in yuv420p8_to_yc (between its pixels, bilinear).
// Values beyond the editor's range are clamped.
class YuvToYc {
public:
    explicit YuvToYc(const YuvLayout &layout);
    // Rows row_begin..row_end-1 (row_begin even) of a w x h picture; bands
    // of one frame give the result of the whole.
    void convert(const uint8_t *const planes[3], const int strides[3], int w, int h, PIXEL_YC *out, int pitch,
                 int row_begin, int row_end) const;

private:
    YuvLayout l_;
    int64_t y_off_, y_mul_, c_off_, c_mul_;  // 32 bits of fraction
    int c_weight_;                           // interpolated chroma sums, in sample values
    // Up to 12 bits the results by sample value and by chroma sum, up to the
    // first value whose result is the top of the range (the results rise
    // with the value, so larger ones give the same).
    std::vector<int16_t> luma_, chroma_;
};

// The editor's scale into planar YUV (grey: luma only); halved chroma is the
// average of its pixels, as in yc_to_yuv420p8.
class YcToYuv {
public:
    explicit YcToYuv(const YuvLayout &layout);
    void convert(const PIXEL_YC *in, int pitch, int w, int h, uint8_t *const planes[3], const int strides[3],
                 int row_begin, int row_end) const;

private:
    YuvLayout l_;
    std::vector<uint16_t> luma_;    // by editor value 0..4096
    std::vector<uint16_t> chroma_;  // by the sum of n clamped editor values, + 2048 n
    int n_;                         // pixels a chroma sample averages
};

}  // namespace velkaro

#endif
