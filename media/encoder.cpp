#include "media/encoder.h"

#include <algorithm>
#include <string>
#include <thread>

extern "C" {
#include <libavutil/opt.h>
}

#include "io/errors.h"

namespace velkaro::media_detail {

const AVCodec *find_video_encoder(const Container &c) {
    const AVCodec *codec = nullptr;
    for (const char *e : c.encoders)
        if (e != nullptr && (codec = avcodec_find_encoder_by_name(e)) != nullptr) break;
    if (codec == nullptr)
        throw UserError(std::string("no encoder for ") + c.ext + " output is available (tried " + c.encoders[0] +
                        ")");
    return codec;
}

void set_encoder_options(AVCodecContext *enc, const EncodeSettings &settings, AVDictionary **opts) {
    const std::string name = enc->codec->name;
    if (name == "libx264" || name == "libopenh264") {
        if (settings.crf >= 0) av_dict_set_int(opts, "crf", settings.crf, 0);
    } else if (name == "libvpx-vp9" || name == "libvpx" || name == "libaom-av1") {
        av_dict_set_int(opts, "crf", settings.crf >= 0 ? settings.crf : 32, 0);
        av_dict_set(opts, "b", "0", 0);
        av_dict_set(opts, "row-mt", "1", 0);
        av_dict_set(opts, "cpu-used", name == "libaom-av1" ? "6" : "4", 0);
        av_dict_set(opts, "deadline", "good", 0);
        enc->thread_count = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    } else if (name == "mpeg4") {
        enc->flags |= AV_CODEC_FLAG_QSCALE;
        enc->global_quality = FF_QP2LAMBDA * (settings.crf >= 2 && settings.crf <= 31 ? settings.crf : 3);
    } else if (name == "gif") {
        // Whole pictures: the palette may change from one frame to the
        // next, and the encoder's partial pictures compare indices only.
        av_dict_set(opts, "gifflags", "0", 0);
    }
}

}  // namespace velkaro::media_detail
