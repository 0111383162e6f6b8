#include "media/colour.h"

namespace velkaro::media_detail {

AVPixelFormat encoder_pixel_format(const AVCodec *codec, Kind kind) {
    AVPixelFormat enc_fmt = AV_PIX_FMT_YUV420P;
    if (kind == Kind::Gif) return AV_PIX_FMT_PAL8;
    if (codec->pix_fmts != nullptr) {
        bool found = false;
        for (const AVPixelFormat *p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p) found |= *p == enc_fmt;
        if (!found) enc_fmt = codec->pix_fmts[0];
    }
    return enc_fmt;
}

void set_colour(AVCodecContext *enc, const SourceDescription &d) {
    enc->color_range = AVCOL_RANGE_MPEG;
    if (d.yuv) {
        // The pixels pass through unchanged: the source's description holds.
        enc->colorspace = d.colorspace;
        enc->color_primaries = d.primaries;
        enc->color_trc = d.transfer;
    } else {
        // The editor's own conversion from RGB.
        enc->colorspace = AVCOL_SPC_SMPTE170M;
        enc->color_primaries = AVCOL_PRI_SMPTE170M;
        enc->color_trc = AVCOL_TRC_SMPTE170M;
    }
}

}  // namespace velkaro::media_detail
