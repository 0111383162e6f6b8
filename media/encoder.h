// Choosing and setting up the video encoder of an output.
#ifndef VELKARO_MEDIA_ENCODER_H
#define VELKARO_MEDIA_ENCODER_H

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "media/av_common.h"
#include "media/containers.h"

namespace velkaro::media_detail {

// The first encoder of the container's list that the libraries have;
// throws UserError when none is.
const AVCodec *find_video_encoder(const Container &c);
// The encoder --vcodec names (checked: a video encoder whose video the
// container holds), else the container's own.  Throws UsageError.
const AVCodec *choose_video_encoder(const Container &c, const OutputOptions &settings);
// The pixel format --pix-fmt names, checked against the encoder; NONE when
// none is asked for.  Throws UsageError.
AVPixelFormat requested_pixel_format(const AVCodec *codec, const OutputOptions &settings);
// The encoder's options for the settings (its quality, speed, threads, and
// the --encoder-opt options last, so that they win).
void set_encoder_options(AVCodecContext *enc, const OutputOptions &settings, AVDictionary **opts);
// Sets the options and opens the encoder.  An option the encoder doesn't
// have, or a value it refuses, is a UsageError with the encoder's own
// reason; a failure the settings didn't ask for is a UserError.  `output`
// names the output in messages.
void open_video_encoder(AVCodecContext *enc, const OutputOptions &settings, const std::string &output);

}  // namespace velkaro::media_detail

#endif
