#include "media/streams.h"

#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

namespace velkaro::media_detail {

namespace {

const AVRational kMilliseconds{1, 1000};

const char *kind_name(AVMediaType t) {
    switch (t) {
    case AVMEDIA_TYPE_AUDIO: return "audio";
    case AVMEDIA_TYPE_SUBTITLE: return "subtitles";
    case AVMEDIA_TYPE_ATTACHMENT: return "attachment";
    case AVMEDIA_TYPE_VIDEO: return "video";
    case AVMEDIA_TYPE_DATA: return "data";
    default: return "unknown";
    }
}

// "stream 2 (audio, flac, jpn, "Commentary")"
std::string describe_stream(const AVStream *st) {
    std::string s = "stream " + std::to_string(st->index) + " (" + kind_name(st->codecpar->codec_type);
    const AVDictionaryEntry *mime = av_dict_get(st->metadata, "mimetype", nullptr, 0);
    if (st->codecpar->codec_id != AV_CODEC_ID_NONE)
        s += std::string(", ") + avcodec_get_name(st->codecpar->codec_id);
    else if (mime != nullptr)
        s += std::string(", ") + mime->value;
    if (const AVDictionaryEntry *e = av_dict_get(st->metadata, "language", nullptr, 0)) s += std::string(", ") + e->value;
    if (const AVDictionaryEntry *e = av_dict_get(st->metadata, "title", nullptr, 0))
        s += std::string(", \"") + e->value + "\"";
    if (const AVDictionaryEntry *e = av_dict_get(st->metadata, "filename", nullptr, 0))
        s += std::string(", ") + e->value;
    return s + ")";
}

void warn_left_out(const AVStream *st, const std::string &out_name, const std::string &why) {
    std::fprintf(stderr, "velkaro: warning: %s is left out of %s: %s\n", describe_stream(st).c_str(),
                 out_name.c_str(), why.c_str());
}

// Tags that describe the source's own encoding of a stream, wrong for a copy
// cut to a range and for a conversion.
bool stale_tag(const char *key) {
    static const char *const kStale[] = {"encoder", "BPS", "DURATION", "NUMBER_OF_FRAMES", "NUMBER_OF_BYTES",
                                         "_STATISTICS_WRITING_APP", "_STATISTICS_WRITING_DATE_UTC",
                                         "_STATISTICS_TAGS"};
    for (const char *s : kStale)
        if (av_strcasecmp(key, s) == 0) return true;
    return false;
}

void copy_tags(AVDictionary **to, const AVDictionary *from) {
    const AVDictionaryEntry *e = nullptr;
    while ((e = av_dict_get(from, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr)
        if (!stale_tag(e->key)) av_dict_set(to, e->key, e->value, 0);
}

bool text_subtitles(AVCodecID id) {
    const AVCodecDescriptor *d = avcodec_descriptor_get(id);
    return d != nullptr && (d->props & AV_CODEC_PROP_TEXT_SUB) != 0;
}

// The encoder for the container's own codec of a kind, never an
// experimental one.
const AVCodec *default_encoder(AVCodecID id) {
    if (id == AV_CODEC_ID_NONE) return nullptr;
    const AVCodec *c = avcodec_find_encoder(id);
    if (c == nullptr || (c->capabilities & AV_CODEC_CAP_EXPERIMENTAL) != 0) return nullptr;
    return c;
}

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

struct StreamMap::Route {
    enum class How { Copy, Audio, Subtitle };

    int src = -1;
    How how = How::Copy;
    AVStream *out = nullptr;
    AVRational in_tb{1, 1};
    bool has_packets = true;
    const AVPacket *cover = nullptr;  // a cover picture's one packet, sent after the header

    // Conversions.
    AVCodecContext *dec = nullptr;
    AVCodecContext *enc = nullptr;
    SwrContext *swr = nullptr;
    AVAudioFifo *fifo = nullptr;
    AVFrame *decoded = nullptr;
    AVFrame *chunk = nullptr;
    int chunk_size = 0;
    int64_t next_pts = AV_NOPTS_VALUE;
    bool broken = false;  // a conversion failed: the stream's rest is dropped

    ~Route() {
        av_frame_free(&decoded);
        av_frame_free(&chunk);
        if (fifo != nullptr) av_audio_fifo_free(fifo);
        swr_free(&swr);
        avcodec_free_context(&dec);
        avcodec_free_context(&enc);
    }

    void send_out(AVPacket *pkt, AVRational tb, const Mux &mux) {
        av_packet_rescale_ts(pkt, tb, out->time_base);
        pkt->stream_index = out->index;
        pkt->pos = -1;
        mux(pkt);
    }

    // --- audio -------------------------------------------------------------

    bool open_audio(const AVStream *ist, const AVCodec *encoder, const AVOutputFormat *of) {
        const AVCodec *decoder = avcodec_find_decoder(ist->codecpar->codec_id);
        if (decoder == nullptr) return false;
        dec = avcodec_alloc_context3(decoder);
        if (dec == nullptr || avcodec_parameters_to_context(dec, ist->codecpar) < 0) return false;
        dec->pkt_timebase = ist->time_base;
        if (avcodec_open2(dec, decoder, nullptr) < 0) return false;
        AVChannelLayout in_layout{};
        if (dec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || dec->ch_layout.nb_channels <= 0)
            av_channel_layout_default(&in_layout, dec->ch_layout.nb_channels > 0 ? dec->ch_layout.nb_channels : 2);
        else
            av_channel_layout_copy(&in_layout, &dec->ch_layout);

        enc = avcodec_alloc_context3(encoder);
        if (enc == nullptr) {
            av_channel_layout_uninit(&in_layout);
            return false;
        }
        enc->sample_rate = pick_sample_rate(encoder, dec->sample_rate > 0 ? dec->sample_rate : 48000);
        pick_layout(encoder, in_layout, &enc->ch_layout);
        av_channel_layout_uninit(&in_layout);
        enc->sample_fmt = pick_sample_format(encoder, dec->sample_fmt);
        enc->time_base = AVRational{1, enc->sample_rate};
        if (of->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(enc, encoder, nullptr) < 0) return false;
        chunk_size = (encoder->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) || enc->frame_size <= 0
                         ? 1024
                         : enc->frame_size;
        fifo = av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, chunk_size * 2);
        decoded = av_frame_alloc();
        chunk = av_frame_alloc();
        return fifo != nullptr && decoded != nullptr && chunk != nullptr;
    }

    bool resample(const AVFrame *in) {
        if (swr == nullptr) {
            AVChannelLayout layout{};
            if (in->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
                av_channel_layout_default(&layout, in->ch_layout.nb_channels);
            else
                av_channel_layout_copy(&layout, &in->ch_layout);
            const int r = swr_alloc_set_opts2(&swr, &enc->ch_layout, enc->sample_fmt, enc->sample_rate, &layout,
                                              static_cast<AVSampleFormat>(in->format), in->sample_rate, 0, nullptr);
            av_channel_layout_uninit(&layout);
            if (r < 0 || swr_init(swr) < 0) return false;
        }
        return convert_into_fifo(in->extended_data, in->nb_samples);
    }

    // Resamples `count` samples (none: what the resampler still holds) into
    // the fifo.
    bool convert_into_fifo(uint8_t **data, int count) {
        const int room = swr_get_out_samples(swr, count);
        if (room < 0) return false;
        if (room == 0) return true;
        uint8_t **samples = nullptr;
        if (av_samples_alloc_array_and_samples(&samples, nullptr, enc->ch_layout.nb_channels, room, enc->sample_fmt, 0) < 0)
            return false;
        const int got = swr_convert(swr, samples, room, const_cast<const uint8_t **>(data), count);
        const bool ok = got >= 0 && av_audio_fifo_write(fifo, reinterpret_cast<void **>(samples), got) == got;
        av_freep(&samples[0]);
        av_freep(&samples);
        return ok;
    }

    void encode_frame(AVFrame *f, const Mux &mux) {
        if (avcodec_send_frame(enc, f) < 0) {
            broken = true;
            return;
        }
        PacketRef pkt;
        while (avcodec_receive_packet(enc, pkt.p) == 0) send_out(pkt.p, enc->time_base, mux);
    }

    // Encodes what the fifo holds in whole chunks; at the end, the rest.
    void encode_fifo(bool last, const Mux &mux) {
        for (;;) {
            int n = av_audio_fifo_size(fifo);
            if (n == 0 || (n < chunk_size && !last)) return;
            if (n > chunk_size) n = chunk_size;
            av_frame_unref(chunk);
            const bool small_ok = (enc->codec->capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME |
                                                               AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) != 0;
            chunk->nb_samples = small_ok ? n : chunk_size;
            chunk->format = enc->sample_fmt;
            chunk->sample_rate = enc->sample_rate;
            if (av_channel_layout_copy(&chunk->ch_layout, &enc->ch_layout) < 0 || av_frame_get_buffer(chunk, 0) < 0) {
                broken = true;
                return;
            }
            if (chunk->nb_samples > n)
                av_samples_set_silence(chunk->extended_data, 0, chunk->nb_samples, enc->ch_layout.nb_channels,
                                       enc->sample_fmt);
            av_audio_fifo_read(fifo, reinterpret_cast<void **>(chunk->extended_data), n);
            chunk->pts = next_pts;
            next_pts += chunk->nb_samples;
            encode_frame(chunk, mux);
            if (broken) return;
        }
    }

    void take_decoded(const Mux &mux) {
        while (!broken && avcodec_receive_frame(dec, decoded) == 0) {
            if (next_pts == AV_NOPTS_VALUE) {
                const int64_t t = decoded->best_effort_timestamp;
                next_pts = t != AV_NOPTS_VALUE ? av_rescale_q(t, in_tb, enc->time_base) : 0;
            }
            if (!resample(decoded)) broken = true;
            av_frame_unref(decoded);
            if (!broken) encode_fifo(false, mux);
        }
    }

    void audio_packet(AVPacket *pkt, const Mux &mux) {
        // A damaged packet costs its own stretch of sound only.
        if (avcodec_send_packet(dec, pkt) < 0) return;
        take_decoded(mux);
    }

    void audio_flush(const Mux &mux) {
        if (next_pts == AV_NOPTS_VALUE) return;  // nothing came
        avcodec_send_packet(dec, nullptr);
        take_decoded(mux);
        if (broken) return;
        if (swr != nullptr && swr_get_delay(swr, enc->sample_rate) > 0 && !convert_into_fifo(nullptr, 0)) {
            broken = true;
            return;
        }
        encode_fifo(true, mux);
        if (!broken) encode_frame(nullptr, mux);
    }

    // --- text subtitles ----------------------------------------------------

    bool open_subtitles(const AVStream *ist, const AVCodec *encoder) {
        const AVCodec *decoder = avcodec_find_decoder(ist->codecpar->codec_id);
        if (decoder == nullptr) return false;
        dec = avcodec_alloc_context3(decoder);
        if (dec == nullptr || avcodec_parameters_to_context(dec, ist->codecpar) < 0) return false;
        dec->pkt_timebase = ist->time_base;
        if (avcodec_open2(dec, decoder, nullptr) < 0) return false;
        enc = avcodec_alloc_context3(encoder);
        if (enc == nullptr) return false;
        enc->time_base = AV_TIME_BASE_Q;
        if (dec->subtitle_header != nullptr && dec->subtitle_header_size > 0) {
            enc->subtitle_header = static_cast<uint8_t *>(av_mallocz(dec->subtitle_header_size + 1));
            if (enc->subtitle_header == nullptr) return false;
            std::memcpy(enc->subtitle_header, dec->subtitle_header, dec->subtitle_header_size);
            enc->subtitle_header_size = dec->subtitle_header_size;
        }
        return avcodec_open2(enc, encoder, nullptr) >= 0;
    }

    void subtitle_packet(AVPacket *pkt, const Mux &mux) {
        AVSubtitle sub{};
        int got = 0;
        if (avcodec_decode_subtitle2(dec, &sub, &got, pkt) < 0 || !got) return;
        if (sub.pts == AV_NOPTS_VALUE && pkt->pts != AV_NOPTS_VALUE)
            sub.pts = av_rescale_q(pkt->pts, in_tb, AV_TIME_BASE_Q);
        if (sub.end_display_time == 0 && pkt->duration > 0)
            sub.end_display_time = static_cast<uint32_t>(av_rescale_q(pkt->duration, in_tb, kMilliseconds));
        // The display times as the muxers want them: from the packet's time.
        sub.pts += av_rescale_q(sub.start_display_time, kMilliseconds, AV_TIME_BASE_Q);
        sub.end_display_time -= sub.start_display_time;
        sub.start_display_time = 0;
        std::vector<uint8_t> buf(1 << 20);
        const int n = sub.num_rects > 0 ? avcodec_encode_subtitle(enc, buf.data(), static_cast<int>(buf.size()), &sub)
                                        : -1;
        const int64_t pts = sub.pts;
        const int64_t shown = sub.end_display_time;
        avsubtitle_free(&sub);
        if (n <= 0 || pts == AV_NOPTS_VALUE) return;
        PacketRef out_pkt;
        if (av_new_packet(out_pkt.p, n) < 0) return;
        std::memcpy(out_pkt.p->data, buf.data(), n);
        out_pkt.p->pts = out_pkt.p->dts = av_rescale_q(pts, AV_TIME_BASE_Q, kMilliseconds);
        out_pkt.p->duration = shown;
        send_out(out_pkt.p, kMilliseconds, mux);
    }
};

bool muxer_takes_stream(const AVOutputFormat *format, const AVCodecParameters *par, AVRational time_base,
                        const AVDictionary *tags) {
    AVFormatContext *f = nullptr;
    if (avformat_alloc_output_context2(&f, format, nullptr, nullptr) < 0 || f == nullptr) return false;
    bool ok = false;
    AVStream *st = avformat_new_stream(f, nullptr);
    if (st != nullptr && avcodec_parameters_copy(st->codecpar, par) >= 0) {
        st->codecpar->codec_tag = 0;
        st->time_base = time_base;
        if (tags != nullptr) av_dict_copy(&st->metadata, tags, 0);
        if (avio_open_dyn_buf(&f->pb) >= 0) {
            f->strict_std_compliance = FF_COMPLIANCE_NORMAL;
            ok = avformat_write_header(f, nullptr) >= 0;
            if (ok) av_write_trailer(f);
            uint8_t *buf = nullptr;
            avio_close_dyn_buf(f->pb, &buf);
            av_free(buf);
            f->pb = nullptr;
        }
    }
    avformat_free_context(f);
    return ok;
}

namespace {

AVStream *new_stream_like(AVFormatContext *out, const AVStream *ist) {
    AVStream *st = avformat_new_stream(out, nullptr);
    if (st == nullptr) throw std::bad_alloc();
    copy_tags(&st->metadata, ist->metadata);
    st->disposition = ist->disposition;
    return st;
}

void copy_chapters(AVFormatContext *out, const SourceDescription &src) {
    const AVFormatContext *in = src.format;
    const AVRational vtb = src.video != nullptr ? src.video->time_base : AVRational{1, AV_TIME_BASE};
    for (unsigned i = 0; i < in->nb_chapters; ++i) {
        const AVChapter *c = in->chapters[i];
        const int64_t shift = src.range_start != AV_NOPTS_VALUE ? av_rescale_q(src.range_start, vtb, c->time_base) : 0;
        int64_t start = c->start - shift, end = c->end - shift;
        if (src.range_end != AV_NOPTS_VALUE) {
            const int64_t range_end = av_rescale_q(src.range_end, vtb, c->time_base) - shift;
            if (start >= range_end) continue;
            if (end > range_end) end = range_end;
        }
        if (end <= 0) continue;
        if (start < 0) start = 0;
        auto *copy = static_cast<AVChapter *>(av_mallocz(sizeof(AVChapter)));
        if (copy == nullptr) throw std::bad_alloc();
        copy->id = c->id;
        copy->time_base = c->time_base;
        copy->start = start;
        copy->end = end;
        copy_tags(&copy->metadata, c->metadata);
        void *grown = av_realloc_array(out->chapters, out->nb_chapters + 1, sizeof(AVChapter *));
        if (grown == nullptr) {
            av_dict_free(&copy->metadata);
            av_free(copy);
            throw std::bad_alloc();
        }
        out->chapters = static_cast<AVChapter **>(grown);
        out->chapters[out->nb_chapters++] = copy;
    }
}

}  // namespace

StreamMap::StreamMap(AVFormatContext *out, const std::string &out_name, const SourceDescription &src,
                     const EncodeSettings &settings) {
    if (src.format == nullptr) return;
    const AVOutputFormat *of = out->oformat;
    copy_tags(&out->metadata, src.format->metadata);
    copy_chapters(out, src);
    if (src.video != nullptr && out->nb_streams > 0) {
        AVStream *v = out->streams[0];
        for (const char *key : {"language", "title"})
            if (const AVDictionaryEntry *e = av_dict_get(src.video->metadata, key, nullptr, 0))
                av_dict_set(&v->metadata, key, e->value, 0);
        v->disposition = src.video->disposition & ~AV_DISPOSITION_ATTACHED_PIC;
    }

    route_of_.assign(src.format->nb_streams, -1);
    for (const AVStream *ist : src.others) {
        const AVMediaType type = ist->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_AUDIO && settings.no_audio) continue;
        if (type == AVMEDIA_TYPE_SUBTITLE && settings.no_subtitles) continue;
        if (type == AVMEDIA_TYPE_VIDEO && (ist->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0 &&
            std::strcmp(of->name, "matroska") == 0 && ist->attached_pic.size > 0 &&
            av_dict_get(ist->metadata, "filename", nullptr, 0) != nullptr) {
            // An mkv's picture attachment (read as a cover) stays an attachment.
            AVStream *st = new_stream_like(out, ist);
            st->disposition = 0;
            st->codecpar->codec_type = AVMEDIA_TYPE_ATTACHMENT;
            st->codecpar->codec_id = ist->codecpar->codec_id;
            st->codecpar->extradata =
                static_cast<uint8_t *>(av_mallocz(ist->attached_pic.size + AV_INPUT_BUFFER_PADDING_SIZE));
            if (st->codecpar->extradata == nullptr) throw std::bad_alloc();
            std::memcpy(st->codecpar->extradata, ist->attached_pic.data, ist->attached_pic.size);
            st->codecpar->extradata_size = ist->attached_pic.size;
            continue;
        }
        if (type == AVMEDIA_TYPE_VIDEO && (ist->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0) {
            // A cover picture: its one packet comes with the stream.
            // The mov muxer takes a cover's header and writes nothing of it.
            if (ist->attached_pic.size <= 0 || std::strcmp(of->name, "mov") == 0 ||
                !muxer_takes_stream(of, ist->codecpar, ist->time_base, ist->metadata)) {
                warn_left_out(ist, out_name, std::string(of->name) + " takes no cover picture of this kind");
                continue;
            }
            auto route = std::make_unique<Route>();
            route->src = ist->index;
            route->in_tb = ist->time_base;
            route->has_packets = false;
            route->cover = &ist->attached_pic;
            route->out = new_stream_like(out, ist);
            if (avcodec_parameters_copy(route->out->codecpar, ist->codecpar) < 0) throw std::bad_alloc();
            route->out->codecpar->codec_tag = 0;
            route->out->time_base = ist->time_base;
            routes_.push_back(std::move(route));
            continue;
        }
        if (type == AVMEDIA_TYPE_VIDEO) {
            warn_left_out(ist, out_name, "only one video stream is rendered");
            continue;
        }
        if (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_SUBTITLE && type != AVMEDIA_TYPE_ATTACHMENT) {
            warn_left_out(ist, out_name, "only audio, subtitles and attachments are kept besides the video");
            continue;
        }
        auto route = std::make_unique<Route>();
        route->src = ist->index;
        route->in_tb = ist->time_base;
        route->has_packets = type != AVMEDIA_TYPE_ATTACHMENT;
        std::string why;
        // The webm muxer takes an attachment's header and writes nothing of it.
        const bool attachment_dropped = type == AVMEDIA_TYPE_ATTACHMENT && std::strcmp(of->name, "webm") == 0;
        if (!attachment_dropped && muxer_takes_stream(of, ist->codecpar, ist->time_base, ist->metadata)) {
            route->how = Route::How::Copy;
            route->out = new_stream_like(out, ist);
            if (avcodec_parameters_copy(route->out->codecpar, ist->codecpar) < 0) throw std::bad_alloc();
            route->out->codecpar->codec_tag = 0;
            route->out->time_base = ist->time_base;
        } else if (type == AVMEDIA_TYPE_AUDIO) {
            const AVCodec *encoder = default_encoder(of->audio_codec);
            if (encoder == nullptr) {
                why = std::string(of->name) + " takes neither " + avcodec_get_name(ist->codecpar->codec_id) +
                      " nor a codec this build encodes";
            } else if (!route->open_audio(ist, encoder, of)) {
                why = std::string("it can't be converted to ") + encoder->name;
            } else {
                AVCodecParameters *par = avcodec_parameters_alloc();
                if (par == nullptr) throw std::bad_alloc();
                avcodec_parameters_from_context(par, route->enc);
                const bool takes = muxer_takes_stream(of, par, route->enc->time_base, nullptr);
                avcodec_parameters_free(&par);
                if (!takes) {
                    why = std::string(of->name) + " takes neither " + avcodec_get_name(ist->codecpar->codec_id) +
                          " nor " + encoder->name;
                } else {
                    route->how = Route::How::Audio;
                    route->out = new_stream_like(out, ist);
                    avcodec_parameters_from_context(route->out->codecpar, route->enc);
                    route->out->time_base = route->enc->time_base;
                    if (!settings.quiet)
                        std::fprintf(stderr, "velkaro: note: %s is converted to %s for %s\n",
                                     describe_stream(ist).c_str(), encoder->name, out_name.c_str());
                }
            }
        } else if (type == AVMEDIA_TYPE_SUBTITLE) {
            if (!text_subtitles(ist->codecpar->codec_id)) {
                why = std::string(of->name) + " doesn't take these picture subtitles, and they don't convert to text";
            } else {
                // The container's own text codec, else the first it takes.
                const AVCodecID candidates[] = {of->subtitle_codec, AV_CODEC_ID_MOV_TEXT, AV_CODEC_ID_WEBVTT,
                                                AV_CODEC_ID_ASS, AV_CODEC_ID_SUBRIP};
                for (AVCodecID id : candidates) {
                    const AVCodec *encoder = default_encoder(id);
                    if (encoder == nullptr || !text_subtitles(encoder->id) ||
                        avformat_query_codec(of, id, FF_COMPLIANCE_NORMAL) == 0)
                        continue;
                    auto tried = std::make_unique<Route>();
                    tried->src = ist->index;
                    tried->in_tb = ist->time_base;
                    if (!tried->open_subtitles(ist, encoder)) continue;
                    AVCodecParameters *par = avcodec_parameters_alloc();
                    if (par == nullptr) throw std::bad_alloc();
                    avcodec_parameters_from_context(par, tried->enc);
                    const bool takes = muxer_takes_stream(of, par, kMilliseconds, nullptr);
                    avcodec_parameters_free(&par);
                    if (!takes) continue;
                    route = std::move(tried);
                    route->how = Route::How::Subtitle;
                    route->out = new_stream_like(out, ist);
                    avcodec_parameters_from_context(route->out->codecpar, route->enc);
                    route->out->time_base = kMilliseconds;
                    if (!settings.quiet)
                        std::fprintf(stderr, "velkaro: note: %s is converted to %s for %s\n",
                                     describe_stream(ist).c_str(), encoder->name, out_name.c_str());
                    break;
                }
                if (route->out == nullptr)
                    why = std::string(of->name) + " takes no text subtitles of a codec this build converts to";
            }
        } else {
            why = std::string(of->name) + " holds no attachments";
        }
        if (route->out == nullptr) {
            warn_left_out(ist, out_name, why);
            continue;
        }
        if (ist->index >= 0 && static_cast<size_t>(ist->index) < route_of_.size())
            route_of_[ist->index] = static_cast<int>(routes_.size());
        routes_.push_back(std::move(route));
    }
}

StreamMap::~StreamMap() = default;

bool StreamMap::keeps_packets() const {
    for (const auto &r : routes_)
        if (r->has_packets) return true;
    return false;
}

bool StreamMap::wants(int source_index) const {
    return source_index >= 0 && static_cast<size_t>(source_index) < route_of_.size() &&
           route_of_[source_index] >= 0 && routes_[route_of_[source_index]]->has_packets;
}

void StreamMap::packet(AVPacket *pkt, const Mux &mux) {
    if (!wants(pkt->stream_index)) {
        av_packet_unref(pkt);
        return;
    }
    Route &r = *routes_[route_of_[pkt->stream_index]];
    switch (r.how) {
    case Route::How::Copy:
        r.send_out(pkt, r.in_tb, mux);
        break;
    case Route::How::Audio:
        if (!r.broken) r.audio_packet(pkt, mux);
        break;
    case Route::How::Subtitle:
        r.subtitle_packet(pkt, mux);
        break;
    }
    av_packet_unref(pkt);
}

void StreamMap::after_header(const Mux &mux) {
    for (const auto &r : routes_) {
        if (r->cover == nullptr) continue;
        PacketRef p;
        if (av_packet_ref(p.p, r->cover) < 0) throw std::bad_alloc();
        p.p->pts = p.p->dts = 0;
        p.p->flags |= AV_PKT_FLAG_KEY;
        r->send_out(p.p, r->in_tb, mux);
    }
}

void StreamMap::flush(const Mux &mux) {
    for (const auto &r : routes_)
        if (r->how == Route::How::Audio && !r->broken) r->audio_flush(mux);
}

}  // namespace velkaro::media_detail
