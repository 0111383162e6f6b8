// Tone-burst clips with damaged, missing or early sound, and hearing where
// the bursts start in a file (audio_clip.h).
#include "tests/media/audio_clip.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
}

#include <cmath>
#include <cstring>

namespace velkaro::testing {

namespace {

constexpr int kRate = 48000;
constexpr int kBurstMs = 200;

std::string err(const std::string &what, int r) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(r, buf, sizeof buf);
    return what + ": " + buf;
}

// Owns the muxer, both encoders and the one packet they share, so make_audio_clip can return at
// any step without its own cleanup. The streams belong to fmt and are not freed separately.
struct Clip {
    AVFormatContext *fmt = nullptr;
    AVCodecContext *venc = nullptr, *aenc = nullptr;
    AVStream *vst = nullptr, *ast = nullptr;
    AVPacket *pkt = av_packet_alloc();
    int64_t audio_packets = 0;
    ~Clip() {
        av_packet_free(&pkt);
        avcodec_free_context(&venc);
        avcodec_free_context(&aenc);
        if (fmt != nullptr) {
            // Freeing the format context doesn't close its file, so that comes first. pb is null
            // if the file was not opened yet.
            if (fmt->pb != nullptr) avio_closep(&fmt->pb);
            avformat_free_context(fmt);
        }
    }

    // Sends one frame, or null to flush, and writes the packets that are ready. Audio packets may
    // be dropped or damaged on the way; video passes unchanged.
    std::string drain(AVCodecContext *enc, AVStream *st, AVFrame *f, const AudioClipSpec &spec) {
        int r = avcodec_send_frame(enc, f);
        if (r < 0) return err("send", r);
        while ((r = avcodec_receive_packet(enc, pkt)) == 0) {
            if (enc == aenc) {
                // Still in the encoder's time base here, so a pts of 72000 at 1/48000 is 1500 ms.
                // It must be read before the rescaling below.
                const int64_t ms = av_rescale_q(pkt->pts, enc->time_base, AVRational{1, 1000});
                // Dropped packets count too, so drop_every = 4 leaves out the 4th, 8th, 12th and
                // so on. The time stamps of the others don't move up to close the gap.
                ++audio_packets;
                if (spec.drop_every > 0 && audio_packets % spec.drop_every == 0) {
                    // Writing would have given up the packet's data. The skipped packet has to be
                    // released here.
                    av_packet_unref(pkt);
                    continue;
                }
                // With both limits at their default of -1 the range is empty and no packet
                // matches.
                if (ms >= spec.damaged_from_ms && ms < spec.damaged_to_ms) {
                    // The encoder may share the packet's buffer, so it is made private before
                    // being overwritten. Size and time stamps stay, and only the contents turn to
                    // junk.
                    if (av_packet_make_writable(pkt) < 0) return "packet";
                    for (int i = 0; i < pkt->size; ++i) pkt->data[i] = static_cast<uint8_t>(0x55 + i * 7);
                }
            }
            // Writing the header may have changed the stream's time base from the one asked for,
            // so it is read here for each packet.
            av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
            pkt->stream_index = st->index;
            if ((r = av_interleaved_write_frame(fmt, pkt)) < 0) return err("write", r);
        }
        // EAGAIN means that the encoder wants more input and EOF that a flush is complete. Both
        // are normal ends of the loop.
        return r == AVERROR(EAGAIN) || r == AVERROR_EOF ? "" : err("receive", r);
    }
};

// The end is exclusive: a burst at 500 sounds from 500 ms up to, but not at, 700 ms.
bool in_burst(const AudioClipSpec &spec, double ms) {
    for (int b : spec.bursts_ms)
        if (ms >= b && ms < b + kBurstMs) return true;
    return false;
}

// Sample i of channel c of a decoded frame, as -1..1.
double sample_at(const AVFrame *f, int c, int i) {
    const auto fmt = static_cast<AVSampleFormat>(f->format);
    const bool planar = av_sample_fmt_is_planar(fmt);
    const int channels = f->ch_layout.nb_channels;
    // Planar formats have a plane for each channel, packed ones a single plane with the channels
    // interleaved. In packed stereo, sample 10 of channel 1 is at index 10 * 2 + 1 = 21.
    const uint8_t *plane = f->extended_data[planar ? c : 0];
    const int at = planar ? i : i * channels + c;
    // Mapping a planar format to its packed twin lets one case serve both, as the index already
    // allows for the layout.
    switch (av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_FLT: return reinterpret_cast<const float *>(plane)[at];
    case AV_SAMPLE_FMT_DBL: return reinterpret_cast<const double *>(plane)[at];
    case AV_SAMPLE_FMT_S16: return reinterpret_cast<const int16_t *>(plane)[at] / 32768.0;
    case AV_SAMPLE_FMT_S32: return reinterpret_cast<const int32_t *>(plane)[at] / 2147483648.0;
    case AV_SAMPLE_FMT_U8: return (plane[at] - 128) / 128.0;
    default: return 0;
    }
}

}  // namespace

std::string make_audio_clip(const std::string &path, const AudioClipSpec &spec) {
    av_log_set_level(AV_LOG_ERROR);
    Clip w;
    int r = avformat_alloc_output_context2(&w.fmt, nullptr, spec.format.c_str(), path.c_str());
    if (r < 0) return err("format", r);
    const AVCodec *vc = avcodec_find_encoder_by_name(spec.video_codec.c_str());
    const AVCodec *ac = avcodec_find_encoder_by_name(spec.audio_codec.c_str());
    if (vc == nullptr || ac == nullptr) return "no encoder";
    w.venc = avcodec_alloc_context3(vc);
    w.venc->width = 64;
    w.venc->height = 48;
    w.venc->pix_fmt = AV_PIX_FMT_YUV420P;
    w.venc->time_base = AVRational{1, spec.fps};
    w.venc->framerate = AVRational{spec.fps, 1};
    w.venc->gop_size = 10;
    w.venc->max_b_frames = 0;
    // Such containers keep the codec's setup data in the file header. The encoder must know before
    // it is opened.
    if (w.fmt->oformat->flags & AVFMT_GLOBALHEADER) w.venc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((r = avcodec_open2(w.venc, vc, nullptr)) < 0) return err("open video", r);
    w.vst = avformat_new_stream(w.fmt, nullptr);
    w.vst->time_base = w.venc->time_base;
    w.vst->avg_frame_rate = w.venc->framerate;
    // Copied only after opening, since that is when the encoder fills in its setup data.
    avcodec_parameters_from_context(w.vst->codecpar, w.venc);

    w.aenc = avcodec_alloc_context3(ac);
    w.aenc->sample_rate = kRate;
    // The encoder's first format may be planar. With one channel both layouts are the same in
    // memory, so the fill loop below can write to plane 0 either way.
    w.aenc->sample_fmt = ac->sample_fmts != nullptr ? ac->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&w.aenc->ch_layout, 1);
    w.aenc->bit_rate = 64000;
    w.aenc->time_base = AVRational{1, kRate};
    // FLAC's own choice at 48 kHz is 96 ms a packet: 24 ms ones put
    // packet edges on whole seconds.
    if (spec.audio_codec == "flac") w.aenc->frame_size = 1152;
    if (w.fmt->oformat->flags & AVFMT_GLOBALHEADER) w.aenc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((r = avcodec_open2(w.aenc, ac, nullptr)) < 0) return err("open audio", r);
    w.ast = avformat_new_stream(w.fmt, nullptr);
    w.ast->time_base = AVRational{1, kRate};
    avcodec_parameters_from_context(w.ast->codecpar, w.aenc);

    if (!(w.fmt->oformat->flags & AVFMT_NOFILE) && (r = avio_open(&w.fmt->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0)
        return err("open " + path, r);
    if ((r = avformat_write_header(w.fmt, nullptr)) < 0) return err("header", r);

    AVFrame *v = av_frame_alloc();
    v->format = w.venc->pix_fmt;
    v->width = w.venc->width;
    v->height = w.venc->height;
    av_frame_get_buffer(v, 0);
    AVFrame *a = av_frame_alloc();
    std::string failure;
    // A start of -100 ms gives -4800, so the first samples carry negative time stamps. The end
    // doesn't move with the start.
    const int64_t start = int64_t(spec.audio_start_ms) * kRate / 1000;  // of the sound, in samples from the first frame
    const int64_t end = int64_t(spec.seconds) * kRate;
    int64_t done = start;
    const int frames = spec.seconds * spec.fps;
    // One round more than there are frames: the last writes the remaining sound and leaves before
    // making a picture. At 25 fps each frame's time is 1920 samples on, so sound and picture reach
    // the muxer at nearly the same pace.
    for (int n = 0; n <= frames && failure.empty(); ++n) {
        // Sound up to this frame's time (all of it after the last).
        const int64_t until = n == frames ? end : int64_t(n) * kRate / spec.fps;
        while (done < until && failure.empty()) {
            // The encoder may still hold the previous buffer, so every block gets a new one.
            av_frame_unref(a);
            a->format = w.aenc->sample_fmt;
            // A frame size of 0 means the encoder takes blocks of any length. Blocks are not cut
            // at the end: 8 s in blocks of 1152 takes 334 of them and runs 768 samples, or 16 ms,
            // over.
            a->nb_samples = w.aenc->frame_size > 0 ? w.aenc->frame_size : 1152;
            a->sample_rate = kRate;
            av_channel_layout_copy(&a->ch_layout, &w.aenc->ch_layout);
            av_frame_get_buffer(a, 0);
            for (int i = 0; i < a->nb_samples; ++i) {
                const int64_t s = done + i;
                // The phase comes from the sample's absolute index, not its place in the block, so
                // the tone runs on without a click between blocks.
                const double value = in_burst(spec, s * 1000.0 / kRate) ? 0.4 * std::sin(s * 440 * 6.2831853 / kRate) : 0;
                switch (av_get_packed_sample_fmt(static_cast<AVSampleFormat>(a->format))) {
                case AV_SAMPLE_FMT_FLT: reinterpret_cast<float *>(a->extended_data[0])[i] = static_cast<float>(value); break;
                case AV_SAMPLE_FMT_S16:
                    reinterpret_cast<int16_t *>(a->extended_data[0])[i] = static_cast<int16_t>(value * 32767);
                    break;
                case AV_SAMPLE_FMT_S32:
                    reinterpret_cast<int32_t *>(a->extended_data[0])[i] = static_cast<int32_t>(value * 2147483647.0);
                    break;
                default: break;
                }
            }
            a->pts = done;
            done += a->nb_samples;
            failure = w.drain(w.aenc, w.ast, a, spec);
        }
        if (n == frames || !failure.empty()) break;
        // The video encoder may keep a reference to the last picture. This copies the buffer if
        // so, before new values go in.
        av_frame_make_writable(v);
        // Each plane gets one flat value that changes with n: frame 30 has (270 + 40) & 255 = 54
        // in plane 1. Chroma planes are half the size each way, and lines are linesize apart,
        // which may exceed the width.
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < (p ? 24 : 48); ++y)
                std::memset(v->data[p] + y * v->linesize[p], (n * 9 + p * 40) & 255, p ? 32 : 64);
        v->pts = n;
        failure = w.drain(w.venc, w.vst, v, spec);
    }
    av_frame_free(&v);
    av_frame_free(&a);
    // A null frame makes each encoder hand over what it still holds. Both must be emptied before
    // the trailer is written.
    if (failure.empty()) failure = w.drain(w.venc, w.vst, nullptr, spec);
    if (failure.empty()) failure = w.drain(w.aenc, w.ast, nullptr, spec);
    if (!failure.empty()) return failure;
    if ((r = av_write_trailer(w.fmt)) < 0) return err("trailer", r);
    return "";
}

HeardSound hear(const std::string &path) {
    av_log_set_level(AV_LOG_QUIET);  // the damage is meant
    HeardSound out;
    AVFormatContext *fmt = nullptr;
    int r = avformat_open_input(&fmt, path.c_str(), nullptr, nullptr);
    if (r < 0) {
        out.error = err("open " + path, r);
        return out;
    }
    avformat_find_stream_info(fmt, nullptr);
    const int vi = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int ai = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (vi < 0 || ai < 0) {
        out.error = "no video or no audio in " + path;
        avformat_close_input(&fmt);
        return out;
    }
    const AVStream *ast = fmt->streams[ai];
    const AVCodec *codec = avcodec_find_decoder(ast->codecpar->codec_id);
    AVCodecContext *dec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(dec, ast->codecpar);
    dec->pkt_timebase = ast->time_base;
    avcodec_open2(dec, codec, nullptr);
    AVPacket *pkt = av_packet_alloc();
    AVFrame *f = av_frame_alloc();
    // NaN stands for "not seen yet", since 0 and negative times are valid here.
    double first_video = NAN;
    out.begin = NAN;
    // A burst starts where sound follows 40 ms or more of silence (a lost
    // packet inside a burst doesn't split it).
    // A gap in the time stamps is silence too.
    int64_t quiet = 1 << 30;
    double last_end = NAN;
    // Takes the frames the decoder has ready and carries quiet and last_end from call to call, so
    // silence is measured across frame and packet edges.
    auto take = [&] {
        while (avcodec_receive_frame(dec, f) == 0) {
            const int64_t t = f->best_effort_timestamp;
            const double t0 = t != AV_NOPTS_VALUE ? t * av_q2d(ast->time_base) : 0;
            // The missing time is turned into samples: 24 ms at 48 kHz adds 1152. For the first
            // frame last_end is NaN and nothing is added.
            if (!std::isnan(last_end) && t0 > last_end) quiet += static_cast<int64_t>((t0 - last_end) * f->sample_rate);
            last_end = t0 + double(f->nb_samples) / f->sample_rate;
            for (int i = 0; i < f->nb_samples; ++i) {
                // The tone itself dips below the limit for a sample or two at each zero crossing,
                // far too short to pass for silence.
                if (std::fabs(sample_at(f, 0, i)) < 0.02) {
                    ++quiet;
                    continue;
                }
                // A twenty-fifth of the rate is 40 ms, 1920 samples at 48 kHz. quiet starts far
                // above that, so sound in the very first sample counts as a start.
                if (quiet >= f->sample_rate / 25) out.starts.push_back(t0 + double(i) / f->sample_rate);
                quiet = 0;
            }
            if (std::isnan(out.begin)) out.begin = t0;
            const double end = t0 + double(f->nb_samples) / f->sample_rate;
            if (end > out.end) out.end = end;
        }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
        // The picture is not decoded: the first video packet with a time stamp gives the zero
        // point for the results.
        if (pkt->stream_index == vi && std::isnan(first_video) && pkt->pts != AV_NOPTS_VALUE)
            first_video = pkt->pts * av_q2d(fmt->streams[vi]->time_base);
        if (pkt->stream_index == ai) {
            // The result is not checked, so a damaged packet the decoder refuses is passed over
            // and reading goes on.
            avcodec_send_packet(dec, pkt);
            take();
        }
        av_packet_unref(pkt);
    }
    // A null packet makes the decoder release the frames it has held back, which would otherwise
    // be missing from the end.
    avcodec_send_packet(dec, nullptr);
    take();
    if (std::isnan(first_video)) first_video = 0;
    // Shifted only now because sound packets can come before the first video packet. With the
    // picture starting at 0.1 s, a burst found at 0.6 s is reported as 0.5.
    for (double &s : out.starts) s -= first_video;
    out.end -= first_video;
    if (std::isnan(out.begin)) out.begin = out.end;
    out.begin -= first_video;
    av_frame_free(&f);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
    return out;
}

}  // namespace velkaro::testing
