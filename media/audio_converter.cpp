// Converting one audio stream to another codec (audio_converter.h).
#include "media/messages.h"
#include "media/audio_converter.h"

#include <cerrno>
#include <cstdio>

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

#include "media/av_common.h"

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

// The encoder's layout for `want`: the same, else one of as many channels,
// else (unless the count must stay) its first.
void pick_layout(const AVCodec *c, const AVChannelLayout &want, bool keep_count, AVChannelLayout *out) {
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
    av_channel_layout_copy(out, same_count != nullptr ? same_count : keep_count ? &want : &c->ch_layouts[0]);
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

void set_up_audio_encoder(AVCodecContext *enc, const AVOutputFormat *of, int rate, const AVChannelLayout &layout,
                          AVSampleFormat sample_format, const AudioRequest &want) {
    const AVCodec *encoder = enc->codec;
    enc->sample_rate = want.sample_rate > 0 ? want.sample_rate : pick_sample_rate(encoder, rate > 0 ? rate : 48000);
    av_channel_layout_uninit(&enc->ch_layout);
    if (want.channels > 0) {
        AVChannelLayout asked{};
        av_channel_layout_default(&asked, want.channels);
        pick_layout(encoder, asked, true, &enc->ch_layout);
        av_channel_layout_uninit(&asked);
    } else {
        pick_layout(encoder, layout, false, &enc->ch_layout);
    }
    enc->sample_fmt = pick_sample_format(encoder, sample_format);
    enc->time_base = AVRational{1, enc->sample_rate};
    if (want.bit_rate > 0) enc->bit_rate = want.bit_rate;
    if (of->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
}

AudioConverter::~AudioConverter() {
    av_frame_free(&decoded_);
    av_frame_free(&block_);
    if (fifo_ != nullptr) av_audio_fifo_free(fifo_);
    swr_free(&swr_);
    av_channel_layout_uninit(&swr_layout_);
    avcodec_free_context(&dec_);
    avcodec_free_context(&enc_);
}

AVRational AudioConverter::time_base() const { return enc_->time_base; }

int64_t AudioConverter::to_out(int64_t t) const {
    return t == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : av_rescale_q(t, in_tb_, enc_->time_base);
}

bool AudioConverter::open(const AVStream *ist, const AVCodec *encoder, const AVOutputFormat *of,
                          const std::string &name, const AudioRequest &want) {
    name_ = name;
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
    set_up_audio_encoder(enc_, of, dec_->sample_rate, in_layout, dec_->sample_fmt, want);
    av_channel_layout_uninit(&in_layout);
    forget_library_error();
    const int r = avcodec_open2(enc_, encoder, nullptr);
    if (r < 0) {
        refusal_ = take_library_error(true);
        if (refusal_.empty()) refusal_ = av_message(r);
        return false;
    }
    block_size_ = (encoder->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) || enc_->frame_size <= 0
                      ? kAnySizeChunk
                      : enc_->frame_size;
    // Room for a block waiting and the next frame's samples; it grows
    // when a frame brings more.
    fifo_ = av_audio_fifo_alloc(enc_->sample_fmt, enc_->ch_layout.nb_channels, block_size_ * 2);
    decoded_ = av_frame_alloc();
    block_ = av_frame_alloc();
    return fifo_ != nullptr && decoded_ != nullptr && block_ != nullptr;
}

void AudioConverter::fail(const char *what, int err) {
    if (broken_) return;
    broken_ = true;
    broken_at_ = next_pts_ != AV_NOPTS_VALUE ? position() : first_packet_;
    broken_why_ = what;
    if (err < 0) broken_why_ += ": " + av_message(err);
}

bool AudioConverter::resample(const AVFrame *in) {
    const bool changed = swr_ != nullptr && (in->sample_rate != swr_rate_ || in->format != swr_format_ ||
                                             av_channel_layout_compare(&in->ch_layout, &swr_layout_) != 0);
    if (changed) {
        // The source changed its rate or channels: what the old resampler
        // holds first, then a new one.
        if (!flush_resampler()) return false;
        swr_free(&swr_);
    }
    if (swr_ == nullptr) {
        AVChannelLayout layout{};
        if (in->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&layout, in->ch_layout.nb_channels);
        else
            av_channel_layout_copy(&layout, &in->ch_layout);
        int r = swr_alloc_set_opts2(&swr_, &enc_->ch_layout, enc_->sample_fmt, enc_->sample_rate, &layout,
                                    static_cast<AVSampleFormat>(in->format), in->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&layout);
        if (r >= 0) r = swr_init(swr_);
        if (r < 0) {
            fail("the resampler can't take its sound", r);
            return false;
        }
        swr_rate_ = in->sample_rate;
        swr_format_ = in->format;
        av_channel_layout_uninit(&swr_layout_);
        av_channel_layout_copy(&swr_layout_, &in->ch_layout);
    }
    if (!convert_into_fifo(in->extended_data, in->nb_samples)) {
        fail("resampling failed", 0);
        return false;
    }
    return true;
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

// What the resampler still holds, into the fifo.
bool AudioConverter::flush_resampler() {
    if (swr_ == nullptr || swr_get_delay(swr_, enc_->sample_rate) <= 0) return true;
    return convert_into_fifo(nullptr, 0);
}

int64_t AudioConverter::position() const {
    const int64_t held = swr_ != nullptr ? swr_get_delay(swr_, enc_->sample_rate) : 0;
    return next_pts_ + av_audio_fifo_size(fifo_) + held;
}

void AudioConverter::silence_until(int64_t until, bool damage, const Mux &mux) {
    // Time stamps are rounded (to a millisecond in Matroska), and a gap
    // shorter than 5 ms is none: it is left, and never adds up, since each
    // frame is measured against where the output stands.
    const int64_t tolerance = enc_->sample_rate / 200;
    if (until == AV_NOPTS_VALUE || until - position() <= tolerance) return;
    // The resampler's last samples go before the silence.
    if (!flush_resampler()) {
        fail("resampling failed", 0);
        return;
    }
    const int64_t from = position();
    int64_t left = until - from;
    if (left <= 0) return;
    if (damage) {
        silenced_ += left;
        if (first_silenced_ == AV_NOPTS_VALUE) first_silenced_ = from;
    }
    // In pieces of a block, each encoded as it is written: a long gap never
    // piles up in memory.
    uint8_t **samples = nullptr;
    if (av_samples_alloc_array_and_samples(&samples, nullptr, enc_->ch_layout.nb_channels, block_size_,
                                           enc_->sample_fmt, 0) < 0) {
        fail("out of memory", AVERROR(ENOMEM));
        return;
    }
    av_samples_set_silence(samples, 0, block_size_, enc_->ch_layout.nb_channels, enc_->sample_fmt);
    while (left > 0 && !broken_) {
        const int n = left < block_size_ ? static_cast<int>(left) : block_size_;
        if (av_audio_fifo_write(fifo_, reinterpret_cast<void **>(samples), n) != n) {
            fail("out of memory", AVERROR(ENOMEM));
            break;
        }
        left -= n;
        encode_fifo(false, mux);
    }
    av_freep(&samples[0]);
    av_freep(&samples);
}

void AudioConverter::encode_frame(AVFrame *f, const Mux &mux) {
    const int r = avcodec_send_frame(enc_, f);
    if (r < 0) {
        fail("the encoder refused its sound", r);
        return;
    }
    PacketRef pkt;
    while (avcodec_receive_packet(enc_, pkt.p) == 0) mux(pkt.p);
}

// Encodes what the fifo holds in whole blocks; at the end, the rest.
void AudioConverter::encode_fifo(bool last, const Mux &mux) {
    for (;;) {
        int n = av_audio_fifo_size(fifo_);
        if (n == 0 || (n < block_size_ && !last)) return;
        if (n > block_size_) n = block_size_;
        av_frame_unref(block_);
        // An encoder of fixed frames takes no short last frame: the last
        // samples are padded out with silence to a whole frame, which the
        // stream's end then plays as silence (a frame at most).
        const bool small_ok = (enc_->codec->capabilities &
                               (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) != 0;
        block_->nb_samples = small_ok ? n : block_size_;
        block_->format = enc_->sample_fmt;
        block_->sample_rate = enc_->sample_rate;
        int r = av_channel_layout_copy(&block_->ch_layout, &enc_->ch_layout);
        if (r >= 0) r = av_frame_get_buffer(block_, 0);
        if (r < 0) {
            fail("out of memory", r);
            return;
        }
        if (block_->nb_samples > n)
            av_samples_set_silence(block_->extended_data, 0, block_->nb_samples, enc_->ch_layout.nb_channels,
                                   enc_->sample_fmt);
        av_audio_fifo_read(fifo_, reinterpret_cast<void **>(block_->extended_data), n);
        block_->pts = next_pts_;
        next_pts_ += block_->nb_samples;
        encode_frame(block_, mux);
        if (broken_) return;
    }
}

void AudioConverter::lost_packet(int64_t at) {
    if (lost_from_ == AV_NOPTS_VALUE) lost_from_ = at != AV_NOPTS_VALUE ? at : last_packet_;
}

// One decoded frame, in decoded_: placed at its own time.
void AudioConverter::take_frame(const Mux &mux) {
    const int64_t t = to_out(decoded_->best_effort_timestamp);
    if (next_pts_ == AV_NOPTS_VALUE) {
        // The sound starts where the stream does: with its first packet
        // where that didn't decode.
        next_pts_ = lost_from_ != AV_NOPTS_VALUE ? lost_from_ : t != AV_NOPTS_VALUE ? t : 0;
    }
    silence_until(t, lost_from_ != AV_NOPTS_VALUE, mux);
    lost_from_ = AV_NOPTS_VALUE;
    decoded_any_ = true;
    if (!broken_ && resample(decoded_)) encode_fifo(false, mux);
}

void AudioConverter::take_decoded(const Mux &mux) {
    while (!broken_) {
        const int r = avcodec_receive_frame(dec_, decoded_);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
        if (r < 0) {
            lost_packet(last_packet_);
            return;
        }
        take_frame(mux);
        av_frame_unref(decoded_);
    }
}

void AudioConverter::packet(AVPacket *pkt, const Mux &mux) {
    if (broken_) return;
    const int64_t t = to_out(pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts);
    if (t != AV_NOPTS_VALUE) {
        if (first_packet_ == AV_NOPTS_VALUE) first_packet_ = t;
        if (last_packet_ != AV_NOPTS_VALUE && t > last_packet_) packet_step_ = t - last_packet_;
        last_packet_ = t;
        const int64_t length = pkt->duration > 0 ? to_out(pkt->duration) : packet_step_;
        if (packets_end_ == AV_NOPTS_VALUE || t + length > packets_end_) packets_end_ = t + length;
    }
    // A damaged packet costs its own stretch of sound, which becomes
    // silence once the next sound shows how long it was.
    const int r = avcodec_send_packet(dec_, pkt);
    if (r < 0 && r != AVERROR(EAGAIN)) lost_packet(t);
    take_decoded(mux);
}

void AudioConverter::flush(const Mux &mux) {
    if (!broken_) {
        avcodec_send_packet(dec_, nullptr);
        take_decoded(mux);
    }
    if (!broken_ && next_pts_ == AV_NOPTS_VALUE && first_packet_ != AV_NOPTS_VALUE) {
        // Nothing decoded: the stream, whose header is written, holds
        // silence as long as its packets.
        next_pts_ = first_packet_;
        silence_until(packets_end_, true, mux);
    } else if (!broken_ && lost_from_ != AV_NOPTS_VALUE) {
        // Damage at the very end: silence to the end of its packets.
        silence_until(packets_end_, true, mux);
    }
    if (!broken_ && next_pts_ != AV_NOPTS_VALUE) {
        if (!flush_resampler()) fail("resampling failed", 0);
        if (!broken_) encode_fifo(true, mux);
        if (!broken_) encode_frame(nullptr, mux);
    }
    warn();
}

void AudioConverter::warn() const {
    const double rate = enc_->sample_rate;
    const auto seconds = [rate](int64_t samples) { return static_cast<double>(samples) / rate; };
    if (first_packet_ == AV_NOPTS_VALUE && !broken_) {
        say(MediaSays::Warning, "%s: none of its sound falls in the range", name_.c_str());
        return;
    }
    if (!decoded_any_ && !broken_) {
        say(MediaSays::Warning, "%s: none of it decoded; it is %.1f s of silence", name_.c_str(),
                     seconds(silenced_));
    } else if (silenced_ > 0) {
        say(MediaSays::Warning, "%s: %.1f s that did not decode became silence (first at %.2f s)",
                     name_.c_str(), seconds(silenced_), seconds(first_silenced_));
    }
    if (broken_)
        say(MediaSays::Warning, "%s: converting it to %s failed at %.2f s (%s): the rest of it is left out",
                     name_.c_str(), enc_->codec->name, seconds(broken_at_ != AV_NOPTS_VALUE ? broken_at_ : 0),
                     broken_why_.c_str());
}

}  // namespace velkaro::media_detail
