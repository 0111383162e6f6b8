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
// Worker threads for conversions: --threads, else the machine's cores.
int worker_threads();
// --threads for the libraries' own thread counts; 0 when not given.
int worker_thread_cap();

// The interrupt callback given to every format context.
AVIOInterruptCB interrupt_callback();
bool interrupted();

// Where a source's audio packets go: time stamps already counted from the
// first frame read, in the source's audio stream time base.
class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    virtual void audio_packet(AVPacket *pkt) = 0;  // takes the packet's data
};

// Runs fn(row_begin, row_end) over bands of `h` rows (each starting on an
// even row) on the band pool's workers at once, and waits for them.
void for_row_bands(int h, const std::function<void(int, int)> &fn);

// What a sink learns from a media source.
struct SourceDescription {
    const AVStream *audio = nullptr;  // null: no audio
    bool yuv = false;                 // the pixels came as YUV
    AVColorSpace colorspace = AVCOL_SPC_UNSPECIFIED;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
    AVPixelFormat pix_fmt = AV_PIX_FMT_NONE;        // the decoder's
    AVRational sar{0, 1};                           // of the upright picture; 0/1: not known
    AVFieldOrder field_order = AV_FIELD_UNKNOWN;
    double unapplied_rotation = 0;                  // clockwise degrees of a rotation left out
};

class MediaSourceLink {
public:
    virtual ~MediaSourceLink() = default;
    virtual SourceDescription describe() const = 0;
    virtual void set_audio_output(AudioOutput *out) = 0;
    // From now on the frames come scaled to w x h (upright).
    virtual void scale_frames_to(int w, int h) = 0;
};

}  // namespace velkaro::media_detail

#endif
