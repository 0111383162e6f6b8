// The kinds of output the media library writes, by the name's extension.
#ifndef VELKARO_MEDIA_CONTAINERS_H
#define VELKARO_MEDIA_CONTAINERS_H

#include <memory>
#include <string>

#include "io/frame_io.h"
#include "media/media.h"

namespace velkaro::media_detail {

enum class Kind { Video, Y4m, Gif, Png };

struct Container {
    const char *ext;
    const char *format;  // the muxer, named: temporary names end otherwise
    Kind kind;
    const char *encoders[4];  // in order of preference
    bool streams;             // can be written without seeking back
};

// The output kind of a name, or null.
const Container *container_for(const std::string &name);
// The output kind of an extension's name without its dot ("mkv"), or null.
const Container *container_named(const std::string &format);

std::unique_ptr<FrameSink> create_muxed_sink(const std::string &name, const Container &c, const VideoInfo &info,
                                             FrameSource *from, const OutputOptions &settings);
// A sequence's pictures are numbered by source frame: from the times of
// the frames of `from` (a media source) where it numbers them by time.
std::unique_ptr<FrameSink> create_png_sink(const std::string &name, const VideoInfo &info, FrameSource *from,
                                           const OutputOptions &settings);

}  // namespace velkaro::media_detail

#endif
