// Choosing and setting up the video encoder of an output.
#ifndef VELKARO_MEDIA_ENCODER_H
#define VELKARO_MEDIA_ENCODER_H

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "media/av_common.h"
#include "media/containers.h"

namespace velkaro::media_detail {

// The first encoder of the container's list that the libraries have;
// throws UserError when none is.
const AVCodec *find_video_encoder(const Container &c);
// The encoder's options for the settings (its quality, speed, threads).
void set_encoder_options(AVCodecContext *enc, const EncodeSettings &settings, AVDictionary **opts);

}  // namespace velkaro::media_detail

#endif
