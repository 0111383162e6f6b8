// The packets of a source's other streams (audio, subtitles), read on the
// way to the video's, waiting until the frames they go with are read: then
// sent on to the output, time stamps counted from the range's first frame,
// or dropped with the frames skipped before the range.
#ifndef VELKARO_MEDIA_WAITING_PACKETS_H
#define VELKARO_MEDIA_WAITING_PACKETS_H

extern "C" {
#include <libavformat/avformat.h>
}

#include <deque>
#include <vector>

#include "media/av_common.h"

namespace velkaro::media_detail {

class WaitingPackets {
public:
    WaitingPackets() = default;
    ~WaitingPackets() { close(); }
    WaitingPackets(const WaitingPackets &) = delete;
    WaitingPackets &operator=(const WaitingPackets &) = delete;

    // For the streams of `fmt`, whose stream `video` is the one rendered.
    void open(AVFormatContext *fmt, int video);
    // Frees what waits and forgets the streams.
    void close();

    // Where kept packets go (nullptr: nowhere); until this is first called,
    // every packet is kept.  Streams the output doesn't keep are no longer
    // read.
    void set_output(StreamOutput *out);
    StreamOutput *output() const { return out_; }
    // Nothing more is kept until an output is set.
    void stop_taking() { out_ = nullptr; }

    // Keeps `pkt` (its data taken) if its stream is wanted; else unrefs it.
    // Its time stamps never go back: past a backward jump they are moved
    // on to follow the packet before.
    void keep(AVPacket *pkt);
    // Frees what waits, and keeps nothing more until an output is set.
    void drop_all();
    // After a seek: frees what waits and forgets how far each stream was read.
    void restart();
    // Whether every kept audio stream has been read up to `limit` (video time).
    bool reach(int64_t limit) const;
    // Drops what waits that starts before `limit` (video time).
    void drop_before(int64_t limit);
    // Sends what waits that starts before `limit` (video time), shifted so
    // that `start` (video time, the range's first frame) is 0.  Sound that
    // starts before `start` is sent too (with time stamps below 0) when
    // `lead` (the range starts with the source: sound a little ahead of the
    // first frame is kept, as a copy of the whole file keeps it); anything
    // else before `start` is dropped.
    void forward_before(int64_t limit, int64_t start, bool lead);

private:
    bool wanted(int index) const;

    AVFormatContext *fmt_ = nullptr;
    int video_ = -1;
    StreamOutput *out_ = nullptr;
    bool taking_all_ = true;  // until the output says what it keeps
    std::vector<std::deque<AVPacket *>> queues_;
    std::vector<int64_t> last_time_;  // of each stream's last packet kept
    std::vector<int64_t> last_end_;   // and its end
    std::vector<int64_t> moved_on_;   // how far its packets are moved on past backward jumps
};

}  // namespace velkaro::media_detail

#endif
