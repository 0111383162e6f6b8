// The conversions between a pipeline's video frames and the editor's
// pixels, in both directions, set up once for each caps.
#ifndef VELKARO_GST_CONVERSION_H
#define VELKARO_GST_CONVERSION_H

#include <gst/video/video.h>

#include <memory>

#include "control/colour.h"
#include "pixels/convert.h"
#include "media/fit.h"
#include "pixels/frame.h"

namespace velkaro::gst {

// How the frames' pixels become the editor's and back, for one caps.
struct Conversion {
    bool rgb = false;
    // YUV of any packing (or grey).
    YuvLayout layout;
    std::unique_ptr<YuvToYc> to_yc;
    std::unique_ptr<YcToYuv> from_yc;
    // Packed RGB: bytes a pixel and where each component sits; alpha (or
    // padding) -1 when none.
    int pixel_stride = 3, r = 0, g = 1, b = 2, a = -1;
    // The frames' alpha (a real one, not padding) goes through the filter's
    // alpha pass (control/alpha.h), as in every host; under `fit`, opaque.
    bool alpha = false;
    // The matrix the plug-in's rgb2yc is to use for these frames.
    YcMatrix matrix = YcMatrix::Bt601;
    // Frames past the filter's limit under `fit`: the filter's size, and
    // the frames' format as FFmpeg names it (null: one it has no name for).
    bool fit = false;
    int fit_w = 0, fit_h = 0;
    const char *av_format = nullptr;
};

// The packing of a YUV or grey format the element converts; false for any
// other (RGB among them).
bool yuv_packing_of(GstVideoFormat format, YuvPacking *packing);

// The conversion of frames of `caps` (`info` as GStreamer reads them).
// Their colour is control's one decision from what the caps say:
// GStreamer fills in a colorimetry and a chroma site by the frame's size
// where the caps name none, and the element reads only what they name.
// `fit_w` x `fit_h` (0: none): the frames are scaled to that size for the
// filter and back, as the command's --fit scales them.
std::shared_ptr<const Conversion> conversion_for(const GstCaps *caps, const GstVideoInfo *info, int fit_w = 0,
                                                 int fit_h = 0);

// The format's name in FFmpeg, where it has one that its scaler takes.
const char *av_format_of(GstVideoFormat format);

// A mapped video frame, unmapped when it goes.
struct MappedFrame {
    GstVideoFrame vf{};
    bool mapped = false;
    MappedFrame() = default;
    MappedFrame(const MappedFrame &) = delete;
    MappedFrame &operator=(const MappedFrame &) = delete;
    bool map(const GstVideoInfo *info, GstBuffer *buf, GstMapFlags flags) {
        GstVideoInfo i = *info;
        mapped = gst_video_frame_map(&vf, &i, buf, flags) != FALSE;
        return mapped;
    }
    ~MappedFrame() {
        if (mapped) gst_video_frame_unmap(&vf);
    }
};

// The frame `vf` into `out`'s editor pixels (`out` of the frame's size, or
// of the fit size through `fit`), and its alpha into `alpha`'s where the
// conversion carries alpha.
void to_editor(GstVideoFrame *vf, const Conversion &c, Frame &out, FitScaler &fit, Frame &alpha);

// `in`'s editor pixels into the frame `vf` (under fit, scaled up into `big`
// through `fit` first), with `alpha`'s where the conversion carries alpha.
void from_editor(const Frame &in, const Conversion &c, GstVideoFrame *vf, FitScaler &fit, Frame &big,
                 const Frame &alpha);

}  // namespace velkaro::gst

#endif
