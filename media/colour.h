// Colour and depth of an output: the pixel format it is encoded in and the
// colour description it carries.
#ifndef VELKARO_MEDIA_COLOUR_H
#define VELKARO_MEDIA_COLOUR_H

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "media/av_common.h"
#include "media/containers.h"

namespace velkaro::media_detail {

// The pixel format to encode in: the container's own, else the nearest the
// encoder takes.
AVPixelFormat encoder_pixel_format(const AVCodec *codec, Kind kind);
// The colour description of the output, from its source.
void set_colour(AVCodecContext *enc, const SourceDescription &d);

}  // namespace velkaro::media_detail

#endif
