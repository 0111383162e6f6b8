// The source's other streams in an output: audio tracks, subtitles and
// attachments, with their tags and dispositions, and the file's chapters
// and tags.  Each stream is copied where the container takes it as it is,
// converted to the container's own codec for its kind where it takes that,
// and otherwise left out with a warning.  The audio goes as the settings
// ask: with --acodec NAME, --abitrate, --sample-rate or --channels every
// audio track is converted (with NAME, else the container's own codec),
// with --acodec copy none is.  None of them ever fails a render, but for
// an encoder asked for that refuses a track (a UsageError with its reason).
#ifndef VELKARO_MEDIA_STREAMS_H
#define VELKARO_MEDIA_STREAMS_H

extern "C" {
#include <libavformat/avformat.h>
}

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "io/output_options.h"
#include "media/av_common.h"

namespace velkaro::media_detail {

// Whether the muxer writes a header for one stream of these parameters as
// they are (experimental uses refused), with the stream's tags where given:
// tried on a throw-away muxer.
bool muxer_takes_stream(const AVOutputFormat *format, const AVCodecParameters *par, AVRational time_base,
                        const AVDictionary *tags);

class StreamMap {
public:
    using Mux = std::function<void(AVPacket *)>;

    // Adds the output streams to `out` (before its header is written);
    // `out_name` names the output in warnings.  Warnings go to standard
    // error, notes only when not quiet.
    StreamMap(AVFormatContext *out, const std::string &out_name, const SourceDescription &src,
              const OutputOptions &settings);
    ~StreamMap();
    StreamMap(const StreamMap &) = delete;
    StreamMap &operator=(const StreamMap &) = delete;

    // Whether any stream with packets is kept.
    bool keeps_packets() const;
    bool wants(int source_index) const;
    // One packet of a kept source stream (its stream_index the source's),
    // time stamps counted from the range's start.  Conversions happen
    // here; what is ready goes to `mux`, whose failures are passed on.
    void packet(AVPacket *pkt, const Mux &mux);
    // Once the header is written: the cover pictures.
    void after_header(const Mux &mux);
    // The conversions' last packets.
    void flush(const Mux &mux);

    struct Route;

private:
    std::vector<std::unique_ptr<Route>> routes_;
    std::vector<int> route_of_;  // source index -> routes_ index, or -1
};

}  // namespace velkaro::media_detail

#endif
