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

// How a frame's samples lie in its planes, the planes numbered in the
// frame's own order (as GStreamer and FFmpeg number them), each row of a
// plane `stride` bytes after the one before.  A sample is a byte, or past 8
// bits a 16-bit word of the machine's order.
enum class YuvPacking {
    Planar,        // a plane each for y, u and v: I420, Y42B, Y444 and their deeper forms (grey: y alone)
    PlanarYvu,     // y, v, u: YV12 (the plane order alone)
    SemiPlanar,    // y; u and v alternating in one plane: NV12, NV16, NV24, P010, P016
    SemiPlanarVu,  // y; v and u alternating: NV21, NV61
    Yuyv,          // one plane, 4:2:2: y0 u y1 v (YUY2; Y210 at 10 bits with shift 6)
    Uyvy,          // u y0 v y1 (UYVY)
    Yvyu,          // y0 v y1 u (YVYU)
    Ayuv,          // one plane, 4:4:4: a y u v (AYUV; AYUV64 at 16 bits)
    // One plane of 10-bit 4:2:2, six pixels in four little-endian 32-bit
    // words of three samples each (bits 0-9, 10-19, 20-29): u0 y0 v0, y1 u1 y2,
    // v1 y3 u2, y4 v2 y5.  A row holds whole groups of six (v210's own rows
    // are 128-byte aligned, which is more).
    V210,
};

// Planar YUV of any depth from 8 to 16 bits (samples of more than 8 bits
// are 16-bit words of the machine's order), chroma halved across and/or
// down or not at all, limited or full range; or grey (no chroma planes).
// Packed and semi-planar forms as `packing` says, with the same rules.
struct YuvLayout {
    int depth = 8;
    bool half_w = true;   // chroma planes (w+1)/2 wide
    bool half_h = true;   // and (h+1)/2 high
    bool full_range = false;
    bool grey = false;    // luma only: the editor's chroma is 0 on the way in
    // Where a halved chroma sample sits among the two pixels it covers, each
    // way it is halved: on the first of them (the left one, the top one), or
    // centred between them.  The default is video's own (MPEG-2, H.264, and
    // 4:2:2 everywhere): on the left pixel, centred between the rows.  JPEG
    // centres it both ways, PAL DV puts it on the top left pixel.
    bool cosited_x = true;
    bool cosited_y = false;
    YuvPacking packing = YuvPacking::Planar;
    // Wide samples held in the top bits of their words, over `shift` low
    // bits: P010's 10 bits over 6 (shift 6), P012's over 4.  The low bits
    // are dropped on the way in and written 0.
    int shift = 0;
};

// The layout as the converters take it: a packing sets what it fixes (the
// packed 4:2:2 forms and v210 are halved across and not down, AYUV not at
// all; v210 has 10 bits; grey is planar only; no shift at 8 bits or past
// 16), whatever the layout said.
YuvLayout settled(YuvLayout layout);

bool operator==(const YuvLayout &a, const YuvLayout &b);
inline bool operator!=(const YuvLayout &a, const YuvLayout &b) { return !(a == b); }

// Planar YUV into the editor's scale and back, each the exact inverse of the
// other from 8 to 12 bits: a frame converted in and out again comes back
// sample for sample, luma and chroma, and so does every part of it that
// moved by a whole number of chroma samples.
//
// Samples: less their offset (limited range: 16 for luma, 128 for chroma,
// scaled by the depth; full range: 0 and the middle), times 4096 over their
// span (219 and 224, scaled by the depth; full range 2^depth - 1), rounded.
// Nothing is clamped: sub-black and super-white (limited-range luma below 16
// or above 235, chroma beyond 16..240) go below 0 or beyond 4096 (2048 for
// chroma), as far as the depth reaches.  On the way out only the depth's own
// 0..2^depth-1 bounds the values.
//
// Halved chroma, each way it is halved, in the editor's scale:
// - sited on the first pixel: that pixel takes the sample's value, the pixel
//   between two samples their average (halves up); on the way out the
//   sample is its own pixel's value;
// - centred: its two pixels take the value less and plus a quarter of its
//   slope, so that their average is the sample itself.  The slope is the
//   central difference, limited to twice either one-sided one and 0 where
//   they differ in sign (at a peak, a step's foot, the picture's edge): ramps
//   are interpolated, steps stay sharp and nothing overshoots its
//   neighbours.  On the way out the sample is the average of its pixels.
// In: down first, then across.  Out: rounded once (luma's halves up,
// chroma's away from the middle).  A last sample of an odd size covers its
// one pixel.
//
// A packing changes only where the samples are read and written, never
// their values: NV12 gives the pixels of I420 of the same samples, YUY2
// those of Y42B, P010 those of I420_10 of its samples shifted down.  On the
// way out, the slots a packed row has past the picture's last pixel (the
// second luma of a packed 4:2:2 row's last pair at an odd width, the rest
// of v210's last group) repeat the last pixel's luma and the last chroma
// sample; nothing past them is written.
class YuvToYc {
public:
    explicit YuvToYc(const YuvLayout &layout);
    // Rows row_begin..row_end-1 (row_begin even) of a w x h picture; bands
    // of one frame give the result of the whole.  `planes` and `strides`:
    // the frame's planes in its own order, as many as its packing has (the
    // rest are not read).
    void convert(const uint8_t *const planes[3], const int strides[3], int w, int h, PIXEL_YC *out, int pitch,
                 int row_begin, int row_end) const;

    // The same as (v x mul + add) >> shift, where that gives every entry.
    struct Map {
        int mul, add, shift;  // shift 0: read the table
    };

private:
    YuvLayout l_;
    // The editor's value of every sample value of the depth.
    std::vector<int16_t> luma_, chroma_;
    Map luma_map_, chroma_map_;
};

// The editor's scale into planar YUV (grey: luma only), as above.
class YcToYuv {
public:
    explicit YcToYuv(const YuvLayout &layout);

    // Where AYUV's alpha comes from on the way out, the editor's pixels
    // having none: each pixel's from a sample (a byte, past 8 bits a word)
    // every `step` samples, rows `stride` bytes apart (the input frame's own
    // AYUV: its plane, step 4; it may be the output frame itself, whose
    // alpha then stays).  Without it, opaque (the depth's top: 255).
    struct Alpha {
        const uint8_t *data = nullptr;
        int stride = 0;
        int step = 4;
    };

    void convert(const PIXEL_YC *in, int pitch, int w, int h, uint8_t *const planes[3], const int strides[3],
                 int row_begin, int row_end) const;
    void convert(const PIXEL_YC *in, int pitch, int w, int h, uint8_t *const planes[3], const int strides[3],
                 int row_begin, int row_end, const Alpha &alpha) const;

    struct Scale {
        int lo, hi;          // editor values (chroma: sums) past which the samples are 0 or the top
        int span, shift;     // sample = offset + value x span >> shift, rounded
        int offset, top;
    };

private:
    YuvLayout l_;
    Scale luma_, chroma_;
};

}  // namespace velkaro

#endif
