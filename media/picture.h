// The host's pixels into and out of the libraries' frames.
#ifndef VELKARO_MEDIA_PICTURE_H
#define VELKARO_MEDIA_PICTURE_H

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/rational.h>
}

struct SwsContext;

#include <string>

#include "harness/harness.h"
#include "io/frame_io.h"

namespace velkaro::media_detail {

// A frame of the libraries with its own buffers; throws bad_alloc.
AVFrame *new_frame(AVPixelFormat fmt, int w, int h);
// The host's frame as 16-bit full-range 4:4:4 YUV, or packed 8-bit RGB.
void fill_yuv16(const Frame &frame, AVFrame *out);
void fill_rgb24(const Frame &frame, AVFrame *out);

// Decoded frames into the host's pixels: 8-bit 4:2:0 straight, other YUV
// through 16-bit 4:4:4 full range, RGB and palettes through the editor's
// rgb2yc.  Unrefs the decoded frame.
class ToHostPixels {
public:
    ToHostPixels() = default;
    ~ToHostPixels();
    ToHostPixels(const ToHostPixels &) = delete;
    ToHostPixels &operator=(const ToHostPixels &) = delete;
    // `path` names the source in messages.
    void convert(AVFrame *decoded, int w, int h, const std::string &path, Frame &out);

private:
    AVFrame *conv_ = nullptr;
    ::SwsContext *sws_ = nullptr;
    AVPixelFormat sws_fmt_ = AV_PIX_FMT_NONE;
    int sws_w_ = 0, sws_h_ = 0;
    bool sws_full_ = false;
};

inline AVRational to_av(Rational r) { return AVRational{r.num, r.den}; }

}  // namespace velkaro::media_detail

#endif
