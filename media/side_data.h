// What rides inside the video beside the pictures: the side data of each
// decoded frame (closed captions, HDR metadata) that goes on with that
// frame to the encoder, and the video stream's own (HDR metadata) that goes
// on to the output's stream.  The tables in side_data.cpp say which kinds
// are carried; the rest is left out on purpose (docs/video.md says why).
#ifndef VELKARO_MEDIA_SIDE_DATA_H
#define VELKARO_MEDIA_SIDE_DATA_H

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include <deque>
#include <mutex>

namespace velkaro::media_detail {

// Whether a frame's side data of this kind goes on with the frame.
bool carries_frame_side_data(AVFrameSideDataType type);
// Whether a stream's side data of this kind goes on to the output's stream.
bool carries_stream_side_data(AVPacketSideDataType type);

// Copies the carried side data of the stream `from` onto `to` (before the
// output's header is written).  Throws std::bad_alloc.
void copy_stream_side_data(const AVStream *from, AVStream *to);
// Whether `st` lacks some of the HDR metadata a first frame may give.
bool lacks_stream_hdr(const AVStream *st);
// The HDR metadata that only the video's frames carry (an HEVC stream in
// MPEG-TS says it in the bitstream alone): that of its first frame, onto
// `to` where `to` has none of that kind.  Throws std::bad_alloc.
void add_first_frame_hdr(const AVFrame *first, AVStream *to);

// The carried side data of the frames read, first in first out: the reader
// keeps each frame's as it hands the frame on, the writer takes the next
// for each frame it writes.  Every frame read is written once, in order, so
// the queue holds at most the frames in flight.  Safe between one thread
// that keeps and one that takes.
class FrameSideData {
public:
    FrameSideData() = default;
    ~FrameSideData() { clear(); }
    FrameSideData(const FrameSideData &) = delete;
    FrameSideData &operator=(const FrameSideData &) = delete;

    // Whether frames' side data is kept at all (off: nothing is queued;
    // turned off, what waits is dropped).
    void set_on(bool on);
    // The carried side data of `decoded`, as the next frame's (an empty
    // entry where it has none).  Throws std::bad_alloc.
    void keep(const AVFrame *decoded);
    // Onto `to`: the next frame's side data, in place of any carried kind
    // it holds already (left without them when nothing waits).  Throws
    // std::bad_alloc.
    void take_onto(AVFrame *to);
    void clear();

private:
    std::mutex m_;
    bool on_ = false;
    std::deque<AVFrame *> waiting_;  // frames holding only side data
};

}  // namespace velkaro::media_detail

#endif
