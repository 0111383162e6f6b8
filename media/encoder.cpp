// The video encoder of an output: the container's first encoder this build
// has, or --vcodec; the pixel format it is asked for; its settings; and
// its opening, with what an encoder library prints itself kept from the
// terminal and its last error line (read in lines of up to 1 KiB) made the
// reason.  Our defaults where the encoders' own don't suit a render: VP9
// and AV1 at constant quality 32 (of their 0 to 63; within the range their
// guides give for video), a faster cpu-used (4 for VP9, 6 for AV1) and row
// threads, so that the encoder keeps pace; mpeg4 at quantiser 3 (of 2 to
// 31: near the source).  Whether a muxer takes a codec is asked by writing
// a header for a small 64 x 64, 25 fps stream where its list doesn't say.
#include "media/encoder.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "common/errors.h"
#include "media/audio_converter.h"
#include "media/cores.h"
#include "media/media.h"
#include "media/streams.h"

namespace velkaro {

using namespace media_detail;

namespace {

bool has_private_option(const AVCodec *codec, const char *key) {
    if (codec->priv_class == nullptr) return false;
    const AVClass *cls = codec->priv_class;
    return av_opt_find(&cls, key, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ) != nullptr;
}

bool is_vpx_like(const std::string &name) {
    return name == "libvpx-vp9" || name == "libvpx" || name == "libaom-av1";
}

// Whether the muxer takes a stream of this codec and pixel format: its own
// list says so, or, where it doesn't, its header can be written.
bool muxer_takes(const char *format, AVCodecID id, AVPixelFormat pix, bool ask_list_first) {
    const AVOutputFormat *of = av_guess_format(format, nullptr, nullptr);
    if (of == nullptr) return false;
    if (ask_list_first && avformat_query_codec(of, id, FF_COMPLIANCE_NORMAL) == 1) return true;
    AVFormatContext *fmt = nullptr;
    if (avformat_alloc_output_context2(&fmt, of, nullptr, nullptr) < 0 || fmt == nullptr) return false;
    bool ok = false;
    AVStream *st = avformat_new_stream(fmt, nullptr);
    if (st != nullptr && avio_open_dyn_buf(&fmt->pb) >= 0) {
        st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        st->codecpar->codec_id = id;
        st->codecpar->width = 64;
        st->codecpar->height = 64;
        st->codecpar->format = pix;
        st->time_base = AVRational{1, 25};
        ok = avformat_write_header(fmt, nullptr) >= 0;
        uint8_t *bytes = nullptr;
        avio_close_dyn_buf(fmt->pb, &bytes);
        av_free(bytes);
        fmt->pb = nullptr;
    }
    avformat_free_context(fmt);
    forget_library_error();  // a trial's complaints are not a failure's reason
    return ok;
}

std::string formats_of(const AVCodec *codec) {
    std::string list;
    for (const AVPixelFormat *p = codec->pix_fmts; p != nullptr && *p != AV_PIX_FMT_NONE; ++p) {
        const char *n = av_get_pix_fmt_name(*p);
        if (n == nullptr) continue;
        if (!list.empty()) list += ' ';
        list += n;
    }
    return list;
}

// What an encoder library prints to standard error itself while it is
// opened (x264 and x265 report a bad setting so before the libraries' log
// is theirs): kept from the terminal, and its last error line read back.
// Only the opening thread runs while outputs are opened.
class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        file_ = std::tmpfile();
        saved_ = file_ != nullptr ? dup(2) : -1;
        if (saved_ >= 0 && dup2(fileno(file_), 2) < 0) {
            close(saved_);
            saved_ = -1;
        }
    }
    ~StderrCapture() {
        restore();
        if (file_ != nullptr) std::fclose(file_);
    }
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    // The last line that says "error", without the library's own marks.
    std::string last_error_line() {
        restore();
        if (file_ == nullptr) return {};
        std::rewind(file_);
        std::string found;
        char line[1024];
        while (std::fgets(line, sizeof line, file_) != nullptr) {
            std::string l = line;
            while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
            const size_t mark = l.find(" [error]: ");
            if (mark != std::string::npos) found = l.substr(0, mark) + ": " + l.substr(mark + 10);
        }
        return found;
    }

private:
    void restore() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            dup2(saved_, 2);
            close(saved_);
            saved_ = -1;
        }
    }
    std::FILE *file_ = nullptr;
    int saved_ = -1;
};

bool asks_for_encoder_settings(const OutputOptions &s) {
    return !s.vcodec.empty() || !s.preset.empty() || !s.bitrate.empty() || !s.pix_fmt.empty() ||
           !s.encoder_options.empty() || s.crf >= 0;
}

}  // namespace

namespace media_detail {

const AVCodec *find_video_encoder(const Container &c) {
    const AVCodec *codec = nullptr;
    for (const char *e : c.encoders)
        if (e != nullptr && (codec = avcodec_find_encoder_by_name(e)) != nullptr) break;
    if (codec == nullptr)
        throw UserError(std::string("no encoder for ") + c.ext + " output is available (tried " + c.encoders[0] +
                        ")");
    return codec;
}

const AVCodec *choose_video_encoder(const Container &c, const OutputOptions &settings) {
    if (settings.vcodec.empty()) return find_video_encoder(c);
    const std::string &name = settings.vcodec;
    if (c.kind != Kind::Video)
        throw UsageError(std::string("--vcodec is for video outputs (.mp4 .mkv .mov .webm), not ") + c.ext);
    const AVCodec *codec = avcodec_find_encoder_by_name(name.c_str());
    if (codec == nullptr)
        throw UsageError("no video encoder named '" + name + "' in FFmpeg's libraries here (ffmpeg -encoders lists them)");
    if (codec->type != AVMEDIA_TYPE_VIDEO) throw UsageError(name + " is not a video encoder");
    if (codec->capabilities & AV_CODEC_CAP_EXPERIMENTAL)
        throw UsageError("the " + name + " encoder is experimental; velkaro does not use it");
    const AVPixelFormat pix = codec->pix_fmts != nullptr ? codec->pix_fmts[0] : AV_PIX_FMT_YUV420P;
    if (!muxer_takes(c.format, codec->id, pix, true))
        throw UsageError(std::string(c.ext + 1) + " files cannot hold " + avcodec_get_name(codec->id) +
                         " video (the " + name + " encoder's)");
    return codec;
}

AVPixelFormat requested_pixel_format(const AVCodec *codec, const OutputOptions &settings) {
    if (settings.pix_fmt.empty()) return AV_PIX_FMT_NONE;
    const AVPixelFormat f = av_get_pix_fmt(settings.pix_fmt.c_str());
    if (f == AV_PIX_FMT_NONE)
        throw UsageError("no pixel format named '" + settings.pix_fmt + "' (ffmpeg -pix_fmts lists them)");
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(f);
    if (d == nullptr || (d->flags & AV_PIX_FMT_FLAG_HWACCEL) != 0 || (d->flags & AV_PIX_FMT_FLAG_PAL) != 0 ||
        !sws_isSupportedOutput(f))
        throw UsageError("velkaro cannot make frames in the pixel format " + settings.pix_fmt);
    if (codec->pix_fmts != nullptr) {
        bool found = false;
        for (const AVPixelFormat *p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p) found |= *p == f;
        if (!found)
            throw UsageError("the " + std::string(codec->name) + " encoder does not take the pixel format " +
                             settings.pix_fmt + " (it takes " + formats_of(codec) + ")");
    }
    return f;
}

void set_encoder_options(AVCodecContext *enc, const OutputOptions &settings, AVDictionary **opts) {
    const std::string name = enc->codec->name;
    const bool by_rate = !settings.bitrate.empty();
    // 0: the encoder's own choice, by the machine's cores.
    enc->thread_count = settings.threads > 0 ? settings.threads : 0;
    std::string x265_params;
    if (name == "libx264" || name == "libopenh264") {
        if (settings.crf >= 0) av_dict_set_int(opts, "crf", settings.crf, 0);
    } else if (is_vpx_like(name)) {
        if (!by_rate) {
            av_dict_set_int(opts, "crf", settings.crf >= 0 ? settings.crf : 32, 0);
            av_dict_set(opts, "b", "0", 0);
        }
        av_dict_set(opts, "row-mt", "1", 0);
        av_dict_set(opts, "cpu-used", name == "libaom-av1" ? "6" : "4", 0);
        av_dict_set(opts, "deadline", "good", 0);
        // These take the count as it is: 0 would be one thread.
        enc->thread_count = settings.threads > 0 ? settings.threads : usable_cores();
    } else if (name == "mpeg4") {
        if (!by_rate) {
            enc->flags |= AV_CODEC_FLAG_QSCALE;
            enc->global_quality = FF_QP2LAMBDA * (settings.crf >= 2 && settings.crf <= 31 ? settings.crf : 3);
        }
    } else if (name == "gif") {
        // Whole pictures: the palette may change from one frame to the
        // next, and the encoder's partial pictures compare indices only.
        av_dict_set(opts, "gifflags", "0", 0);
    } else if (settings.crf >= 0 && has_private_option(enc->codec, "crf")) {
        av_dict_set_int(opts, "crf", settings.crf, 0);
    }
    if (name == "libx265") {
        // x265 keeps a pool of its own beside the frame threads.
        if (settings.threads > 0) x265_params = "pools=" + std::to_string(settings.threads);
        // It prints to the terminal itself otherwise.
        x265_params += std::string(x265_params.empty() ? "" : ":") + "log-level=error";
    }
    if (name == "libsvtav1") setenv("SVT_LOG", "0", 0);  // likewise
    if (!settings.preset.empty()) av_dict_set(opts, "preset", settings.preset.c_str(), 0);
    if (by_rate) av_dict_set(opts, "b", settings.bitrate.c_str(), 0);
    for (const auto &[key, value] : settings.encoder_options) {
        if (key == "x265-params" && !x265_params.empty()) {
            av_dict_set(opts, key.c_str(), (x265_params + ":" + value).c_str(), 0);
            x265_params.clear();
        } else {
            av_dict_set(opts, key.c_str(), value.c_str(), 0);
        }
    }
    if (!x265_params.empty()) av_dict_set(opts, "x265-params", x265_params.c_str(), 0);
}

void open_video_encoder(AVCodecContext *enc, const OutputOptions &settings, const std::string &output) {
    const std::string name = enc->codec->name;
    AVDictionary *opts = nullptr;
    set_encoder_options(enc, settings, &opts);
    forget_library_error();
    int r = 0;
    std::string reason;
    {
        StderrCapture printed;
        r = avcodec_open2(enc, enc->codec, &opts);
        if (r < 0) reason = printed.last_error_line();
    }
    // What the encoder logged while it was opened is its reason, whatever
    // the code it returned.
    if (r < 0 && reason.empty()) reason = take_library_error(true);
    if (r < 0 && reason.empty()) reason = av_message(r);
    forget_library_error();
    std::vector<std::string> unused;
    const AVDictionaryEntry *e = nullptr;
    while ((e = av_dict_get(opts, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr) unused.emplace_back(e->key);
    av_dict_free(&opts);
    if (r < 0) {
        const std::string message = "the " + name + " encoder cannot encode " + output + ": " + reason;
        if (asks_for_encoder_settings(settings)) throw UsageError(message);
        throw UserError(message);
    }
    for (const std::string &key : unused) {
        for (const auto &[k, v] : settings.encoder_options)
            if (k == key)
                throw UsageError("the " + name + " encoder has no option '" + key + "' (--encoder-opt " + k + "=" + v +
                                 ")");
    }
    // Defaults of our own that this encoder lacks are simply not used.
}

}  // namespace media_detail

namespace {

struct ParametersRef {
    AVCodecParameters *p = avcodec_parameters_alloc();
    ~ParametersRef() { avcodec_parameters_free(&p); }
};

// Opens `codec` on a throw-away context as a conversion of a 48 kHz stereo
// source would, with `want` on top: "" and the stream's parameters in
// `par`, or the encoder's reason.
std::string try_audio_encoder(const AVCodec *codec, const AVOutputFormat *of, const AudioRequest &want,
                              AVCodecParameters *par) {
    if (par == nullptr) throw std::bad_alloc();
    AVCodecContext *enc = avcodec_alloc_context3(codec);
    if (enc == nullptr) throw std::bad_alloc();
    const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    const AVSampleFormat format = codec->sample_fmts != nullptr ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
    set_up_audio_encoder(enc, of, 48000, stereo, format, want);
    forget_library_error();
    int r = 0;
    std::string reason;
    {
        StderrCapture printed;
        r = avcodec_open2(enc, codec, nullptr);
        if (r < 0) reason = printed.last_error_line();
    }
    if (r < 0 && reason.empty()) reason = take_library_error(true);
    if (r < 0 && reason.empty()) reason = av_message(r);
    forget_library_error();
    if (r >= 0 && avcodec_parameters_from_context(par, enc) < 0) {
        avcodec_free_context(&enc);
        throw std::bad_alloc();
    }
    avcodec_free_context(&enc);
    return reason;
}

std::string rates_of(const AVCodec *codec) {
    std::string list;
    for (const int *r = codec->supported_samplerates; r != nullptr && *r != 0; ++r)
        list += (list.empty() ? "" : " ") + std::to_string(*r);
    return list;
}

// The audio settings against the output, before anything is opened: each
// one given is for an output with audio; the encoder (--acodec, else the
// container's own) exists, encodes audio and opens with the rate, the
// channels and the bit rate asked, tried on a throw-away context; the
// container holds what it makes.  Throws UsageError.
void check_audio_settings(const Container &c, const std::string &output, const OutputOptions &s) {
    struct Given {
        const char *flag;
        bool given;
    };
    const Given flags[] = {{"--acodec", !s.acodec.empty()},
                           {"--abitrate", s.audio_bit_rate > 0},
                           {"--sample-rate", s.sample_rate > 0},
                           {"--channels", s.channels > 0}};
    const char *first = nullptr;
    for (const Given &g : flags)
        if (g.given && first == nullptr) first = g.flag;
    if (first == nullptr) return;
    const AVOutputFormat *of = c.format != nullptr ? av_guess_format(c.format, nullptr, nullptr) : nullptr;
    if (c.kind != Kind::Video || of == nullptr || of->audio_codec == AV_CODEC_ID_NONE)
        throw UsageError(std::string(first) + " is for outputs with audio (.mp4 .mkv .mov .webm .nut), not " + c.ext);
    if (s.acodec == "copy") return;
    const AVCodec *codec = nullptr;
    if (s.acodec.empty()) {
        codec = avcodec_find_encoder(of->audio_codec);
        if (codec == nullptr || (codec->capabilities & AV_CODEC_CAP_EXPERIMENTAL) != 0)
            throw UsageError(std::string("no encoder for the audio codec of ") + c.ext + " files (" +
                             avcodec_get_name(of->audio_codec) + ") here: name one with --acodec");
    } else {
        const std::string &name = s.acodec;
        codec = avcodec_find_encoder_by_name(name.c_str());
        if (codec == nullptr)
            throw UsageError("no audio encoder named '" + name + "' in FFmpeg's libraries here (ffmpeg -encoders "
                             "lists them; --acodec copy copies the audio)");
        if (codec->type != AVMEDIA_TYPE_AUDIO)
            throw UsageError(name + " is not an audio encoder" +
                             (codec->type == AVMEDIA_TYPE_VIDEO ? " (--vcodec chooses the video's)" : ""));
        if (codec->capabilities & AV_CODEC_CAP_EXPERIMENTAL)
            throw UsageError("the " + name + " encoder is experimental; velkaro does not use it");
    }
    const std::string n = codec->name;
    const auto cannot_hold = [&] {
        return UsageError(std::string(c.ext + 1) + " files cannot hold " + avcodec_get_name(codec->id) +
                          " audio (the " + n + " encoder's)");
    };
    const auto holds = [&](const AVCodecParameters *par) {
        const bool ok = muxer_takes_stream(of, par, AVRational{1, par->sample_rate > 0 ? par->sample_rate : 48000},
                                           nullptr);
        forget_library_error();  // a trial's complaints are not a failure's reason
        return ok;
    };
    AudioRequest want;
    want.sample_rate = s.sample_rate;
    want.channels = s.channels;
    want.bit_rate = s.audio_bit_rate;
    ParametersRef par;
    const std::string refused = try_audio_encoder(codec, of, want, par.p);
    if (!refused.empty()) {
        // A codec the container can't hold at all is the plainer reason.
        ParametersRef plain;
        if (try_audio_encoder(codec, of, AudioRequest{}, plain.p).empty() && !holds(plain.p)) throw cannot_hold();
        std::string message = "the " + n + " encoder cannot encode " + output + ": " + refused;
        const std::string rates = rates_of(codec);
        const bool rate_listed = (" " + rates + " ").find(" " + std::to_string(s.sample_rate) + " ") != std::string::npos;
        if (s.sample_rate > 0 && !rates.empty() && !rate_listed)
            message += " (it takes " + rates + " Hz)";
        throw UsageError(message);
    }
    if (!holds(par.p)) throw cannot_hold();
}

}  // namespace

void check_encoder_settings(const std::string &name, const OutputOptions &settings) {
    const Container *c = container_for(settings.format.empty() ? name : "." + settings.format);
    if (c == nullptr) return;  // refused by name elsewhere
    quiet_library_logs();
    check_audio_settings(*c, name, settings);
    if (c->kind != Kind::Video) {
        struct Given {
            const char *flag;
            bool given;
        };
        const Given flags[] = {{"--vcodec", !settings.vcodec.empty()},       {"--preset", !settings.preset.empty()},
                               {"--bitrate", !settings.bitrate.empty()},     {"--crf", settings.crf >= 0},
                               {"--encoder-opt", !settings.encoder_options.empty()},
                               {"--pix-fmt", !settings.pix_fmt.empty() && c->kind != Kind::Y4m}};
        for (const Given &g : flags)
            if (g.given)
                throw UsageError(std::string(g.flag) + " is for video outputs (.mp4 .mkv .mov .webm), not " + c->ext);
        if (!settings.pix_fmt.empty()) {
            const AVCodec *raw = find_video_encoder(*c);
            const AVPixelFormat f = requested_pixel_format(raw, settings);
            if (!muxer_takes(c->format, raw->id, f, false))
                throw UsageError(std::string(c->ext + 1) + " files cannot hold frames in the pixel format " +
                                 settings.pix_fmt);
        }
        return;
    }
    const AVCodec *codec = choose_video_encoder(*c, settings);
    requested_pixel_format(codec, settings);
    const std::string n = codec->name;
    if (settings.crf >= 0 && n != "mpeg4" && !has_private_option(codec, "crf"))
        throw UsageError("the " + n + " encoder has no quality setting for --crf (give --bitrate, or its own "
                         "options with --encoder-opt)");
    if (!settings.preset.empty() && !has_private_option(codec, "preset"))
        throw UsageError("the " + n + " encoder has no presets (--preset); its own options go with --encoder-opt");
}

}  // namespace velkaro
