// Converting one audio stream to another codec (audio_converter.h).
#include "media/audio_converter.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

namespace velkaro::media_detail {

namespace {

// Encoders that take frames of any size (and a stream of no known frame
// size) are given 1024 samples at a time: AAC's own frame, about 21 ms at
// 48 kHz, short enough that a packet never holds much of the stream and
// long enough that the per-frame overhead stays small.
constexpr int kAnySizeChunk = 1024;

int pick_sample_rate(const AVCodec *c, int want) {
    if (c->supported_samplerates == nullptr) return want;
    int above = 0, best = 0;
    for (const int *r = c->supported_samplerates; *r != 0; ++r) {
        if (*r == want) return want;
        if (*r > want && (above == 0 || *r < above)) above = *r;
        if (*r > best) best = *r;
    }
    return above != 0 ? above : best;
}

void pick_layout(const AVCodec *c, const AVChannelLayout &want, AVChannelLayout *out) {
    if (c->ch_layouts == nullptr) {
        av_channel_layout_copy(out, &want);
        return;
    }
    const AVChannelLayout *same_count = nullptr;
    for (const AVChannelLayout *l = c->ch_layouts; l->nb_channels != 0; ++l) {
        if (av_channel_layout_compare(l, &want) == 0) {
            av_channel_layout_copy(out, l);
            return;
        }
        if (same_count == nullptr && l->nb_channels == want.nb_channels) same_count = l;
    }
    av_channel_layout_copy(out, same_count != nullptr ? same_count : &c->ch_layouts[0]);
}

AVSampleFormat pick_sample_format(const AVCodec *c, AVSampleFormat want) {
    if (c->sample_fmts == nullptr) return want;
    for (const AVSampleFormat *f = c->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == want) return want;
    return c->sample_fmts[0];
}

struct PacketRef {
    AVPacket *p = av_packet_alloc();
    ~PacketRef() { av_packet_free(&p); }
};

}  // namespace

AudioConverter::~AudioConverter() {
    av_frame_free(&decoded_);
    av_frame_free(&chunk_);
    if (fifo_ != nullptr) av_audio_fifo_free(fifo_);
    swr_free(&swr_);
    avcodec_free_context(&dec_);
    avcodec_free_context(&enc_);
}

AVRational AudioConverter::time_base() const { return enc_->time_base; }

bool AudioConverter::open(const AVStream *ist, const AVCodec *encoder, const AVOutputFormat *of) {
    in_tb_ = ist->time_base;
    const AVCodec *decoder = avcodec_find_decoder(ist->codecpar->codec_id);
    if (decoder == nullptr) return false;
    dec_ = avcodec_alloc_context3(decoder);
    if (dec_ == nullptr || avcodec_parameters_to_context(dec_, ist->codecpar) < 0) return false;
    dec_->pkt_timebase = ist->time_base;
    if (avcodec_open2(dec_, decoder, nullptr) < 0) return false;
    AVChannelLayout in_layout{};
    if (dec_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || dec_->ch_layout.nb_channels <= 0)
        av_channel_layout_default(&in_layout, dec_->ch_layout.nb_channels > 0 ? dec_->ch_layout.nb_channels : 2);
    else
        av_channel_layout_copy(&in_layout, &dec_->ch_layout);

    enc_ = avcodec_alloc_context3(encoder);
    if (enc_ == nullptr) {
        av_channel_layout_uninit(&in_layout);
        return false;
    }
    enc_->sample_rate = pick_sample_rate(encoder, dec_->sample_rate > 0 ? dec_->sample_rate : 48000);
    pick_layout(encoder, in_layout, &enc_->ch_layout);
    av_channel_layout_uninit(&in_layout);
    enc_->sample_fmt = pick_sample_format(encoder, dec_->sample_fmt);
    enc_->time_base = AVRational{1, enc_->sample_rate};
    if (of->flags & AVFMT_GLOBALHEADER) enc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(enc_, encoder, nullptr) < 0) return false;
    chunk_size_ = (encoder->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) || enc_->frame_size <= 0
                      ? kAnySizeChunk
                      : enc_->frame_size;
    // Room for a chunk waiting and the next frame's samples; it grows
    // when a frame brings more.
    fifo_ = av_audio_fifo_alloc(enc_->sample_fmt, enc_->ch_layout.nb_channels, chunk_size_ * 2);
    decoded_ = av_frame_alloc();
    chunk_ = av_frame_alloc();
    return fifo_ != nullptr && decoded_ != nullptr && chunk_ != nullptr;
}

bool AudioConverter::resample(const AVFrame *in) {
    if (swr_ == nullptr) {
        AVChannelLayout layout{};
        if (in->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&layout, in->ch_layout.nb_channels);
        else
            av_channel_layout_copy(&layout, &in->ch_layout);
        const int r = swr_alloc_set_opts2(&swr_, &enc_->ch_layout, enc_->sample_fmt, enc_->sample_rate, &layout,
                                          static_cast<AVSampleFormat>(in->format), in->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&layout);
        if (r < 0 || swr_init(swr_) < 0) return false;
    }
    return convert_into_fifo(in->extended_data, in->nb_samples);
}

// Resamples `count` samples (none: what the resampler still holds) into
// the fifo.
bool AudioConverter::convert_into_fifo(uint8_t **data, int count) {
    const int room = swr_get_out_samples(swr_, count);
    if (room < 0) return false;
    if (room == 0) return true;
    uint8_t **samples = nullptr;
    if (av_samples_alloc_array_and_samples(&samples, nullptr, enc_->ch_layout.nb_channels, room, enc_->sample_fmt, 0) < 0)
        return false;
    const int got = swr_convert(swr_, samples, room, const_cast<const uint8_t **>(data), count);
    const bool ok = got >= 0 && av_audio_fifo_write(fifo_, reinterpret_cast<void **>(samples), got) == got;
    av_freep(&samples[0]);
    av_freep(&samples);
    return ok;
}

void AudioConverter::encode_frame(AVFrame *f, const Mux &mux) {
    if (avcodec_send_frame(enc_, f) < 0) {
        broken_ = true;
        return;
    }
    PacketRef pkt;
    while (avcodec_receive_packet(enc_, pkt.p) == 0) mux(pkt.p);
}

// Encodes what the fifo holds in whole chunks; at the end, the rest.
void AudioConverter::encode_fifo(bool last, const Mux &mux) {
    for (;;) {
        int n = av_audio_fifo_size(fifo_);
        if (n == 0 || (n < chunk_size_ && !last)) return;
        if (n > chunk_size_) n = chunk_size_;
        av_frame_unref(chunk_);
        // An encoder of fixed frames takes no short last frame: the last
        // samples are padded out with silence to a whole frame, which the
        // stream's end then plays as silence (a frame at most).
        const bool small_ok = (enc_->codec->capabilities &
                               (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) != 0;
        chunk_->nb_samples = small_ok ? n : chunk_size_;
        chunk_->format = enc_->sample_fmt;
        chunk_->sample_rate = enc_->sample_rate;
        if (av_channel_layout_copy(&chunk_->ch_layout, &enc_->ch_layout) < 0 || av_frame_get_buffer(chunk_, 0) < 0) {
            broken_ = true;
            return;
        }
        if (chunk_->nb_samples > n)
            av_samples_set_silence(chunk_->extended_data, 0, chunk_->nb_samples, enc_->ch_layout.nb_channels,
                                   enc_->sample_fmt);
        av_audio_fifo_read(fifo_, reinterpret_cast<void **>(chunk_->extended_data), n);
        chunk_->pts = next_pts_;
        next_pts_ += chunk_->nb_samples;
        encode_frame(chunk_, mux);
        if (broken_) return;
    }
}

void AudioConverter::take_decoded(const Mux &mux) {
    while (!broken_ && avcodec_receive_frame(dec_, decoded_) == 0) {
        if (next_pts_ == AV_NOPTS_VALUE) {
            const int64_t t = decoded_->best_effort_timestamp;
            next_pts_ = t != AV_NOPTS_VALUE ? av_rescale_q(t, in_tb_, enc_->time_base) : 0;
        }
        if (!resample(decoded_)) broken_ = true;
        av_frame_unref(decoded_);
        if (!broken_) encode_fifo(false, mux);
    }
}

void AudioConverter::packet(AVPacket *pkt, const Mux &mux) {
    if (broken_) return;
    // A damaged packet costs its own stretch of sound only.
    if (avcodec_send_packet(dec_, pkt) < 0) return;
    take_decoded(mux);
}

void AudioConverter::flush(const Mux &mux) {
    if (broken_) return;
    if (next_pts_ == AV_NOPTS_VALUE) return;  // nothing came
    avcodec_send_packet(dec_, nullptr);
    take_decoded(mux);
    if (broken_) return;
    if (swr_ != nullptr && swr_get_delay(swr_, enc_->sample_rate) > 0 && !convert_into_fifo(nullptr, 0)) {
        broken_ = true;
        return;
    }
    encode_fifo(true, mux);
    if (!broken_) encode_frame(nullptr, mux);
}

}  // namespace velkaro::media_detail
