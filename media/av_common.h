// Pieces shared by the reading and the writing side.
#ifndef VELKARO_MEDIA_AV_COMMON_H
#define VELKARO_MEDIA_AV_COMMON_H

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <functional>
#include <string>
#include <vector>

namespace velkaro::media_detail {

std::string av_message(int err);
void quiet_library_logs();

// The interrupt callback given to every format context.
AVIOInterruptCB interrupt_callback();
bool interrupted();

// Where the packets of a source's other streams (audio, subtitles) go:
// pkt->stream_index is the source's own stream index, the time stamps are
// already counted from the first frame read, in that stream's time base.
class StreamOutput {
public:
    virtual ~StreamOutput() = default;
    // Whether the output keeps the source's stream `index`.
    virtual bool wants(int index) const = 0;
    virtual void stream_packet(AVPacket *pkt) = 0;  // takes the packet's data
};

// Runs fn(row_begin, row_end) over bands of `h` rows (each starting on an
// even row) on a few threads at once, and waits for them.
void for_row_bands(int h, const std::function<void(int, int)> &fn);

// What a sink learns from a media source.
struct SourceDescription {
    const AVFormatContext *format = nullptr;  // the file's own tags and chapters
    const AVStream *video = nullptr;          // the stream rendered
    std::vector<const AVStream *> others;     // every other stream, in order
    // The range, in the video stream's time base: the time of its first
    // frame and of the end of its last; AV_NOPTS_VALUE where not known.
    int64_t range_start = AV_NOPTS_VALUE;
    int64_t range_end = AV_NOPTS_VALUE;
    bool yuv = false;                 // the pixels came as YUV
    AVColorSpace colorspace = AVCOL_SPC_UNSPECIFIED;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
};

class MediaSourceLink {
public:
    virtual ~MediaSourceLink() = default;
    virtual SourceDescription describe() const = 0;
    virtual void set_stream_output(StreamOutput *out) = 0;
};

}  // namespace velkaro::media_detail

#endif
