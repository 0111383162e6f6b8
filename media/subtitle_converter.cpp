// Converting one text subtitle stream to another codec (subtitle_converter.h).
#include "media/av_common.h"
#include "media/subtitle_converter.h"

#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/mathematics.h>
}

namespace velkaro::media_detail {

namespace {

// Room for one encoded cue: text cues are a few hundred bytes, and a
// megabyte holds the longest styled cue with room to spare.
constexpr int kCueBytes = 1 << 20;

struct PacketRef {
    AVPacket *p = av_packet_alloc();
    ~PacketRef() { av_packet_free(&p); }
};

}  // namespace

SubtitleConverter::~SubtitleConverter() {
    // Either context may be null, after a failed open() or none at all; freeing null does nothing.
    avcodec_free_context(&dec_);
    avcodec_free_context(&enc_);
}

bool SubtitleConverter::open(const AVStream *ist, const AVCodec *encoder) {
    in_tb_ = ist->time_base;
    dec_ = open_stream_decoder(ist);
    // Whatever a failed open() has already made is left to the destructor.
    if (dec_ == nullptr) return false;
    enc_ = avcodec_alloc_context3(encoder);
    if (enc_ == nullptr) return false;
    // AVSubtitle counts its pts in microseconds, whatever the stream's time base.
    enc_->time_base = AV_TIME_BASE_Q;
    // The decoder's header holds the script's styles, which text encoders read while opening, so
    // it must be in place before avcodec_open2. The encoder gets a copy of its own, with a zero
    // byte after it.
    if (dec_->subtitle_header != nullptr && dec_->subtitle_header_size > 0) {
        enc_->subtitle_header = static_cast<uint8_t *>(av_mallocz(dec_->subtitle_header_size + 1));
        if (enc_->subtitle_header == nullptr) return false;
        std::memcpy(enc_->subtitle_header, dec_->subtitle_header, dec_->subtitle_header_size);
        enc_->subtitle_header_size = dec_->subtitle_header_size;
    }
    return avcodec_open2(enc_, encoder, nullptr) >= 0;
}

void SubtitleConverter::packet(AVPacket *pkt, const Mux &mux) {
    const AVRational ms = time_base();
    AVSubtitle sub{};
    int got = 0;
    if (avcodec_decode_subtitle2(dec_, &sub, &got, pkt) < 0 || !got) return;
    if (sub.pts == AV_NOPTS_VALUE && pkt->pts != AV_NOPTS_VALUE) sub.pts = av_rescale_q(pkt->pts, in_tb_, AV_TIME_BASE_Q);
    // A cue without an end of its own lasts as long as its packet.
    if (sub.end_display_time == 0 && pkt->duration > 0)
        sub.end_display_time = static_cast<uint32_t>(av_rescale_q(pkt->duration, in_tb_, ms));
    // The display times as the muxers want them: from the packet's time.
    sub.pts += av_rescale_q(sub.start_display_time, ms, AV_TIME_BASE_Q);
    // A cue shown from 500 to 2500 ms has its pts moved on by 500000 microseconds and then runs
    // from 0 to 2000.
    sub.end_display_time -= sub.start_display_time;
    sub.start_display_time = 0;
    std::vector<uint8_t> buf(kCueBytes);
    // A cue with nothing to show isn't encoded; -1 sends it out by the same return as a failed
    // one.
    const int n = sub.num_rects > 0 ? avcodec_encode_subtitle(enc_, buf.data(), static_cast<int>(buf.size()), &sub) : -1;
    // Read before avsubtitle_free, which clears the structure.
    const int64_t pts = sub.pts;
    const int64_t shown = sub.end_display_time;
    avsubtitle_free(&sub);
    if (n <= 0 || pts == AV_NOPTS_VALUE) return;
    PacketRef out;
    if (av_new_packet(out.p, n) < 0) return;
    std::memcpy(out.p->data, buf.data(), n);
    // Back from microseconds to the milliseconds that time_base() promises.
    out.p->pts = out.p->dts = av_rescale_q(pts, AV_TIME_BASE_Q, ms);
    out.p->duration = shown;
    mux(out.p);
}

}  // namespace velkaro::media_detail
