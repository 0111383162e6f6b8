// Editor pixels into and out of the libraries' frames: depth, range,
// chroma layout, the display rotation and the scaling of --fit.
#ifndef VELKARO_MEDIA_PICTURE_H
#define VELKARO_MEDIA_PICTURE_H

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

struct SwsContext;

#include <memory>
#include <string>

#include "pixels/convert.h"
#include "editor/editor_host.h"
#include "io/frame_io.h"

namespace velkaro::media_detail {

// A frame of the libraries with its own buffers; throws bad_alloc.
AVFrame *new_frame(AVPixelFormat fmt, int w, int h);
// The host's frame as packed 8-bit RGB through the frames' matrix.
void fill_rgb24(const Frame &frame, AVFrame *out, YcMatrix m = YcMatrix::Bt601);

// The matrix the frames of a source keep on the editor's scale: a YUV
// source's own (BT.601 unless tagged BT.709 or BT.2020), RGB the editor's.
YcMatrix frame_matrix(AVColorSpace colorspace, bool yuv);

// Whether the format's samples are full range by the format itself (the
// old JPEG formats).
bool is_full_range_format(AVPixelFormat f);
// The planar layout editor pixels are converted from and to directly,
// or false for a format that goes through another.
bool direct_layout(AVPixelFormat f, bool full_range, YuvLayout *layout);
// The siting of halved chroma that the conversions use for a location:
// centred both ways for the centre; on the top left pixel for top left;
// centred across and on the top row for top; on the left pixel and between
// the rows for left and for a location not given, as video has it.  The
// bottom ones are taken as between the rows.
void set_siting(AVChromaLocation location, YuvLayout *layout);

// How the coded picture turns upright: a signed permutation of its axes.
// The coded pixel (x, y) shows at (xx x + yx y, xy x + yy y), moved into
// the picture.
struct Orientation {
    int xx = 1, xy = 0, yx = 0, yy = 1;
    bool transposed() const { return xx == 0; }
    bool identity() const { return xx == 1 && yy == 1; }
};

// From the stream's display matrix, else its rotation tag (clockwise
// degrees).  A rotation that is no quarter turn is left unapplied and its
// clockwise degrees put in *unapplied (0 otherwise).
Orientation orientation_of(const AVStream *st, double *unapplied);
// The coded pixels of `coded` into `upright` (of the turned size).
void turn_upright(const Frame &coded, const Orientation &o, Frame &upright);

// The largest size within max_w x max_h of the aspect of w x h.
void fit_size(int w, int h, int max_w, int max_h, int *fit_w, int *fit_h);

// Decoded frames into editor pixels, turned upright and scaled to the
// size asked: planar YUV of any depth straight from its planes (the
// source's matrix kept, its range expanded to the editor's scale), other
// YUV forms through the nearest planar one, RGB and palettes through the
// editor's rgb2yc.  Unrefs the decoded frame.
class ToEditorPixels {
public:
    ToEditorPixels() = default;
    ~ToEditorPixels();
    ToEditorPixels(const ToEditorPixels &) = delete;
    ToEditorPixels &operator=(const ToEditorPixels &) = delete;
    void set_orientation(const Orientation &o) { orientation_ = o; }
    // w x h: the upright size wanted.  `path` names the source in messages.
    void convert(AVFrame *decoded, int w, int h, const std::string &path, Frame &out);

private:
    void to_coded(AVFrame *decoded, int w, int h, const std::string &path, Frame &out);

    Orientation orientation_;
    Frame coded_;
    AVFrame *conv_ = nullptr;
    ::SwsContext *sws_ = nullptr;
    AVPixelFormat sws_from_ = AV_PIX_FMT_NONE, sws_to_ = AV_PIX_FMT_NONE;
    int sws_w_ = 0, sws_h_ = 0, sws_out_w_ = 0, sws_out_h_ = 0;
    std::unique_ptr<YuvToYc> yuv_;
    YuvLayout yuv_layout_;
};

// Editor pixels into an encoder's frames: planar YUV straight, other
// forms through the nearest planar one, RGB through the frames' matrix.
class FromEditorPixels {
public:
    FromEditorPixels() = default;
    ~FromEditorPixels();
    FromEditorPixels(const FromEditorPixels &) = delete;
    FromEditorPixels &operator=(const FromEditorPixels &) = delete;
    // Throws UserError for a format the libraries cannot convert to.
    // `siting`: where halved chroma samples are taken from.
    void open(int w, int h, AVPixelFormat fmt, bool full_range, YcMatrix m,
              AVChromaLocation siting = AVCHROMA_LOC_UNSPECIFIED);
    void convert(const Frame &frame, AVFrame *out);

private:
    int w_ = 0, h_ = 0;
    AVPixelFormat fmt_ = AV_PIX_FMT_NONE;
    YcMatrix matrix_ = YcMatrix::Bt601;
    std::unique_ptr<YcToYuv> yuv_;
    AVFrame *between_ = nullptr;  // the planar or RGB form converted further
    ::SwsContext *sws_ = nullptr;
    bool narrowed_ = false;       // between_ is 4:2:x, its chroma pairs averaged into 4:1:x
};

inline AVRational to_av(Rational r) { return AVRational{r.num, r.den}; }

}  // namespace velkaro::media_detail

#endif
