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

// The reason for a failed call: the error line the libraries logged for it
// on this thread where the code alone says little, else the code's text.
std::string av_message(int err);
// The libraries log nothing to the terminal; their error lines are kept.
void quiet_library_logs();
// This thread's kept error line: forgotten (before a call whose failure
// should be told by its own line), or taken (and forgotten); with the first
// line kept since forgotten, when only that call's lines were kept.
void forget_library_error();
std::string take_library_error(bool with_previous = false);
// Error lines that video decoders (on any of their threads) have logged so
// far: a decoder's word that a picture is broken, where the frame itself
// carries no flag of it.
int64_t video_decoder_errors();
// Worker threads for conversions: --threads, else the cores this process may use.
int worker_threads();
// Threads for the video decoder.  Its frames go on, in turn, to the
// filter's one thread, which takes about as long on a frame as a decoder
// thread or longer, so a few frame threads keep it fed.  Each one more
// delays the first picture by a frame and holds one more decoded frame: at
// 1080p the libraries' own choice on 15 cores (16 threads) gave the first
// picture 45 ms later than 4 threads did, for no more frames a second.
constexpr int kMostDecoderThreads = 6;
int decoder_threads();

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
// even row) on the band pool's workers at once, and waits for them.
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
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
    AVPixelFormat pix_fmt = AV_PIX_FMT_NONE;        // the decoder's
    AVRational sar{0, 1};                           // of the upright picture; 0/1: not known
    AVFieldOrder field_order = AV_FIELD_UNKNOWN;
    double unapplied_rotation = 0;                  // clockwise degrees of a rotation left out
    // How the source numbers its frames: by time (frame n shown at
    // first_pts + n frame periods, in the video's time base), else by count.
    bool numbers_by_time = false;
    AVRational frame_period{0, 1};                  // seconds
    int64_t first_pts = AV_NOPTS_VALUE;             // the time of source frame 0
};

class MediaSourceLink {
public:
    virtual ~MediaSourceLink() = default;
    virtual SourceDescription describe() const = 0;
    virtual void set_stream_output(StreamOutput *out) = 0;
    // From now on the frames come scaled to w x h (upright).
    virtual void scale_frames_to(int w, int h) = 0;
    // From now on each frame read keeps the side data that rides with it
    // (media/side_data.h) until take_side_data() moves it onto the frame
    // written for it; off: none is kept.  A sink that turns it on takes
    // one entry for every frame it writes.
    virtual void keep_side_data(bool on) = 0;
    virtual void take_side_data(AVFrame *to) = 0;
    // The range's first frame, decoded ahead where it wasn't yet, for what
    // the output's header says of the whole video; null once frames were
    // read, or where the range holds none.
    virtual const AVFrame *first_frame() = 0;
};

}  // namespace velkaro::media_detail

#endif
