#include "tests/media/media_clip.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cmath>

namespace velkaro::testing {

namespace {

std::string err(const std::string &what, int r) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(r, buf, sizeof buf);
    return what + ": " + buf;
}

struct Writer {
    AVFormatContext *fmt = nullptr;
    AVCodecContext *venc = nullptr, *aenc = nullptr;
    AVStream *vst = nullptr, *ast = nullptr;
    AVPacket *pkt = av_packet_alloc();
    ~Writer() {
        av_packet_free(&pkt);
        avcodec_free_context(&venc);
        avcodec_free_context(&aenc);
        if (fmt) {
            if (fmt->pb) avio_closep(&fmt->pb);
            avformat_free_context(fmt);
        }
    }
    std::string drain(AVCodecContext *enc, AVStream *st, AVFrame *f) {
        int r = avcodec_send_frame(enc, f);
        if (r < 0) return err("send", r);
        while ((r = avcodec_receive_packet(enc, pkt)) == 0) {
            av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
            pkt->stream_index = st->index;
            if ((r = av_interleaved_write_frame(fmt, pkt)) < 0) return err("write", r);
        }
        return r == AVERROR(EAGAIN) || r == AVERROR_EOF ? "" : err("receive", r);
    }
};

}  // namespace

std::string make_clip(const std::string &path, const ClipSpec &clip) {
    av_log_set_level(AV_LOG_ERROR);
    Writer w;
    int r = avformat_alloc_output_context2(&w.fmt, nullptr, clip.format.c_str(), path.c_str());
    if (r < 0) return err("format", r);
    const AVCodec *vc = avcodec_find_encoder_by_name(clip.video_codec.c_str());
    if (!vc) return "no encoder " + clip.video_codec;
    w.venc = avcodec_alloc_context3(vc);
    w.venc->width = clip.w;
    w.venc->height = clip.h;
    w.venc->pix_fmt = av_get_pix_fmt(clip.pix_fmt.c_str());
    w.venc->time_base = AVRational{1, clip.fps};
    w.venc->framerate = AVRational{clip.fps, 1};
    w.venc->gop_size = 10;
    if (w.fmt->oformat->flags & AVFMT_GLOBALHEADER) w.venc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((r = avcodec_open2(w.venc, vc, nullptr)) < 0) return err("open video", r);
    w.vst = avformat_new_stream(w.fmt, nullptr);
    w.vst->time_base = w.venc->time_base;
    avcodec_parameters_from_context(w.vst->codecpar, w.venc);
    if (clip.audio) {
        const AVCodec *ac = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!ac) return "no aac encoder";
        w.aenc = avcodec_alloc_context3(ac);
        w.aenc->sample_rate = 48000;
        w.aenc->sample_fmt = AV_SAMPLE_FMT_FLTP;
        av_channel_layout_default(&w.aenc->ch_layout, 1);
        w.aenc->bit_rate = 64000;
        w.aenc->time_base = AVRational{1, 48000};
        if (w.fmt->oformat->flags & AVFMT_GLOBALHEADER) w.aenc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if ((r = avcodec_open2(w.aenc, ac, nullptr)) < 0) return err("open audio", r);
        w.ast = avformat_new_stream(w.fmt, nullptr);
        w.ast->time_base = w.aenc->time_base;
        avcodec_parameters_from_context(w.ast->codecpar, w.aenc);
    }
    if (!(w.fmt->oformat->flags & AVFMT_NOFILE) && (r = avio_open(&w.fmt->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0)
        return err("open " + path, r);
    if ((r = avformat_write_header(w.fmt, nullptr)) < 0) return err("header", r);

    AVFrame *f = av_frame_alloc();
    f->format = w.venc->pix_fmt;
    f->width = clip.w;
    f->height = clip.h;
    av_frame_get_buffer(f, 0);
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(w.venc->pix_fmt);
    const bool wide = d->comp[0].depth > 8;
    int64_t audio_done = 0;
    std::string failure;
    for (int n = 0; n < clip.frames && failure.empty(); ++n) {
        av_frame_make_writable(f);
        for (int p = 0; p < 4 && f->data[p]; ++p) {
            if ((d->flags & AV_PIX_FMT_FLAG_PAL) && p == 1) break;
            const int pw = p == 0 || p == 3 ? clip.w : AV_CEIL_RSHIFT(clip.w, d->log2_chroma_w);
            const int ph = p == 0 || p == 3 ? clip.h : AV_CEIL_RSHIFT(clip.h, d->log2_chroma_h);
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
        f->pts = n;
        failure = w.drain(w.venc, w.vst, f);
        // Audio up to the end of this frame.
        while (w.aenc && failure.empty() && audio_done * clip.fps < int64_t(n + 1) * 48000) {
            AVFrame *a = av_frame_alloc();
            a->format = AV_SAMPLE_FMT_FLTP;
            a->nb_samples = w.aenc->frame_size;
            a->sample_rate = 48000;
            av_channel_layout_copy(&a->ch_layout, &w.aenc->ch_layout);
            av_frame_get_buffer(a, 0);
            float *s = reinterpret_cast<float *>(a->data[0]);
            for (int i = 0; i < a->nb_samples; ++i) s[i] = 0.3f * std::sin((audio_done + i) * 440.0 * 6.2831853 / 48000);
            a->pts = audio_done;
            audio_done += a->nb_samples;
            failure = w.drain(w.aenc, w.ast, a);
            av_frame_free(&a);
        }
    }
    av_frame_free(&f);
    if (!failure.empty()) return failure;
    if (!(failure = w.drain(w.venc, w.vst, nullptr)).empty()) return failure;
    if (w.aenc && !(failure = w.drain(w.aenc, w.ast, nullptr)).empty()) return failure;
    if ((r = av_write_trailer(w.fmt)) < 0) return err("trailer", r);
    return "";
}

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
            if (first && pkt->pts != AV_NOPTS_VALUE) out.first_video_time = pkt->pts * av_q2d(vs->time_base);
            first = false;
            ++out.video_frames;
        } else if (pkt->stream_index == a) {
            out.audio_seconds += pkt->duration * av_q2d(fmt->streams[a]->time_base);
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    return out;
}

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
            sws = sws_getCachedContext(sws, f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width,
                                       f->height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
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
