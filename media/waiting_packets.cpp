// The other streams' packets waiting for their frames (waiting_packets.h).
#include "media/waiting_packets.h"

#include <memory>
#include <new>

extern "C" {
#include <libavutil/mathematics.h>
}

namespace velkaro::media_detail {

namespace {

// The one time a packet is ordered by; AV_NOPTS_VALUE when it has neither, which callers must test
// for.
int64_t time_of(const AVPacket *pkt) { return pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts; }

struct PacketFree {
    void operator()(AVPacket *p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

}  // namespace

void WaitingPackets::open(AVFormatContext *fmt, int video) {
    close();
    fmt_ = fmt;
    video_ = video;
    queues_.resize(fmt->nb_streams);
    last_time_.assign(fmt->nb_streams, AV_NOPTS_VALUE);
    last_end_.assign(fmt->nb_streams, AV_NOPTS_VALUE);
    moved_on_.assign(fmt->nb_streams, 0);
}

void WaitingPackets::close() {
    for (auto &q : queues_)
        for (AVPacket *p : q) av_packet_free(&p);
    queues_.clear();
    last_time_.clear();
    last_end_.clear();
    moved_on_.clear();
    fmt_ = nullptr;
}

// Needs an open source. What was kept before the output was known is sorted out here: packets of
// streams it doesn't want are freed, and AVDISCARD_ALL has the demuxer skip those streams from now
// on. The video stream is left alone, since its frames are what gets rendered.
void WaitingPackets::set_output(StreamOutput *out) {
    out_ = out;
    taking_all_ = false;
    for (unsigned i = 0; i < fmt_->nb_streams; ++i) {
        if (static_cast<int>(i) == video_) continue;
        const bool want = out != nullptr && out->wants(static_cast<int>(i));
        if (!want) {
            for (AVPacket *p : queues_[i]) av_packet_free(&p);
            queues_[i].clear();
        }
        fmt_->streams[i]->discard = want ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
}

bool WaitingPackets::wanted(int i) const {
    return i >= 0 && static_cast<size_t>(i) < queues_.size() && (out_ != nullptr ? out_->wants(i) : taking_all_);
}

void WaitingPackets::keep(AVPacket *pkt) {
    const int i = pkt->stream_index;
    if (!wanted(i)) {
        av_packet_unref(pkt);
        return;
    }
    int64_t t = time_of(pkt);
    if (t != AV_NOPTS_VALUE) {
        // A clock that restarts (a broadcast's) moves this stream's later
        // packets on to follow the one before, as the frames are: the
        // output's time stamps keep rising.
        t += moved_on_[i];
        // For example, the last packet was at 1000 and lasted 20, so last_end_ is 1020. A packet
        // at 0 gives `by` 1020 and is moved to 1020; the next one, at 20, has 1020 added above and
        // lands on 1040 with no new jump.
        if (last_time_[i] != AV_NOPTS_VALUE && t < last_time_[i]) {
            const int64_t by = last_end_[i] - t;
            moved_on_[i] += by;
            t += by;
        }
        if (pkt->pts != AV_NOPTS_VALUE) pkt->pts += moved_on_[i];
        if (pkt->dts != AV_NOPTS_VALUE) pkt->dts += moved_on_[i];
        last_time_[i] = t;
        last_end_[i] = t + (pkt->duration > 0 ? pkt->duration : 1);
    }
    PacketPtr copy(av_packet_alloc());
    if (copy == nullptr) throw std::bad_alloc();
    av_packet_move_ref(copy.get(), pkt);
    // The pointer is released only once the queue holds it, so a push_back() that throws doesn't
    // leak the packet.
    queues_[i].push_back(copy.get());
    copy.release();
}

void WaitingPackets::drop_all() {
    taking_all_ = false;
    for (auto &q : queues_) {
        for (AVPacket *p : q) av_packet_free(&p);
        q.clear();
    }
}

void WaitingPackets::restart() {
    for (auto &q : queues_) {
        for (AVPacket *p : q) av_packet_free(&p);
        q.clear();
    }
    // After a seek back, lower times are expected; with the old marks keep() would take them for a
    // restarted clock and move them on.
    last_time_.assign(last_time_.size(), AV_NOPTS_VALUE);
    last_end_.assign(last_end_.size(), AV_NOPTS_VALUE);
    moved_on_.assign(moved_on_.size(), 0);
}

// Only audio is waited for: subtitles may have no packet for minutes, and waiting for one would
// read far ahead. A kept audio stream without a dated packet yet counts as not reached.
bool WaitingPackets::reach(int64_t limit) const {
    const AVRational vtb = fmt_->streams[video_]->time_base;
    for (size_t i = 0; i < queues_.size(); ++i) {
        if (static_cast<int>(i) == video_ || out_ == nullptr || !out_->wants(static_cast<int>(i))) continue;
        if (fmt_->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        if (last_time_[i] == AV_NOPTS_VALUE || av_compare_ts(last_time_[i], fmt_->streams[i]->time_base, limit, vtb) < 0)
            return false;
    }
    return true;
}

// Stops at the first packet at or past `limit`, so each queue is cut only at its front. A packet
// without a time is dropped when it comes to the front.
void WaitingPackets::drop_before(int64_t limit) {
    const AVRational vtb = fmt_->streams[video_]->time_base;
    for (size_t i = 0; i < queues_.size(); ++i) {
        auto &q = queues_[i];
        const AVRational tb = fmt_->streams[i]->time_base;
        while (!q.empty()) {
            const int64_t t = time_of(q.front());
            if (t != AV_NOPTS_VALUE && av_compare_ts(t, tb, limit, vtb) >= 0) break;
            av_packet_free(&q.front());
            q.pop_front();
        }
    }
}

void WaitingPackets::forward_before(int64_t limit, int64_t start, bool lead) {
    if (out_ == nullptr) return;
    const AVRational vtb = fmt_->streams[video_]->time_base;
    for (size_t i = 0; i < queues_.size(); ++i) {
        auto &q = queues_[i];
        const AVRational tb = fmt_->streams[i]->time_base;
        // The range's first frame in this stream's units: a start of 48 at 1/24 is 2 s, so 96000
        // at 1/48000. A packet at 97024 goes out at 1024; with `lead`, sound at 95000 goes out at
        // -1000.
        const int64_t shift = av_rescale_q(start, vtb, tb);
        const bool audio = fmt_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
        while (!q.empty()) {
            const int64_t t = time_of(q.front());
            if (t != AV_NOPTS_VALUE && av_compare_ts(t, tb, limit, vtb) >= 0) break;
            PacketPtr p(q.front());  // freed however the output fares
            q.pop_front();
            if (t != AV_NOPTS_VALUE && ((lead && audio) || av_compare_ts(t, tb, start, vtb) >= 0)) {
                if (p->pts != AV_NOPTS_VALUE) p->pts -= shift;
                if (p->dts != AV_NOPTS_VALUE) p->dts -= shift;
                out_->stream_packet(p.get());
            }
        }
    }
}

}  // namespace velkaro::media_detail
