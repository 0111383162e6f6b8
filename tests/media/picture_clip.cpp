// Clips of one picture property each (pixel format, colour tags, sample
// aspect, field order, display rotation), made through FFmpeg's libraries
// with samples that vary in every plane and frame (a ramp kept clear of
// both ends of the range); what the tests read back (the stream's facts,
// decoded planes, the libraries' own RGB); and the command run in a child,
// its status as the shell reports it (128 + N for signal N).
#include "tests/media/picture_clip.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace velkaro::testing {

namespace {

// Writes short clips with chosen picture properties, reads files back as stream facts, planes or
// RGB, and runs the command in a child process. make_picture_clip sends generated frames through
// one encoder and one muxer, while the three readers go through Input, which owns the demuxer and
// decoder and frees them at the end of its scope. Input::open has to succeed with its decoder flag
// set before frame is called. frame reads on from where the file stands, so a reader opens a new
// Input for the one frame it wants. Failures come back as text, and an empty text means success.
std::string err(const std::string &what, int r) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(r, buf, sizeof buf);
    return what + ": " + buf;
}

// FFmpeg's name functions return null for a value they don't know, and a std::string must not be
// built from null.
std::string name_or_empty(const char *n) {
    return n != nullptr ? n : "";
}

// The pointers start as null, and both freeing calls accept that, so the destructor works after an
// open that stopped at any step. A copy would free the same contexts twice.
struct Input {
    AVFormatContext *fmt = nullptr;
    AVCodecContext *dec = nullptr;
    int v = -1;
    ~Input() {
        avcodec_free_context(&dec);
        avformat_close_input(&fmt);
    }
    std::string open(const std::string &path, bool decoder) {
        int r = avformat_open_input(&fmt, path.c_str(), nullptr, nullptr);
        // avformat_open_input frees the context itself when it fails and sets the pointer to null,
        // so nothing is left for the destructor to close.
        if (r < 0) return err("open " + path, r);
        // Reads some packets to fill in what the container's header leaves out, such as the pixel
        // format of some streams.
        avformat_find_stream_info(fmt, nullptr);
        v = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (v < 0) return "no video in " + path;
        // Stream facts need no decoder; dec stays null then, and frame must not be called.
        if (!decoder) return "";
        const AVCodec *codec = avcodec_find_decoder(fmt->streams[v]->codecpar->codec_id);
        dec = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(dec, fmt->streams[v]->codecpar);
        if ((r = avcodec_open2(dec, codec, nullptr)) < 0) return err("decoder", r);
        return "";
    }
    // Frame n into f; false when there is none.
    bool frame(int n, AVFrame *f) {
        // Counts the frames the decoder gives out, from 0 and in display order. For n = 2 the
        // first two are dropped and the third stays in f, which the caller owns.
        AVPacket *pkt = av_packet_alloc();
        int seen = 0;
        bool got = false, flushed = false;
        while (!got) {
            // Asking for a frame before sending a packet empties the decoder first, so the packet
            // sent afterwards finds room.
            int r = avcodec_receive_frame(dec, f);
            if (r == 0) {
                if (seen++ == n) got = true;
                else av_frame_unref(f);
                continue;
            }
            if (r == AVERROR_EOF) break;
            // After the flush no more input can come. Without this an error other than the end of
            // the stream would keep the loop running for good.
            if (flushed) break;
            if (av_read_frame(fmt, pkt) < 0) {
                // A null packet tells the decoder that the input has ended, and it then hands out
                // the frames it held back for reordering. Without it the last frames of a clip
                // could be missed.
                avcodec_send_packet(dec, nullptr);
                flushed = true;
                continue;
            }
            // Packets of other streams are read and dropped. The decoder takes its own reference,
            // so the packet is released here either way.
            if (pkt->stream_index == v) avcodec_send_packet(dec, pkt);
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
        return got;
    }
};

}  // namespace

// The order matters: the encoder is opened before its parameters are copied to the stream, side
// data is added before the header is written, and the encoder is emptied before the trailer.
std::string make_picture_clip(const std::string &path, const PictureClip &s) {
    av_log_set_level(AV_LOG_ERROR);
    AVFormatContext *fmt = nullptr;
    int r = avformat_alloc_output_context2(&fmt, nullptr, s.format.c_str(), path.c_str());
    if (r < 0) return err("format", r);
    const AVCodec *vc = avcodec_find_encoder_by_name(s.codec.c_str());
    if (vc == nullptr) {
        // finish doesn't exist yet at this point, so the muxer is freed by hand.
        avformat_free_context(fmt);
        return "no encoder " + s.codec;
    }
    AVCodecContext *enc = avcodec_alloc_context3(vc);
    AVPacket *pkt = av_packet_alloc();
    AVFrame *f = av_frame_alloc();
    std::string failure;
    // The way out once the encoder, packet and frame exist: frees them and passes the message
    // through. The file is closed before the context that holds its pointer is freed.
    auto finish = [&](const std::string &e) {
        av_frame_free(&f);
        av_packet_free(&pkt);
        avcodec_free_context(&enc);
        if (fmt->pb != nullptr) avio_closep(&fmt->pb);
        avformat_free_context(fmt);
        return e;
    };
    enc->width = s.w;
    enc->height = s.h;
    enc->pix_fmt = av_get_pix_fmt(s.pix_fmt.c_str());
    // One tick is one frame, so the frame number can serve as the timestamp.
    enc->time_base = AVRational{1, 25};
    enc->framerate = AVRational{25, 1};
    enc->gop_size = 10;
    // An empty name leaves FFmpeg's unspecified value in place. The tags are set before the
    // encoder is opened, as it may write them into its own headers.
    if (!s.colorspace.empty()) enc->colorspace = static_cast<AVColorSpace>(av_color_space_from_name(s.colorspace.c_str()));
    if (!s.primaries.empty())
        enc->color_primaries = static_cast<AVColorPrimaries>(av_color_primaries_from_name(s.primaries.c_str()));
    if (!s.transfer.empty())
        enc->color_trc = static_cast<AVColorTransferCharacteristic>(av_color_transfer_from_name(s.transfer.c_str()));
    if (!s.range.empty()) enc->color_range = static_cast<AVColorRange>(av_color_range_from_name(s.range.c_str()));
    if (!s.chroma_location.empty())
        enc->chroma_sample_location =
            static_cast<AVChromaLocation>(av_chroma_location_from_name(s.chroma_location.c_str()));
    if (s.sar_num > 0) enc->sample_aspect_ratio = AVRational{s.sar_num, s.sar_den};
    if (s.field_order == "tt") enc->field_order = AV_FIELD_TT;
    if (s.field_order == "bb") enc->field_order = AV_FIELD_BB;
    // libx264 codes interlaced when the first of these flags is set; the field order alone would
    // not make it do so.
    if (!s.field_order.empty()) enc->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
    // Containers such as MP4 and Matroska keep the codec's headers once at the start of the file,
    // and the encoder has to know this when it is opened.
    if (fmt->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary *opts = nullptr;
    for (const auto &o : s.codec_options) av_dict_set(&opts, o.first.c_str(), o.second.c_str(), 0);
    r = avcodec_open2(enc, vc, &opts);
    // avcodec_open2 takes out the options it knew and leaves the rest, so the dictionary is freed
    // on success and failure alike.
    av_dict_free(&opts);
    if (r < 0) return finish(err("open " + s.codec, r));
    AVStream *st = avformat_new_stream(fmt, nullptr);
    // This is only a wish: writing the header may change it, which is why drain rescales the
    // packets.
    st->time_base = enc->time_base;
    st->sample_aspect_ratio = enc->sample_aspect_ratio;
    avcodec_parameters_from_context(st->codecpar, enc);
    if (s.rotation != 0 || s.mirrored) {
        auto *m = reinterpret_cast<int32_t *>(av_stream_new_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
        // The new side data has no content yet. For a clip that is mirrored but not turned, a
        // rotation of 0 writes the identity matrix that the flip then works on.
        av_display_rotation_set(m, s.rotation);
        if (s.mirrored) av_display_matrix_flip(m, 1, 0);
    }
    // Some formats, image2 among them, open their files themselves. pb stays null then, and finish
    // has nothing to close.
    if (!(fmt->oformat->flags & AVFMT_NOFILE) && (r = avio_open(&fmt->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0)
        return finish(err("open " + path, r));
    if ((r = avformat_write_header(fmt, nullptr)) < 0) return finish(err("header", r));
    f->format = enc->pix_fmt;
    f->width = s.w;
    f->height = s.h;
    // The buffer's size follows from the format, width and height, so these are set first.
    av_frame_get_buffer(f, 0);
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(enc->pix_fmt);
    // Deeper samples take two bytes. The first component's depth stands for the whole format.
    const bool wide = d->comp[0].depth > 8;
    // Sends one frame, or null to end the stream, and writes the packets that are ready. Wanting
    // more input and having reached the end both count as success.
    auto drain = [&](AVFrame *in) {
        int rr = avcodec_send_frame(enc, in);
        if (rr < 0) return err("send", rr);
        while ((rr = avcodec_receive_packet(enc, pkt)) == 0) {
            if (pkt->duration == 0) pkt->duration = 1;  // a lone frame still lasts a frame
            // In Matroska's usual milliseconds frame 1 goes from 1 to 40. The packet's reference
            // passes to the muxer with the write, so pkt comes back blank for the next turn.
            av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
            pkt->stream_index = st->index;
            if ((rr = av_interleaved_write_frame(fmt, pkt)) < 0) return err("write", rr);
        }
        return rr == AVERROR(EAGAIN) || rr == AVERROR_EOF ? std::string() : err("receive", rr);
    };
    const int top = (1 << d->comp[0].depth) - 1;
    for (int n = 0; n < s.frames && failure.empty(); ++n) {
        // The encoder may still hold the buffer of an earlier frame. Writing into it without this
        // could change a picture that hasn't been coded yet.
        av_frame_make_writable(f);
        for (int p = 0; p < d->nb_components && p < 4 && f->data[p]; ++p) {
            // Luma and alpha have the full size; chroma is halved where the format says so,
            // rounding up: a width of 97 gives 49.
            const int pw = p == 0 || p == 3 ? s.w : AV_CEIL_RSHIFT(s.w, d->log2_chroma_w);
            const int ph = p == 0 || p == 3 ? s.h : AV_CEIL_RSHIFT(s.h, d->log2_chroma_h);
            for (int y = 0; y < ph; ++y)
                for (int x = 0; x < pw; ++x) {
                    // The ramp runs from 30 to 229 in 8 bits, and from 120 to 918 in 10. A sample
                    // function gives values in the format's own depth instead and isn't scaled.
                    int v = s.sample ? s.sample(p, x, y, n) : ((x * 7 + y * 3 + n * 5 + p * 60) % 200 + 30) * top / 255;
                    // Without the clamp a value of 300 would wrap to 44 when stored in a byte.
                    v = v < 0 ? 0 : v > top ? top : v;
                    if (wide)
                        reinterpret_cast<uint16_t *>(f->data[p] + y * f->linesize[p])[x] = static_cast<uint16_t>(v);
                    else
                        f->data[p][y * f->linesize[p] + x] = static_cast<uint8_t>(v);
                }
        }
        f->pts = n;
        f->interlaced_frame = s.field_order.empty() ? 0 : 1;
        f->top_field_first = s.field_order == "tt" ? 1 : 0;
        failure = drain(f);
    }
    // Frames the encoder still holds come out here; they have to be written before the trailer,
    // which completes the file's index.
    if (failure.empty()) failure = drain(nullptr);
    if (failure.empty() && (r = av_write_trailer(fmt)) < 0) failure = err("trailer", r);
    return finish(failure);
}

StreamFacts stream_facts(const std::string &path) {
    StreamFacts out;
    Input in;
    out.error = in.open(path, false);
    if (!out.error.empty()) return out;
    const AVStream *st = in.fmt->streams[in.v];
    const AVCodecParameters *cp = st->codecpar;
    out.w = cp->width;
    out.h = cp->height;
    out.pix_fmt = name_or_empty(av_get_pix_fmt_name(static_cast<AVPixelFormat>(cp->format)));
    out.colorspace = name_or_empty(av_color_space_name(cp->color_space));
    out.primaries = name_or_empty(av_color_primaries_name(cp->color_primaries));
    out.transfer = name_or_empty(av_color_transfer_name(cp->color_trc));
    // FFmpeg has names for unset values too: an untagged range reads "unknown" and an untagged
    // chroma location "unspecified", not an empty string.
    out.range = name_or_empty(av_color_range_name(cp->color_range));
    out.chroma_location = name_or_empty(av_chroma_location_name(cp->chroma_location));
    switch (cp->field_order) {
    case AV_FIELD_PROGRESSIVE: out.field_order = "progressive"; break;
    case AV_FIELD_TT: out.field_order = "tt"; break;
    case AV_FIELD_BB: out.field_order = "bb"; break;
    case AV_FIELD_TB: out.field_order = "tb"; break;
    case AV_FIELD_BT: out.field_order = "bt"; break;
    default: out.field_order = "unknown"; break;
    }
    out.profile = name_or_empty(avcodec_profile_name(cp->codec_id, cp->profile));
    // The aspect may be stated by the container, the codec or both; this call settles on one.
    const AVRational sar = av_guess_sample_aspect_ratio(in.fmt, const_cast<AVStream *>(st), nullptr);
    out.sar_num = sar.num;
    out.sar_den = sar.den;
    // Tells that a matrix is there, whatever it holds: one that turns nothing counts as well.
    out.rotated = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr) != nullptr;
    return out;
}

Planes decode_planes(const std::string &path, int frame) {
    Planes out;
    Input in;
    out.error = in.open(path, true);
    if (!out.error.empty()) return out;
    AVFrame *f = av_frame_alloc();
    if (!in.frame(frame, f)) {
        out.error = "no frame " + std::to_string(frame) + " in " + path;
        av_frame_free(&f);
        return out;
    }
    const auto fmt = static_cast<AVPixelFormat>(f->format);
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(fmt);
    out.pix_fmt = name_or_empty(av_get_pix_fmt_name(fmt));
    out.w = f->width;
    out.h = f->height;
    out.colorspace = f->colorspace;
    out.range = f->color_range;
    const bool wide = d->comp[0].depth > 8;
    // A format with fewer than three components gives its first plane. Alpha is not read.
    const int planes = d->nb_components < 3 ? 1 : 3;
    for (int p = 0; p < planes; ++p) {
        const int pw = p == 0 ? f->width : AV_CEIL_RSHIFT(f->width, d->log2_chroma_w);
        const int ph = p == 0 ? f->height : AV_CEIL_RSHIFT(f->height, d->log2_chroma_h);
        std::vector<uint16_t> samples(static_cast<size_t>(pw) * ph);
        // FFmpeg may pad its rows, so they are walked by linesize and stored without the padding,
        // which is what Planes::at expects.
        for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x)
                samples[static_cast<size_t>(y) * pw + x] =
                    wide ? reinterpret_cast<const uint16_t *>(f->data[p] + y * f->linesize[p])[x]
                         : f->data[p][y * f->linesize[p] + x];
        out.plane.push_back(std::move(samples));
        out.plane_w.push_back(pw);
        out.plane_h.push_back(ph);
    }
    av_frame_free(&f);
    return out;
}

// On failure the result is empty, and w and h keep the values the caller gave them.
std::vector<uint8_t> libraries_rgb(const std::string &path, int frame, int *w, int *h, int colorspace, int range) {
    std::vector<uint8_t> rgb;
    Input in;
    if (!in.open(path, true).empty()) return rgb;
    AVFrame *f = av_frame_alloc();
    if (!in.frame(frame, f)) {
        av_frame_free(&f);
        return rgb;
    }
    *w = f->width;
    *h = f->height;
    const int cs = colorspace >= 0 ? colorspace : f->colorspace;
    // An unspecified range counts as limited; full range needs the explicit tag or the argument.
    const int full = (range >= 0 ? range : f->color_range) == AVCOL_RANGE_JPEG ? 1 : 0;
    SwsContext *sws = sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width, f->height,
                                     AV_PIX_FMT_RGB24,
                                     SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP,
                                     nullptr, nullptr, nullptr);
    // BT.709 and BT.2020 are told apart; other values, the unspecified one included, get the
    // library's default, which is BT.601.
    const int *coeffs = sws_getCoefficients(cs == AVCOL_SPC_BT709 ? SWS_CS_ITU709
                                            : cs == AVCOL_SPC_BT2020_NCL ? SWS_CS_BT2020
                                                                         : SWS_CS_DEFAULT);
    // The source's range follows the file, the RGB side is full range. Brightness 0 and 1 << 16,
    // which is 1.0 in fixed point, leave the picture's levels as they are.
    sws_setColorspaceDetails(sws, coeffs, full, coeffs, 1, 0, 1 << 16, 1 << 16);
    rgb.resize(static_cast<size_t>(f->width) * f->height * 3);
    uint8_t *dst[4] = {rgb.data(), nullptr, nullptr, nullptr};
    int stride[4] = {f->width * 3, 0, 0, 0};
    sws_scale(sws, f->data, f->linesize, 0, f->height, dst, stride);
    sws_freeContext(sws);
    av_frame_free(&f);
    return rgb;
}

CommandRun run_command(const std::vector<std::string> &args, const std::string &scratch_dir) {
    CommandRun out;
    const char *cli = std::getenv("VELKARO_CLI");
    if (cli == nullptr) {
        // The exit code stays -1, so a test that expects 0 fails and shows this message.
        out.err = "VELKARO_CLI names the command under test";
        return out;
    }
    const std::string err_file = scratch_dir + "/stderr.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        // _exit leaves at once, without running the test program's exit handlers or flushing its
        // buffers, which the child inherited with fork. The file is the same for each run in a
        // directory, so a new run replaces the last one's text.
        if (std::freopen(err_file.c_str(), "w", stderr) == nullptr) _exit(126);
        if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
        // execv wants pointers to writable characters, which the const arguments can't give; the
        // copy has to live until the call.
        std::vector<std::string> copy = args;
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(cli));
        for (std::string &a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(cli, argv.data());
        // execv returns only when it failed. 127 is also what a shell reports for a command it
        // cannot find.
        _exit(127);
    }
    int status = 0;
    // Waiting comes before reading, so that the child has finished writing its messages.
    waitpid(pid, &status, 0);
    // A child killed by signal 11 gives 139, so a crash can't be taken for one of the command's
    // own small statuses.
    out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::ifstream e(err_file, std::ios::binary);
    out.err.assign(std::istreambuf_iterator<char>(e), std::istreambuf_iterator<char>());
    return out;
}

}  // namespace velkaro::testing
