// Colour and depth of an output: the pixel format it is encoded in, the
// colour description, sample aspect ratio and field order it carries, and
// the warnings about them.
#ifndef VELKARO_MEDIA_COLOUR_H
#define VELKARO_MEDIA_COLOUR_H

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <string>

#include "io/output_options.h"
#include "media/av_common.h"
#include "media/containers.h"

namespace velkaro::media_detail {

struct PixelChoice {
    AVPixelFormat format = AV_PIX_FMT_NONE;
    // An odd-sized frame the encoder does not take with halved chroma went
    // to 4:4:4 instead.
    bool odd_size_444 = false;
};

// The format that the source's layout and depth (at most 12 bits) would
// be encoded in, before the encoder has its say.
AVPixelFormat wanted_pixel_format(const SourceDescription &d);

// The pixel format to encode a w x h picture in: --pix-fmt when given (a
// UsageError when the encoder does not take it); else the nearest to the
// source that the encoder takes, as FFmpeg picks it; 4:4:4 for an odd size
// the encoder refuses with halved chroma.
PixelChoice encoder_pixel_format(const AVCodec *codec, Kind kind, const SourceDescription &d,
                                 const OutputOptions &settings, int w, int h);

// The colour description (primaries, transfer, matrix, range, chroma
// siting), sample aspect ratio and field order of an output of the kind,
// from its source.
void set_colour(AVCodecContext *enc, Kind kind, const SourceDescription &d);

// One line each on standard error (under --quiet too: they are warnings):
// an interlaced source, a rotation left out, the fall-back to 4:4:4.
void warn_about_picture(const SourceDescription &d, const PixelChoice &choice, const std::string &input_name);

}  // namespace velkaro::media_detail

#endif
