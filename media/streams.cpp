// Which of the source's other streams an output keeps, and how: copied,
// converted (audio_converter.h, subtitle_converter.h) or left out with a
// warning; the file's tags and chapters cut to the range.
#include "media/messages.h"
#include "media/streams.h"

#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/mathematics.h>
}

#include "common/errors.h"
#include "media/audio_converter.h"
#include "media/subtitle_converter.h"

namespace velkaro::media_detail {

namespace {

// Decides once, before the output's header is written, what becomes of each of the source's other
// streams, then carries their packets. The StreamMap constructor adds the output's streams, tags
// and chapters, and records a Route for each stream that still has something to send, with
// route_of_ leading from a source index to its route. Whether a container accepts a stream is
// found by writing a trial header in muxer_takes_stream. Afterwards after_header sends the covers,
// packet passes source packets on directly or through the route's converter, and flush empties the
// audio converters. These all reach the caller's mux through Route::send_out, which sets the time
// stamps and stream index.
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
    // An attachment may have no codec id; its mimetype tag then stands in, and with neither the
    // kind alone is shown.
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
    say(MediaSays::Warning, "%s is left out of %s: %s", describe_stream(st).c_str(),
                 out_name.c_str(), why.c_str());
}

// Tags that describe the source's own encoding of a stream, wrong for a copy
// cut to a range and for a conversion.
bool stale_tag(const char *key) {
    static const char *const kStale[] = {"encoder", "BPS", "DURATION", "NUMBER_OF_FRAMES", "NUMBER_OF_BYTES",
                                         "_STATISTICS_WRITING_APP", "_STATISTICS_WRITING_DATE_UTC",
                                         "_STATISTICS_TAGS"};
    // The whole key must match, whatever its case: "Encoder" is stale, "encoder_note" is kept.
    for (const char *s : kStale)
        if (av_strcasecmp(key, s) == 0) return true;
    return false;
}

// Adds to what `to` already holds; a key present in both takes the value from `from`. Each lookup
// resumes after the entry found before it.
void copy_tags(AVDictionary **to, const AVDictionary *from) {
    const AVDictionaryEntry *e = nullptr;
    while ((e = av_dict_get(from, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr)
        if (!stale_tag(e->key)) av_dict_set(to, e->key, e->value, 0);
}

bool text_subtitles(AVCodecID id) {
    const AVCodecDescriptor *d = avcodec_descriptor_get(id);
    // An id without a descriptor counts as not text, so no conversion is tried for it.
    return d != nullptr && (d->props & AV_CODEC_PROP_TEXT_SUB) != 0;
}

// The encoder for the container's own codec of a kind, never an
// experimental one.
const AVCodec *default_encoder(AVCodecID id) {
    if (id == AV_CODEC_ID_NONE) return nullptr;
    const AVCodec *c = avcodec_find_encoder(id);
    // Null covers both no encoder and an experimental one; callers take it as "can't convert to
    // this codec" and go on.
    if (c == nullptr || (c->capabilities & AV_CODEC_CAP_EXPERIMENTAL) != 0) return nullptr;
    return c;
}

// Owns one packet for a scope; freeing it also releases its reference to the data, on every way
// out including an exception.
struct PacketRef {
    AVPacket *p = av_packet_alloc();
    ~PacketRef() { av_packet_free(&p); }
};

}  // namespace

// Where one source stream goes: copied as it is, or through a converter.
struct StreamMap::Route {
    int src = -1;
    // Belongs to the output's context, not to the route. It stays null until a way to keep the
    // stream is found, which is how the constructor recognises a stream to leave out.
    AVStream *out = nullptr;
    // The source stream's time base, in which packets that are not converted arrive.
    AVRational in_tb{1, 1};
    // False for attachments and covers: wants() then turns down packets read under their index,
    // and keeps_packets() doesn't count them.
    bool has_packets = true;
    const AVPacket *cover = nullptr;  // a cover picture's one packet, sent after the header
    std::unique_ptr<AudioConverter> audio;         // converted audio
    std::unique_ptr<SubtitleConverter> subtitles;  // converted text subtitles

    // Changes the packet in place. `tb` is the unit its time stamps are in now: the source's for a
    // copy, the converter's for a conversion.
    void send_out(AVPacket *pkt, AVRational tb, const Mux &mux) {
        // The output's time base is read at each packet because a muxer may replace the one asked
        // for when it writes its header. A pts of 1500 in 1/1000 becomes 135000 in 1/90000.
        av_packet_rescale_ts(pkt, tb, out->time_base);
        pkt->stream_index = out->index;
        // The byte position belonged to the source file and means nothing in the output.
        pkt->pos = -1;
        mux(pkt);
    }
};

// Builds a one-stream output in memory and reports whether its header could be written. Any
// failure on the way, even of an allocation, counts as a refusal, and nothing of the trial
// outlives the call.
bool muxer_takes_stream(const AVOutputFormat *format, const AVCodecParameters *par, AVRational time_base,
                        const AVDictionary *tags) {
    AVFormatContext *f = nullptr;
    if (avformat_alloc_output_context2(&f, format, nullptr, nullptr) < 0 || f == nullptr) return false;
    bool ok = false;
    AVStream *st = avformat_new_stream(f, nullptr);
    if (st != nullptr && avcodec_parameters_copy(st->codecpar, par) >= 0) {
        // A tag from the source's container may be unknown to this one; 0 lets the muxer choose
        // its own for the codec.
        st->codecpar->codec_tag = 0;
        st->time_base = time_base;
        if (tags != nullptr) av_dict_copy(&st->metadata, tags, 0);
        // The header goes to a growing memory buffer, so the trial touches no file.
        if (avio_open_dyn_buf(&f->pb) >= 0) {
            f->strict_std_compliance = FF_COMPLIANCE_NORMAL;
            ok = avformat_write_header(f, nullptr) >= 0;
            // The trailer may follow only a header that succeeded; it also lets the muxer release
            // what it set up.
            if (ok) av_write_trailer(f);
            uint8_t *buf = nullptr;
            // Closing hands the buffer over to the caller, so it is freed here, and pb is cleared
            // so that the context keeps no pointer to it.
            avio_close_dyn_buf(f->pb, &buf);
            av_free(buf);
            f->pb = nullptr;
        }
    }
    avformat_free_context(f);
    return ok;
}

namespace {

// Leaves the codec parameters and time base to the caller, since they differ between a copy and a
// conversion. The stream belongs to `out` from the start and isn't taken back, so callers that
// must choose do so before calling.
AVStream *new_stream_like(AVFormatContext *out, const AVStream *ist) {
    AVStream *st = avformat_new_stream(out, nullptr);
    if (st == nullptr) throw std::bad_alloc();
    copy_tags(&st->metadata, ist->metadata);
    st->disposition = ist->disposition;
    return st;
}

void copy_chapters(AVFormatContext *out, const SourceDescription &src) {
    const AVFormatContext *in = src.format;
    // The range's ends are counted in the video's time base, or in microseconds where there is no
    // video.
    const AVRational vtb = src.video != nullptr ? src.video->time_base : AVRational{1, AV_TIME_BASE};
    for (unsigned i = 0; i < in->nb_chapters; ++i) {
        const AVChapter *c = in->chapters[i];
        // Moves chapters so that the range starts at 0. With a range from 900000 in 1/90000 (10 s)
        // and chapters in 1/1000, shift is 10000: a chapter from 8000 to 15000 becomes -2000 to
        // 5000, and is then cut to 0 to 5000.
        const int64_t shift = src.range_start != AV_NOPTS_VALUE ? av_rescale_q(src.range_start, vtb, c->time_base) : 0;
        int64_t start = c->start - shift, end = c->end - shift;
        if (src.range_end != AV_NOPTS_VALUE) {
            const int64_t range_end = av_rescale_q(src.range_end, vtb, c->time_base) - shift;
            // The range's end is exclusive: a chapter that starts exactly there is dropped, and
            // one that runs past it is shortened.
            if (start >= range_end) continue;
            if (end > range_end) end = range_end;
        }
        // The chapter was over by the time the range starts.
        if (end <= 0) continue;
        if (start < 0) start = 0;
        auto *copy = static_cast<AVChapter *>(av_mallocz(sizeof(AVChapter)));
        if (copy == nullptr) throw std::bad_alloc();
        copy->id = c->id;
        copy->time_base = c->time_base;
        copy->start = start;
        copy->end = end;
        copy_tags(&copy->metadata, c->metadata);
        // The array is grown with libav's allocator because the output's context frees it. If
        // growing fails the old array is still valid and still the context's, so only the new
        // chapter has to be freed here.
        void *grown = av_realloc_array(out->chapters, out->nb_chapters + 1, sizeof(AVChapter *));
        if (grown == nullptr) {
            av_dict_free(&copy->metadata);
            av_free(copy);
            throw std::bad_alloc();
        }
        out->chapters = static_cast<AVChapter **>(grown);
        // From here on the context owns the chapter.
        out->chapters[out->nb_chapters++] = copy;
    }
}

}  // namespace

StreamMap::StreamMap(AVFormatContext *out, const std::string &out_name, const SourceDescription &src,
                     const OutputOptions &settings) {
    // Without a source the map stays empty, and wants() is false for every index.
    if (src.format == nullptr) return;
    const AVOutputFormat *of = out->oformat;
    copy_tags(&out->metadata, src.format->metadata);
    copy_chapters(out, src);
    // Stream 0 is taken to be the rendered video, so the caller has to add it before building the
    // map.
    if (src.video != nullptr && out->nb_streams > 0) {
        AVStream *v = out->streams[0];
        for (const char *key : {"language", "title"})
            if (const AVDictionaryEntry *e = av_dict_get(src.video->metadata, key, nullptr, 0))
                av_dict_set(&v->metadata, key, e->value, 0);
        // The rendered stream is real video even where its source was a cover picture.
        v->disposition = src.video->disposition & ~AV_DISPOSITION_ATTACHED_PIC;
    }

    // Every source stream starts as not kept; only the end of the loop below sets an entry.
    route_of_.assign(src.format->nb_streams, -1);
    // --acodec NAME, --abitrate, --sample-rate or --channels: every audio
    // track is converted, as asked (a copy changes none of them).
    const bool converts_all = (!settings.acodec.empty() && settings.acodec != "copy") || settings.audio_bit_rate > 0 ||
                              settings.sample_rate > 0 || settings.channels > 0;
    AudioRequest request;
    request.sample_rate = settings.sample_rate;
    request.channels = settings.channels;
    request.bit_rate = settings.audio_bit_rate;
    for (const AVStream *ist : src.others) {
        const AVMediaType type = ist->codecpar->codec_type;
        // Streams the user asked to leave out go without a warning.
        if (type == AVMEDIA_TYPE_AUDIO && settings.no_audio) continue;
        if (type == AVMEDIA_TYPE_SUBTITLE && settings.no_subtitles) continue;
        // This test comes before the general cover case, which would match the same stream and
        // send it as a picture packet.
        if (type == AVMEDIA_TYPE_VIDEO && (ist->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0 &&
            std::strcmp(of->name, "matroska") == 0 && ist->attached_pic.size > 0 &&
            av_dict_get(ist->metadata, "filename", nullptr, 0) != nullptr) {
            // An mkv's picture attachment (read as a cover) stays an attachment.
            AVStream *st = new_stream_like(out, ist);
            // new_stream_like copied the attached-picture flag, which doesn't belong on an
            // attachment.
            st->disposition = 0;
            st->codecpar->codec_type = AVMEDIA_TYPE_ATTACHMENT;
            st->codecpar->codec_id = ist->codecpar->codec_id;
            // An attachment's file contents travel in extradata and are written with the header.
            // libav requires the zeroed padding after them.
            st->codecpar->extradata =
                static_cast<uint8_t *>(av_mallocz(ist->attached_pic.size + AV_INPUT_BUFFER_PADDING_SIZE));
            if (st->codecpar->extradata == nullptr) throw std::bad_alloc();
            std::memcpy(st->codecpar->extradata, ist->attached_pic.data, ist->attached_pic.size);
            st->codecpar->extradata_size = ist->attached_pic.size;
            // No route is needed, as no packet follows.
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
            // Borrowed from the source's stream, so the source must stay open until after_header
            // has run.
            route->cover = &ist->attached_pic;
            route->out = new_stream_like(out, ist);
            if (avcodec_parameters_copy(route->out->codecpar, ist->codecpar) < 0) throw std::bad_alloc();
            route->out->codecpar->codec_tag = 0;
            route->out->time_base = ist->time_base;
            // route_of_ is left at -1, so packets read from the cover's stream are discarded by
            // packet(); after_header finds the route by walking routes_.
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
        // Each branch below either sets route->out or gives the reason in `why`.
        auto route = std::make_unique<Route>();
        route->src = ist->index;
        route->in_tb = ist->time_base;
        route->has_packets = type != AVMEDIA_TYPE_ATTACHMENT;
        std::string why;
        // The webm muxer takes an attachment's header and writes nothing of it.
        const bool attachment_dropped = type == AVMEDIA_TYPE_ATTACHMENT && std::strcmp(of->name, "webm") == 0;
        // A plain copy is tried first, except for audio when a conversion was asked for, even if
        // the container would take the track as it is. What is refused here falls to the branch
        // for its kind.
        if (!attachment_dropped && !(type == AVMEDIA_TYPE_AUDIO && converts_all) &&
            muxer_takes_stream(of, ist->codecpar, ist->time_base, ist->metadata)) {
            route->out = new_stream_like(out, ist);
            if (avcodec_parameters_copy(route->out->codecpar, ist->codecpar) < 0) throw std::bad_alloc();
            route->out->codecpar->codec_tag = 0;
            route->out->time_base = ist->time_base;
        } else if (type == AVMEDIA_TYPE_AUDIO && settings.acodec == "copy") {
            why = std::string(of->name) + " doesn't take " + avcodec_get_name(ist->codecpar->codec_id) +
                  " as it is, and --acodec copy converts nothing";
        } else if (type == AVMEDIA_TYPE_AUDIO) {
            // With no encoder named, the container's own audio codec is used. A named encoder is
            // looked up directly, without default_encoder's bar on experimental ones.
            const AVCodec *encoder = settings.acodec.empty() ? default_encoder(of->audio_codec)
                                                             : avcodec_find_encoder_by_name(settings.acodec.c_str());
            auto audio = std::make_unique<AudioConverter>();
            if (encoder == nullptr) {
                why = std::string(of->name) + " takes neither " + avcodec_get_name(ist->codecpar->codec_id) +
                      " nor a codec this build encodes";
            } else if (!audio->open(ist, encoder, of, describe_stream(ist), request)) {
                // The encoder asked for refuses this stream: the command
                // line can't be carried out as it stands.
                if (converts_all && !audio->refusal().empty())
                    throw UsageError("the " + std::string(encoder->name) + " encoder cannot encode " +
                                     describe_stream(ist) + " for " + out_name + ": " + audio->refusal());
                // A conversion that was only a fallback, or a failure without a stated reason,
                // costs the track and not the render.
                why = std::string("it can't be converted to ") + encoder->name;
            } else {
                AVCodecParameters *par = avcodec_parameters_alloc();
                if (par == nullptr) throw std::bad_alloc();
                // The encoder's real parameters are known only once it is open, so the container
                // is asked a second time, now about the converted stream.
                avcodec_parameters_from_context(par, audio->encoder());
                const bool takes = muxer_takes_stream(of, par, audio->time_base(), nullptr);
                avcodec_parameters_free(&par);
                // Settings the user gave can't be met, so this is an error; the same refusal of a
                // fallback conversion only leaves the track out.
                if (!takes && converts_all)
                    throw UsageError(out_name + " cannot hold the " + encoder->name + " encoder's audio for " +
                                     describe_stream(ist));
                if (!takes) {
                    why = std::string(of->name) + " takes neither " + avcodec_get_name(ist->codecpar->codec_id) +
                          " nor " + encoder->name;
                } else {
                    // The stream is added only after every check has passed, so a refused track
                    // leaves no empty stream in the output.
                    route->out = new_stream_like(out, ist);
                    avcodec_parameters_from_context(route->out->codecpar, audio->encoder());
                    route->out->time_base = audio->time_base();
                    route->audio = std::move(audio);
                    say(MediaSays::Note, "%s is converted to %s for %s", describe_stream(ist).c_str(), encoder->name,
                        out_name.c_str());
                }
            }
        } else if (type == AVMEDIA_TYPE_SUBTITLE) {
            // Picture subtitles have no text to encode, so a copy was their only chance.
            if (!text_subtitles(ist->codecpar->codec_id)) {
                why = std::string(of->name) + " doesn't take these picture subtitles, and they don't convert to text";
            } else {
                // The container's own text codec, else the first it takes.
                const AVCodecID candidates[] = {of->subtitle_codec, AV_CODEC_ID_MOV_TEXT, AV_CODEC_ID_WEBVTT,
                                                AV_CODEC_ID_ASS, AV_CODEC_ID_SUBRIP};
                for (AVCodecID id : candidates) {
                    const AVCodec *encoder = default_encoder(id);
                    // Only a definite no (0) from the query rules a codec out; an unknown answer
                    // goes on to the trial header. A container with no subtitle codec of its own
                    // gives AV_CODEC_ID_NONE as first candidate, which default_encoder turns into
                    // null.
                    if (encoder == nullptr || !text_subtitles(encoder->id) ||
                        avformat_query_codec(of, id, FF_COMPLIANCE_NORMAL) == 0)
                        continue;
                    auto tried = std::make_unique<SubtitleConverter>();
                    // A candidate that fails here or at the trial header is destroyed with
                    // `tried`, and the next one starts afresh.
                    if (!tried->open(ist, encoder)) continue;
                    AVCodecParameters *par = avcodec_parameters_alloc();
                    if (par == nullptr) throw std::bad_alloc();
                    avcodec_parameters_from_context(par, tried->encoder());
                    const bool takes = muxer_takes_stream(of, par, SubtitleConverter::time_base(), nullptr);
                    avcodec_parameters_free(&par);
                    if (!takes) continue;
                    route->out = new_stream_like(out, ist);
                    avcodec_parameters_from_context(route->out->codecpar, tried->encoder());
                    route->out->time_base = SubtitleConverter::time_base();
                    route->subtitles = std::move(tried);
                    say(MediaSays::Note, "%s is converted to %s for %s", describe_stream(ist).c_str(), encoder->name,
                        out_name.c_str());
                    // The first candidate to pass every test wins.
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
        // Recorded before the push, so that size() is the position the route is about to take:
        // with two routes present, the third gets 2.
        if (ist->index >= 0 && static_cast<size_t>(ist->index) < route_of_.size())
            route_of_[ist->index] = static_cast<int>(routes_.size());
        routes_.push_back(std::move(route));
    }
}

// Defined here because destroying the routes needs the complete Route type, which the header only
// declares.
StreamMap::~StreamMap() = default;

bool StreamMap::keeps_packets() const {
    for (const auto &r : routes_)
        if (r->has_packets) return true;
    return false;
}

bool StreamMap::wants(int source_index) const {
    // The bounds are tested before the index is used, and -1 before it reaches routes_, so any
    // index may be asked about.
    return source_index >= 0 && static_cast<size_t>(source_index) < route_of_.size() &&
           route_of_[source_index] >= 0 && routes_[route_of_[source_index]]->has_packets;
}

// The packet is used up: whether dropped, copied or converted, it is blank when this returns. A
// copied packet is itself rewritten by send_out.
void StreamMap::packet(AVPacket *pkt, const Mux &mux) {
    if (!wants(pkt->stream_index)) {
        av_packet_unref(pkt);
        return;
    }
    Route &r = *routes_[route_of_[pkt->stream_index]];
    // Converters call back with packets in their own time base, so send_out is given that one and
    // not in_tb. The subtitle converter calls back at most once for each packet.
    if (r.audio != nullptr)
        r.audio->packet(pkt, [&](AVPacket *p) { r.send_out(p, r.audio->time_base(), mux); });
    else if (r.subtitles != nullptr)
        r.subtitles->packet(pkt, [&](AVPacket *p) { r.send_out(p, SubtitleConverter::time_base(), mux); });
    else
        r.send_out(pkt, r.in_tb, mux);
    // Does no harm where mux has already taken the data, since the packet is then blank.
    av_packet_unref(pkt);
}

void StreamMap::after_header(const Mux &mux) {
    for (const auto &r : routes_) {
        if (r->cover == nullptr) continue;
        PacketRef p;
        // A new reference shares the picture's data but has its own fields, so send_out's changes
        // don't reach the source's packet.
        if (av_packet_ref(p.p, r->cover) < 0) throw std::bad_alloc();
        // The picture has no place in time and goes in at the output's start.
        p.p->pts = p.p->dts = 0;
        p.p->flags |= AV_PKT_FLAG_KEY;
        r->send_out(p.p, r->in_tb, mux);
    }
}

// To be called after the last packet(). Only audio is flushed: a subtitle cue is sent or dropped
// within the call that brings it.
void StreamMap::flush(const Mux &mux) {
    for (const auto &r : routes_)
        if (r->audio != nullptr) r->audio->flush([&](AVPacket *p) { r->send_out(p, r->audio->time_base(), mux); });
}

}  // namespace velkaro::media_detail
