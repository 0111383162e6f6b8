// Clips for the tests, made through FFmpeg's libraries: video frames, audio
// tracks of a sine tone (440 Hz unless given: easy to find again) at
// 48 kHz, text or bitmap subtitles (a line on every tenth frame, shown for
// four frames), attachments and chapters; and what the tests read back:
// the streams' facts and decoded RGB.
#include "tests/media/media_clip.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <map>

namespace velkaro::testing {

namespace {

// Joins the caller's words and the library's text for error r. The result always holds at least
// the colon, so it is never empty, which matters because the functions below report success as an
// empty string.
std::string err(const std::string &what, int r) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(r, buf, sizeof buf);
    return what + ": " + buf;
}

// A plain record that is copied into Writer's vector, so it frees nothing itself: a destructor
// here would free the encoder once per copy. Writer's destructor does it.
struct AudioEncoder {
    AVCodecContext *enc = nullptr;
    AVStream *st = nullptr;
    // The position of the next sample to make. It gives both the frame's time stamp and the phase
    // of the sine, so the tone runs on unbroken from one frame to the next.
    int64_t done = 0;  // samples
    int frequency = 440;
};

// Owns the muxer, the encoders and one packet that drain reuses, so that make_clip can return at
// any failure without cleaning up. The AVStream pointers are borrowed: they belong to fmt and go
// with it.
struct Writer {
    AVFormatContext *fmt = nullptr;
    AVCodecContext *venc = nullptr;
    AVCodecContext *senc = nullptr;  // bitmap subtitles
    AVStream *vst = nullptr;
    std::vector<AudioEncoder> audio;
    std::vector<std::pair<AVStream *, bool>> subs;  // stream, bitmap
    // Filled only for clips with times of their own. The keys and values are in the video
    // encoder's time base, which is milliseconds in that case.
    std::map<int64_t, int64_t> durations;           // of the video frames, by time stamp
    std::function<void(AVPacketRef, int)> video_packet;
    int video_packets = 0;
    AVPacket *pkt = av_packet_alloc();
    ~Writer() {
        av_packet_free(&pkt);
        avcodec_free_context(&venc);
        avcodec_free_context(&senc);
        for (AudioEncoder &a : audio) avcodec_free_context(&a.enc);
        // fmt is null if the format was not found, and pb is null until the output was opened. The
        // file has to be closed first, since freeing the context loses the pointer to it.
        if (fmt) {
            if (fmt->pb) avio_closep(&fmt->pb);
            avformat_free_context(fmt);
        }
    }
    // Sends one frame, or null to end the stream, and writes every packet the encoder then has
    // ready. EAGAIN (it wants more frames) and EOF (it is flushed) are the normal ways out of the
    // loop and count as success. One frame may yield no packet or several.
    std::string drain(AVCodecContext *enc, AVStream *st, AVFrame *f) {
        int r = avcodec_send_frame(enc, f);
        if (r < 0) return err("send", r);
        while ((r = avcodec_receive_packet(enc, pkt)) == 0) {
            // Looked up by time stamp, not by count, because an encoder may put out packets in
            // another order than the frames went in. It has to come before the rescaling, as the
            // map's keys are in the encoder's units.
            if (enc == venc && durations.count(pkt->pts)) pkt->duration = durations[pkt->pts];
            // The muxer may choose another time base than the one asked for when it writes the
            // header, so the stream's is read for each packet. With 1/25 in the encoder and 1/1000
            // in the stream, time stamp 3 becomes 120.
            av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
            pkt->stream_index = st->index;
            // The hook gets the addresses of the time stamps, flags and size, so it can change
            // them just before the packet is written. They are already in the stream's time base,
            // and the packet number counts from 0.
            if (enc == venc && video_packet) video_packet(AVPacketRef{&pkt->pts, &pkt->dts, &pkt->flags, pkt->data, &pkt->size, st->time_base.num, st->time_base.den}, video_packets);
            if (enc == venc) ++video_packets;
            // The muxer takes over the packet's data and leaves pkt blank, so the loop can use it
            // again without an unref.
            if ((r = av_interleaved_write_frame(fmt, pkt)) < 0) return err("write", r);
        }
        return r == AVERROR(EAGAIN) || r == AVERROR_EOF ? "" : err("receive", r);
    }
};

// Takes the dictionary's address because av_dict_set allocates it at the first entry. Empty values
// are skipped, so the stream then has no such tag at all.
void set_tags(AVDictionary **d, const std::string &language, const std::string &title) {
    if (!language.empty()) av_dict_set(d, "language", language.c_str(), 0);
    if (!title.empty()) av_dict_set(d, "title", title.c_str(), 0);
}

// Opens an encoder for the track and adds its stream. It has to run before the header is written,
// as the muxer learns its streams there. The format is the first the encoder lists, which
// feed_audio then has to fill.
std::string add_audio(Writer &w, const AudioTrack &t) {
    const AVCodec *ac = avcodec_find_encoder_by_name(t.codec.c_str());
    if (!ac) return "no encoder " + t.codec;
    AudioEncoder a;
    a.frequency = t.frequency;
    a.enc = avcodec_alloc_context3(ac);
    a.enc->sample_rate = 48000;
    a.enc->sample_fmt = ac->sample_fmts ? ac->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&a.enc->ch_layout, t.channels);
    a.enc->bit_rate = 64000;
    a.enc->time_base = AVRational{1, 48000};
    a.enc->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;  // TrueHD's encoder is one
    // Such containers keep the codec's setup in the stream header instead of in the packets. The
    // flag has to be set before the encoder is opened, which is when the setup data is made.
    if (w.fmt->oformat->flags & AVFMT_GLOBALHEADER) a.enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Stored before it is opened, so that Writer frees the context if opening fails. The vector
    // holds a copy, and from here on that copy is the one to change.
    w.audio.push_back(a);
    int r = avcodec_open2(w.audio.back().enc, ac, nullptr);
    if (r < 0) return err("open audio " + t.codec, r);
    AVStream *st = avformat_new_stream(w.fmt, nullptr);
    st->time_base = w.audio.back().enc->time_base;
    // Only after opening does the encoder have its setup data to copy into the stream.
    avcodec_parameters_from_context(st->codecpar, w.audio.back().enc);
    set_tags(&st->metadata, t.language, t.title);
    st->disposition = t.is_default ? AV_DISPOSITION_DEFAULT : 0;
    w.audio.back().st = st;
    return "";
}

// Audio of every track up to `until` samples.
std::string feed_audio(Writer &w, int64_t until) {
    // Each track gets whole frames until it reaches the mark, so it may run past it by less than a
    // frame. With frames of 1024 and a mark of 1920 it stops at 2048; for the next mark, 3840, it
    // adds two more and stops at 4096.
    for (AudioEncoder &a : w.audio) {
        while (a.done < until) {
            AVFrame *f = av_frame_alloc();
            f->format = a.enc->sample_fmt;
            // A frame size of 0 means the encoder takes any number of samples, as PCM does; 1024
            // is then used.
            f->nb_samples = a.enc->frame_size > 0 ? a.enc->frame_size : 1024;
            f->sample_rate = 48000;
            av_channel_layout_copy(&f->ch_layout, &a.enc->ch_layout);
            av_frame_get_buffer(f, 0);
            const auto fmt = static_cast<AVSampleFormat>(f->format);
            const bool planar = av_sample_fmt_is_planar(fmt);
            const int channels = f->ch_layout.nb_channels;
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < f->nb_samples; ++i) {
                    // The phase comes from the sample's place in the whole track, not in this
                    // frame. The peak of 0.3 stays well clear of clipping: in 16 bits it is about
                    // 9830.
                    const double v = 0.3 * std::sin((a.done + i) * a.frequency * 6.2831853 / 48000);
                    // Planar formats have a plane for each channel, indexed by sample. Packed ones
                    // keep all channels in plane 0, so sample 5 of channel 1 in stereo is at 5 * 2
                    // + 1 = 11.
                    const int at = planar ? i : i * channels + c;
                    uint8_t *plane = f->extended_data[planar ? c : 0];
                    // The packed form of the format is compared, so one case serves both layouts;
                    // the layout itself is already dealt with in at and plane.
                    switch (av_get_packed_sample_fmt(fmt)) {
                    case AV_SAMPLE_FMT_FLT: reinterpret_cast<float *>(plane)[at] = static_cast<float>(v); break;
                    case AV_SAMPLE_FMT_S16: reinterpret_cast<int16_t *>(plane)[at] = static_cast<int16_t>(v * 32767); break;
                    case AV_SAMPLE_FMT_S32:
                        reinterpret_cast<int32_t *>(plane)[at] = static_cast<int32_t>(v * 2147483647.0);
                        break;
                    default: break;
                    }
                }
            // The encoder's time base is 1/48000, so the sample count is the time stamp as it
            // stands. It has to be taken before done moves on.
            f->pts = a.done;
            a.done += f->nb_samples;
            const std::string failure = w.drain(a.enc, a.st, f);
            av_frame_free(&f);
            if (!failure.empty()) return failure;
        }
    }
    return "";
}

// Adds a subtitle stream, whose lines write_subtitles makes later. Text needs no encoder, only the
// codec's id, as its packets are the bare text. Bitmap tracks need the DVD encoder, opened for the
// first of them and shared by the rest.
std::string add_subtitles(Writer &w, const SubtitleTrack &t, const ClipSpec &clip) {
    AVStream *st = avformat_new_stream(w.fmt, nullptr);
    st->time_base = AVRational{1, 1000};
    st->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
    set_tags(&st->metadata, t.language, t.title);
    st->disposition = t.is_default ? AV_DISPOSITION_DEFAULT : 0;
    if (t.bitmap) {
        const AVCodec *sc = avcodec_find_encoder(AV_CODEC_ID_DVD_SUBTITLE);
        if (!sc) return "no dvd subtitle encoder";
        if (!w.senc) {
            w.senc = avcodec_alloc_context3(sc);
            w.senc->width = clip.w;
            w.senc->height = clip.h;
            w.senc->time_base = AVRational{1, 1000};
            const int r = avcodec_open2(w.senc, sc, nullptr);
            if (r < 0) return err("open dvdsub", r);
        }
        // This copies the encoder's setup data to the stream, so the encoder must be open by now,
        // whether this track or an earlier one opened it.
        avcodec_parameters_from_context(st->codecpar, w.senc);
    } else {
        st->codecpar->codec_id = AV_CODEC_ID_SUBRIP;
    }
    w.subs.emplace_back(st, t.bitmap);
    return "";
}

// The subtitle line of frame n, where one starts.
std::string write_subtitles(Writer &w, int n, int fps) {
    if (n % 10 != 2) return "";
    const int64_t ms = int64_t(n) * 1000 / fps, shown = int64_t(4) * 1000 / fps;
    for (auto &[st, bitmap] : w.subs) {
        std::vector<uint8_t> data;
        if (bitmap) {
            // The subtitle, its rectangle, pixels and palette all live on the stack or in vectors.
            // The encoder only reads them, and avsubtitle_free must not be called on them, as it
            // would free memory it did not allocate.
            AVSubtitle sub{};
            AVSubtitleRect rect{};
            AVSubtitleRect *rects[1] = {&rect};
            std::vector<uint8_t> pixels(16 * 8);
            // Upright stripes four pixels wide: a row of 16 holds each of the four colours once,
            // so every row is alike. The frame number shifts the stripes, so frame 2 begins with
            // colour 2 and frame 12 with colour 0.
            for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>((i / 4 + n) % 4);
            uint32_t palette[4] = {0x00000000u, 0xffffffffu, 0xff000000u, 0xffff0000u};
            rect.x = 4;
            rect.y = 4;
            rect.w = 16;
            rect.h = 8;
            rect.nb_colors = 4;
            rect.type = SUBTITLE_BITMAP;
            rect.data[0] = pixels.data();
            rect.linesize[0] = 16;
            rect.data[1] = reinterpret_cast<uint8_t *>(palette);
            rect.linesize[1] = 4 * 4;
            sub.num_rects = 1;
            sub.rects = rects;
            sub.start_display_time = 0;
            sub.end_display_time = static_cast<uint32_t>(shown);
            // AVSubtitle's time stamp is in microseconds whatever the encoder's time base, so 480
            // ms becomes 480000.
            sub.pts = ms * 1000;
            data.resize(1 << 16);
            const int size = avcodec_encode_subtitle(w.senc, data.data(), static_cast<int>(data.size()), &sub);
            if (size < 0) return err("encode dvdsub", size);
            data.resize(size);
        } else {
            const std::string text = "line " + std::to_string(n / 10);
            data.assign(text.begin(), text.end());
        }
        AVPacket *p = av_packet_alloc();
        av_new_packet(p, static_cast<int>(data.size()));
        std::copy(data.begin(), data.end(), p->data);
        // Bitmap or text, the packet is stamped by hand here and does not go through drain, so it
        // needs its own change from milliseconds to the stream's time base.
        p->pts = p->dts = av_rescale_q(ms, AVRational{1, 1000}, st->time_base);
        p->duration = av_rescale_q(shown, AVRational{1, 1000}, st->time_base);
        p->stream_index = st->index;
        const int r = av_interleaved_write_frame(w.fmt, p);
        av_packet_free(&p);
        if (r < 0) return err("write subtitle", r);
    }
    return "";
}

// An attachment has no packets: its bytes travel as the stream's extradata and its name and type
// as tags. So it has to be complete before the header is written.
void add_attachment(Writer &w, const Attachment &a) {
    AVStream *st = avformat_new_stream(w.fmt, nullptr);
    st->codecpar->codec_type = AVMEDIA_TYPE_ATTACHMENT;
    st->codecpar->codec_id = a.mimetype == "image/jpeg" ? AV_CODEC_ID_MJPEG : AV_CODEC_ID_TTF;
    // Allocated with FFmpeg's allocator because the format context frees it. The zeroed padding
    // past the end is what the library asks of extradata, and the size set below leaves it out.
    st->codecpar->extradata = static_cast<uint8_t *>(av_mallocz(a.data.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::copy(a.data.begin(), a.data.end(), st->codecpar->extradata);
    st->codecpar->extradata_size = static_cast<int>(a.data.size());
    av_dict_set(&st->metadata, "filename", a.filename.c_str(), 0);
    if (!a.mimetype.empty()) av_dict_set(&st->metadata, "mimetype", a.mimetype.c_str(), 0);
}

// Appends a chapter by hand, growing the context's array by one pointer. Everything comes from
// FFmpeg's allocator, since freeing the context frees the chapters too.
void add_chapter(AVFormatContext *fmt, const ChapterSpec &c, int id) {
    auto *ch = static_cast<AVChapter *>(av_mallocz(sizeof(AVChapter)));
    ch->id = id;
    ch->time_base = AVRational{1, 1000};
    ch->start = c.start_ms;
    ch->end = c.end_ms;
    av_dict_set(&ch->metadata, "title", c.title.c_str(), 0);
    fmt->chapters = static_cast<AVChapter **>(av_realloc_array(fmt->chapters, fmt->nb_chapters + 1, sizeof(AVChapter *)));
    fmt->chapters[fmt->nb_chapters++] = ch;
}

}  // namespace

// Returns an empty string or the reason of the first failure. The order is fixed by the muxer:
// streams, tags and side data first, then the header, the packets, the encoders' leftovers and
// last the trailer.
std::string make_clip(const std::string &path, const ClipSpec &clip) {
    av_log_set_level(AV_LOG_ERROR);
    Writer w;
    w.video_packet = clip.video_packet;
    int r = avformat_alloc_output_context2(&w.fmt, nullptr, clip.format.c_str(), path.c_str());
    if (r < 0) return err("format", r);
    const AVCodec *vc = avcodec_find_encoder_by_name(clip.video_codec.c_str());
    if (!vc) return "no encoder " + clip.video_codec;
    w.venc = avcodec_alloc_context3(vc);
    w.venc->width = clip.w;
    w.venc->height = clip.h;
    w.venc->pix_fmt = av_get_pix_fmt(clip.pix_fmt.c_str());
    // With times given, a time stamp is the listed number of milliseconds; otherwise it is the
    // frame's number, so at 25 fps frame 3 is at 3/25 s.
    w.venc->time_base = clip.times_ms.empty() ? AVRational{1, clip.fps} : AVRational{1, 1000};
    w.venc->framerate = AVRational{clip.fps, 1};
    w.venc->gop_size = clip.gop;
    if (w.fmt->oformat->flags & AVFMT_GLOBALHEADER) w.venc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary *vopts = nullptr;
    for (const auto &[key, value] : clip.video_options) av_dict_set(&vopts, key.c_str(), value.c_str(), 0);
    r = avcodec_open2(w.venc, vc, &vopts);
    // Opening leaves in the dictionary the options the encoder did not take, so it has to be freed
    // whether opening worked or not.
    av_dict_free(&vopts);
    if (r < 0) return err("open video", r);
    w.vst = avformat_new_stream(w.fmt, nullptr);
    w.vst->time_base = w.venc->time_base;
    if (clip.times_ms.empty()) w.vst->avg_frame_rate = w.venc->framerate;
    avcodec_parameters_from_context(w.vst->codecpar, w.venc);
    std::string failure;
    // The order of the calls from here sets the stream numbers: video is 0, then this tone if
    // asked for, the audio tracks, the subtitles and the attachments.
    if (clip.audio) {
        AudioTrack tone;
        tone.codec = "aac";
        if (!(failure = add_audio(w, tone)).empty()) return failure;
    }
    for (const AudioTrack &t : clip.audio_tracks)
        if (!(failure = add_audio(w, t)).empty()) return failure;
    for (const SubtitleTrack &t : clip.subtitles)
        if (!(failure = add_subtitles(w, t, clip)).empty()) return failure;
    for (const Attachment &a : clip.attachments) add_attachment(w, a);
    for (size_t i = 0; i < clip.chapters.size(); ++i) add_chapter(w.fmt, clip.chapters[i], static_cast<int>(i + 1));
    for (const auto &[key, value] : clip.tags) av_dict_set(&w.fmt->metadata, key.c_str(), value.c_str(), 0);
    if (clip.hdr) {
        AVMasteringDisplayMetadata *m = av_mastering_display_metadata_alloc();
        // BT.2020 primaries and D65, as HDR10 masters name them.
        const int xy[4][2] = {{34000, 16000}, {13250, 34500}, {7500, 3000}, {15635, 16450}};
        // The table counts in steps of 1/50000, so 34000 stands for 0.68. Its first three rows are
        // the primaries and the fourth is the white point.
        for (int c = 0; c < 3; ++c) {
            m->display_primaries[c][0] = AVRational{xy[c][0], 50000};
            m->display_primaries[c][1] = AVRational{xy[c][1], 50000};
        }
        m->white_point[0] = AVRational{xy[3][0], 50000};
        m->white_point[1] = AVRational{xy[3][1], 50000};
        m->max_luminance = AVRational{kHdrMaxLuminance, 1};
        m->min_luminance = AVRational{50, 10000};
        m->has_primaries = m->has_luminance = 1;
        // On success the stream owns the buffer, so it is not freed here.
        if ((r = av_stream_add_side_data(w.vst, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, reinterpret_cast<uint8_t *>(m),
                                         sizeof *m)) < 0)
            return err("mastering display", r);
        size_t size = 0;
        AVContentLightMetadata *l = av_content_light_metadata_alloc(&size);
        l->MaxCLL = kHdrMaxCll;
        l->MaxFALL = kHdrMaxFall;
        if ((r = av_stream_add_side_data(w.vst, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, reinterpret_cast<uint8_t *>(l), size)) < 0)
            return err("light level", r);
    }
    if (!(w.fmt->oformat->flags & AVFMT_NOFILE) && (r = avio_open(&w.fmt->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0)
        return err("open " + path, r);
    AVDictionary *mopts = nullptr;
    for (const auto &[key, value] : clip.muxer_options) av_dict_set(&mopts, key.c_str(), value.c_str(), 0);
    r = avformat_write_header(w.fmt, &mopts);
    av_dict_free(&mopts);
    if (r < 0) return err("header", r);

    AVFrame *f = av_frame_alloc();
    f->format = w.venc->pix_fmt;
    f->width = clip.w;
    f->height = clip.h;
    av_frame_get_buffer(f, 0);
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(w.venc->pix_fmt);
    // Samples deeper than 8 bits take two bytes each. The value is stored as it is, not scaled up,
    // so the built-in pattern stays within 0 to 255 there too.
    const bool wide = d->comp[0].depth > 8;
    for (int n = 0; n < clip.frames && failure.empty(); ++n) {
        // The encoder may still hold the buffer of the frame before. This gives f a buffer of its
        // own in that case, so that drawing does not change a picture still waiting to be encoded.
        av_frame_make_writable(f);
        for (int p = 0; p < 4 && f->data[p]; ++p) {
            // Plane 1 of a palette format holds the palette, not pixels.
            if ((d->flags & AV_PIX_FMT_FLAG_PAL) && p == 1) break;
            // Planes 0 and 3 (luma and alpha) are full size. The chroma planes are rounded up, so
            // a width of 5 halved gives 3 and the last column is not left out.
            const int pw = p == 0 || p == 3 ? clip.w : AV_CEIL_RSHIFT(clip.w, d->log2_chroma_w);
            const int ph = p == 0 || p == 3 ? clip.h : AV_CEIL_RSHIFT(clip.h, d->log2_chroma_h);
            // In a packed format one row holds all components of each pixel, so x below counts
            // samples, not pixels: 64 pixels of RGB are 192 steps.
            const int bytes = (d->flags & AV_PIX_FMT_FLAG_PLANAR) ? 1 : d->nb_components;
            for (int y = 0; y < ph; ++y)
                for (int x = 0; x < pw * bytes; ++x) {
                    const int v = clip.sample ? clip.sample(p, x, y, n) : (x * 3 + y * 5 + n * 7 + p * 50) & 255;
                    if (wide)
                        reinterpret_cast<uint16_t *>(f->data[p] + y * f->linesize[p])[x] = static_cast<uint16_t>(v);
                    else
                        f->data[p][y * f->linesize[p] + x] = static_cast<uint8_t>(v);
                }
        }
        f->pts = clip.times_ms.empty() ? n : clip.times_ms[n];
        // The same frame is used throughout, so the captions of the frame before would otherwise
        // go out again with this one.
        av_frame_remove_side_data(f, AV_FRAME_DATA_A53_CC);
        const std::string cc = clip.captions ? clip.captions(n) : "";
        if (!cc.empty()) {
            AVFrameSideData *sd = av_frame_new_side_data(f, AV_FRAME_DATA_A53_CC, cc.size());
            if (!sd) return "no memory";
            std::copy(cc.begin(), cc.end(), sd->data);
        }
        // Has to be set before drain, which looks the length up. Times of 0, 40 and 100 give 40,
        // 60 and 60; a single frame at 25 fps gets 1000 / 25 = 40.
        if (!clip.times_ms.empty()) {
            // Each frame lasts until the next; the last as long as the one before.
            const size_t i = static_cast<size_t>(n);
            w.durations[f->pts] = i + 1 < clip.times_ms.size() ? clip.times_ms[i + 1] - clip.times_ms[i]
                                  : i > 0                      ? clip.times_ms[i] - clip.times_ms[i - 1]
                                                               : 1000 / clip.fps;
        }
        failure = w.drain(w.venc, w.vst, f);
        if (failure.empty()) failure = write_subtitles(w, n, clip.fps);
        // Audio up to the end of this frame.
        if (failure.empty()) failure = feed_audio(w, int64_t(n + 1) * 48000 / clip.fps);
    }
    av_frame_free(&f);
    if (!failure.empty()) return failure;
    // A null frame makes the encoder give up the pictures it still holds back.
    if (!(failure = w.drain(w.venc, w.vst, nullptr)).empty()) return failure;
    // The length counts from the start of the clip, not from the last frame: after 2 s of video, a
    // value of 3 adds about one second, and a value of 1 adds nothing.
    if (clip.audio_seconds > 0 && (failure = feed_audio(w, static_cast<int64_t>(clip.audio_seconds * 48000))) != "")
        return failure;
    for (AudioEncoder &a : w.audio)
        if (!(failure = w.drain(a.enc, a.st, nullptr)).empty()) return failure;
    if ((r = av_write_trailer(w.fmt)) < 0) return err("trailer", r);
    return "";
}

// Reads the packets without decoding them, so video_frames is the number of video packets. Without
// audio a stays -1, which no packet's stream number matches, and the audio length keeps its
// initial value.
Probe probe(const std::string &path) {
    Probe out;
    AVFormatContext *fmt = nullptr;
    int r = avformat_open_input(&fmt, path.c_str(), nullptr, nullptr);
    if (r < 0) {
        out.error = err("open " + path, r);
        return out;
    }
    avformat_find_stream_info(fmt, nullptr);
    const int v = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int a = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (v < 0) {
        out.error = "no video in " + path;
        avformat_close_input(&fmt);
        return out;
    }
    AVStream *vs = fmt->streams[v];
    out.w = vs->codecpar->width;
    out.h = vs->codecpar->height;
    const AVRational fps = av_guess_frame_rate(fmt, vs, nullptr);
    out.fps_num = fps.num;
    out.fps_den = fps.den;
    out.audio = a >= 0;
    AVPacket *pkt = av_packet_alloc();
    bool first = true;
    while (av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == v) {
            // Only the first packet in file order is looked at; if it has no time stamp, later
            // ones do not stand in for it.
            if (first && pkt->pts != AV_NOPTS_VALUE) out.first_video_time = pkt->pts * av_q2d(vs->time_base);
            first = false;
            ++out.video_frames;
        } else if (pkt->stream_index == a) {
            // A sum of packet lengths, so gaps between packets are not counted, unlike in
            // probe_streams, which measures from start to end.
            out.audio_seconds += pkt->duration * av_q2d(fmt->streams[a]->time_base);
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    return out;
}

FileProbe probe_streams(const std::string &path) {
    FileProbe out;
    AVFormatContext *fmt = nullptr;
    int r = avformat_open_input(&fmt, path.c_str(), nullptr, nullptr);
    if (r < 0) {
        out.error = err("open " + path, r);
        return out;
    }
    avformat_find_stream_info(fmt, nullptr);
    const AVDictionaryEntry *e = nullptr;
    while ((e = av_dict_get(fmt->metadata, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr) out.tags[e->key] = e->value;
    for (unsigned i = 0; i < fmt->nb_chapters; ++i) {
        const AVChapter *c = fmt->chapters[i];
        ChapterSpec ch;
        ch.start_ms = av_rescale_q(c->start, c->time_base, AVRational{1, 1000});
        ch.end_ms = av_rescale_q(c->end, c->time_base, AVRational{1, 1000});
        if (const AVDictionaryEntry *t = av_dict_get(c->metadata, "title", nullptr, 0)) ch.title = t->value;
        out.chapters.push_back(ch);
    }
    // The latest end seen in each stream. Packets come in decoding order, so the last one read
    // need not be the last one shown: after one ending at 0.16 s, one ending at 0.12 s must not
    // shorten the stream.
    std::vector<double> ends(fmt->nb_streams, 0);
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream *st = fmt->streams[i];
        StreamProbe s;
        const char *type = av_get_media_type_string(st->codecpar->codec_type);
        s.type = type ? type : "unknown";
        s.codec = avcodec_get_name(st->codecpar->codec_id);
        if (const AVDictionaryEntry *t = av_dict_get(st->metadata, "language", nullptr, 0)) s.language = t->value;
        if (const AVDictionaryEntry *t = av_dict_get(st->metadata, "title", nullptr, 0)) s.title = t->value;
        if (const AVDictionaryEntry *t = av_dict_get(st->metadata, "filename", nullptr, 0)) s.filename = t->value;
        s.is_default = (st->disposition & AV_DISPOSITION_DEFAULT) != 0;
        s.cover = (st->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
        s.sample_rate = st->codecpar->sample_rate;
        s.channels = st->codecpar->ch_layout.nb_channels;
        out.streams.push_back(s);
    }
    AVPacket *pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        const AVStream *st = fmt->streams[pkt->stream_index];
        StreamProbe &s = out.streams[pkt->stream_index];
        // Falls back to the decoding time where a packet has no presentation time, and to 0 where
        // it has neither.
        const int64_t t = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        const double at = t != AV_NOPTS_VALUE ? t * av_q2d(st->time_base) : 0;
        if (s.packets++ == 0) s.first_time = at;
        s.bytes += pkt->size;
        const double end = at + pkt->duration * av_q2d(st->time_base);
        if (end > ends[pkt->stream_index]) ends[pkt->stream_index] = end;
        s.seconds = ends[pkt->stream_index] - s.first_time;
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    return out;
}

// Makes a JPEG in memory, with no muxer: a single MJPEG packet is a whole JPEG file. Any failure
// gives an empty string.
std::string jpeg_picture(int w, int h) {
    const AVCodec *c = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!c) return "";
    AVCodecContext *enc = avcodec_alloc_context3(c);
    enc->width = w;
    enc->height = h;
    enc->pix_fmt = AV_PIX_FMT_YUVJ420P;
    enc->time_base = AVRational{1, 25};
    std::string bytes;
    AVFrame *f = av_frame_alloc();
    AVPacket *pkt = av_packet_alloc();
    if (avcodec_open2(enc, c, nullptr) >= 0) {
        f->format = enc->pix_fmt;
        f->width = w;
        f->height = h;
        av_frame_get_buffer(f, 0);
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < (p ? h / 2 : h); ++y)
                for (int x = 0; x < (p ? w / 2 : w); ++x) f->data[p][y * f->linesize[p] + x] = static_cast<uint8_t>(x * 4 + y + p * 60);
        f->pts = 0;
        // The null frame right after the only picture ends the stream, so the encoder has no
        // reason to wait for more before it gives its packet.
        if (avcodec_send_frame(enc, f) >= 0 && avcodec_send_frame(enc, nullptr) >= 0 &&
            avcodec_receive_packet(enc, pkt) == 0)
            bytes.assign(reinterpret_cast<const char *>(pkt->data), static_cast<size_t>(pkt->size));
    }
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&enc);
    return bytes;
}

// Gives one entry for each decoded frame, in the order the decoder puts them out. A frame without
// this side data gets an empty string, so positions in the list still match frame numbers. A file
// that can't be opened or has no video gives an empty list.
std::vector<std::string> frame_side_data(const std::string &path, int type) {
    std::vector<std::string> out;
    AVFormatContext *fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return out;
    avformat_find_stream_info(fmt, nullptr);
    const int v = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (v < 0) {
        avformat_close_input(&fmt);
        return out;
    }
    const AVCodec *codec = avcodec_find_decoder(fmt->streams[v]->codecpar->codec_id);
    AVCodecContext *dec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(dec, fmt->streams[v]->codecpar);
    avcodec_open2(dec, codec, nullptr);
    AVPacket *pkt = av_packet_alloc();
    AVFrame *f = av_frame_alloc();
    // Takes every frame that is ready. It is called after each packet, so the decoder has room for
    // the next, and once more after the null packet, which releases the frames held back for
    // reordering.
    auto take = [&] {
        while (avcodec_receive_frame(dec, f) == 0) {
            const AVFrameSideData *sd = av_frame_get_side_data(f, static_cast<AVFrameSideDataType>(type));
            out.push_back(sd ? std::string(reinterpret_cast<const char *>(sd->data), sd->size) : std::string());
            av_frame_unref(f);
        }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == v) avcodec_send_packet(dec, pkt);
        av_packet_unref(pkt);
        take();
    }
    avcodec_send_packet(dec, nullptr);
    take();
    av_frame_free(&f);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
    return out;
}

// Reads the figures from the stream's side data alone; no frame is decoded. A figure the file
// lacks keeps the value HdrProbe starts with.
HdrProbe probe_hdr(const std::string &path) {
    HdrProbe out;
    AVFormatContext *fmt = nullptr;
    int r = avformat_open_input(&fmt, path.c_str(), nullptr, nullptr);
    if (r < 0) {
        out.error = err("open", r);
        return out;
    }
    avformat_find_stream_info(fmt, nullptr);
    const int v = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (v < 0) {
        out.error = "no video";
    } else {
        const AVStream *st = fmt->streams[v];
        const uint8_t *m = av_stream_get_side_data(st, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, nullptr);
        if (m) {
            const auto *md = reinterpret_cast<const AVMasteringDisplayMetadata *>(m);
            // Luminance is stored as a fraction; adding 0.5 rounds it to the nearest whole number
            // instead of cutting it off, so 999.9 reads as 1000.
            if (md->has_luminance) out.max_luminance = static_cast<int>(av_q2d(md->max_luminance) + 0.5);
        }
        const uint8_t *l = av_stream_get_side_data(st, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, nullptr);
        if (l) {
            const auto *cl = reinterpret_cast<const AVContentLightMetadata *>(l);
            out.max_cll = static_cast<int>(cl->MaxCLL);
            out.max_fall = static_cast<int>(cl->MaxFALL);
        }
    }
    avformat_close_input(&fmt);
    return out;
}

// Decodes all frames of the video to RGB, three bytes a pixel, with no padding between rows. w and
// h are set with each frame, so they hold the last one's size and stay untouched if nothing was
// decoded.
std::vector<std::vector<uint8_t>> decode_rgb(const std::string &path, int *w, int *h) {
    std::vector<std::vector<uint8_t>> frames;
    AVFormatContext *fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return frames;
    avformat_find_stream_info(fmt, nullptr);
    const int v = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec *codec = avcodec_find_decoder(fmt->streams[v]->codecpar->codec_id);
    AVCodecContext *dec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(dec, fmt->streams[v]->codecpar);
    avcodec_open2(dec, codec, nullptr);
    AVPacket *pkt = av_packet_alloc();
    AVFrame *f = av_frame_alloc();
    SwsContext *sws = nullptr;
    auto take = [&] {
        while (avcodec_receive_frame(dec, f) == 0) {
            *w = f->width;
            *h = f->height;
            // The converter is kept from frame to frame and made anew only if the size or format
            // changes. Source and target have the same size, so only the pixel format is
            // converted.
            sws = sws_getCachedContext(sws, f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width,
                                       f->height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
            // A 64x48 frame takes 64 * 48 * 3 = 9216 bytes; the stride below is the bare row width
            // to match.
            std::vector<uint8_t> rgb(static_cast<size_t>(f->width) * f->height * 3);
            uint8_t *dst[4] = {rgb.data(), nullptr, nullptr, nullptr};
            int stride[4] = {f->width * 3, 0, 0, 0};
            sws_scale(sws, f->data, f->linesize, 0, f->height, dst, stride);
            frames.push_back(std::move(rgb));
        }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == v) avcodec_send_packet(dec, pkt);
        av_packet_unref(pkt);
        take();
    }
    avcodec_send_packet(dec, nullptr);
    take();
    sws_freeContext(sws);
    av_frame_free(&f);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
    return frames;
}

}  // namespace velkaro::testing
