// An output's colour and depth: the pixel format chosen from the source's
// layout and depth (8, 10 or 12 bits: the editor's pixels carry about 12),
// the encoder's list and --pix-fmt; whether an encoder takes halved chroma
// at an odd size, asked by opening it at 64 x 64 (or 65: only the oddness
// counts, and a small open is quick) at 25 fps; the colour description put
// on the stream; and the warnings about what an output can't carry.
#include "media/messages.h"
#include "media/colour.h"

#include <cstdio>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/avconfig.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "common/errors.h"
#include "media/encoder.h"
#include "media/picture.h"

namespace velkaro::media_detail {

namespace {

// What the yuv4mpeg muxer takes without being asked for unofficial forms.
const AVPixelFormat kY4mFormats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV444P, AV_PIX_FMT_NONE};

std::vector<AVPixelFormat> taken_by(const AVCodec *codec, Kind kind) {
    std::vector<AVPixelFormat> out;
    const AVPixelFormat *list = kind == Kind::Y4m ? kY4mFormats : codec->pix_fmts;
    if (list == nullptr) return out;
    for (const AVPixelFormat *p = list; *p != AV_PIX_FMT_NONE; ++p) out.push_back(*p);
    return out;
}

bool contains(const std::vector<AVPixelFormat> &list, AVPixelFormat f) {
    for (AVPixelFormat p : list)
        if (p == f) return true;
    return false;
}

// The formats worth choosing between: colour (the background is a colour),
// no alpha, no JPEG names (the range is a tag), ones the libraries convert to.
std::vector<AVPixelFormat> choosable(const std::vector<AVPixelFormat> &all) {
    std::vector<AVPixelFormat> out;
    for (AVPixelFormat f : all) {
        const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(f);
        if (d == nullptr || (d->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_ALPHA | AV_PIX_FMT_FLAG_PAL |
                                         AV_PIX_FMT_FLAG_BAYER)) != 0)
            continue;
        if (d->nb_components < 3 || is_full_range_format(f) || !sws_isSupportedOutput(f)) continue;
        out.push_back(f);
    }
    if (out.empty()) {
        for (AVPixelFormat f : all)
            if (sws_isSupportedOutput(f)) out.push_back(f);
    }
    return out;
}

AVPixelFormat nearest(const std::vector<AVPixelFormat> &list, AVPixelFormat wanted) {
    if (list.empty() || contains(list, wanted)) return wanted;
    std::vector<AVPixelFormat> terminated = list;
    terminated.push_back(AV_PIX_FMT_NONE);
    return avcodec_find_best_pix_fmt_of_list(terminated.data(), wanted, 0, nullptr);
}

AVPixelFormat yuv_format(int log2_w, int log2_h, int depth) {
    const char *layout = "yuv444p";
    if (log2_w == 1 && log2_h == 1) layout = "yuv420p";
    if (log2_w == 1 && log2_h == 0) layout = "yuv422p";
    if (log2_w == 0 && log2_h == 1) layout = "yuv440p";
    std::string name = layout;
    if (depth > 8) name += std::to_string(depth) + (AV_HAVE_BIGENDIAN ? "be" : "le");
    const AVPixelFormat f = av_get_pix_fmt(name.c_str());
    return f != AV_PIX_FMT_NONE ? f : AV_PIX_FMT_YUV444P;
}

bool halves_odd_side(AVPixelFormat f, int w, int h) {
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(f);
    return d != nullptr && ((d->log2_chroma_w > 0 && w % 2 != 0) || (d->log2_chroma_h > 0 && h % 2 != 0));
}

// Whether the encoder opens with the format at a size of the same oddness
// (a small one: the refusal of odd sizes does not depend on the size).
// x264 and x265 are known to refuse, and x264 leaks a little on each
// refused open: they are not asked.
bool opens_with(const AVCodec *codec, AVPixelFormat f, int w, int h) {
    const std::string name = codec->name;
    if (name == "libx264" || name == "libx265") return false;
    AVCodecContext *c = avcodec_alloc_context3(codec);
    if (c == nullptr) throw std::bad_alloc();
    c->width = 64 + w % 2;
    c->height = 64 + h % 2;
    c->pix_fmt = f;
    c->time_base = AVRational{1, 25};
    c->framerate = AVRational{25, 1};
    c->thread_count = 1;
    const bool ok = avcodec_open2(c, codec, nullptr) >= 0;
    avcodec_free_context(&c);
    return ok;
}

}  // namespace

AVPixelFormat wanted_pixel_format(const SourceDescription &d) {
    const AVPixFmtDescriptor *desc = d.yuv ? av_pix_fmt_desc_get(d.pix_fmt) : nullptr;
    // RGB, palettes and sources of no known form: 4:2:0, as they always were.
    if (desc == nullptr) return AV_PIX_FMT_YUV420P;
    const int bits = desc->comp[0].depth;
    const int depth = bits <= 8 ? 8 : bits <= 10 ? 10 : 12;  // the editor's pixels carry about 12
    int lw = desc->log2_chroma_w, lh = desc->log2_chroma_h;
    if (desc->nb_components < 3) lw = lh = 1;  // grey: the background still has colour
    // 4:1:1 and 4:1:0 (8 bits only) keep their layout where the encoder
    // takes it (the nearest it takes is chosen after).
    if (lw == 2 && lh == 0) return AV_PIX_FMT_YUV411P;
    if (lw == 2 && lh == 2) return AV_PIX_FMT_YUV410P;
    if (lw > 1) lw = 1;
    if (lh > 1) lh = 1;
    return yuv_format(lw, lh, depth);
}

PixelChoice encoder_pixel_format(const AVCodec *codec, Kind kind, const SourceDescription &d,
                                 const OutputOptions &settings, int w, int h) {
    PixelChoice choice;
    if (kind == Kind::Gif) {
        // The palette is the output's own.
        if (!settings.pix_fmt.empty() && av_get_pix_fmt(settings.pix_fmt.c_str()) != AV_PIX_FMT_PAL8)
            throw UsageError("--pix-fmt " + settings.pix_fmt + ": gif output is written with its own palette (pal8)");
        choice.format = AV_PIX_FMT_PAL8;
        return choice;
    }
    // Asked for: as the encoder's settings check it.
    choice.format = requested_pixel_format(codec, settings);
    if (choice.format != AV_PIX_FMT_NONE) return choice;
    const std::vector<AVPixelFormat> all = taken_by(codec, kind);
    const std::vector<AVPixelFormat> list = choosable(all);
    choice.format = nearest(list, wanted_pixel_format(d));
    if (kind == Kind::Video && halves_odd_side(choice.format, w, h) && !opens_with(codec, choice.format, w, h)) {
        const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(choice.format);
        const AVPixelFormat full = nearest(list, yuv_format(0, 0, desc->comp[0].depth));
        if (!halves_odd_side(full, w, h)) {
            choice.format = full;
            choice.odd_size_444 = true;
        }
    }
    return choice;
}

void set_colour(AVCodecContext *enc, Kind kind, const SourceDescription &d) {
    const AVPixFmtDescriptor *out = av_pix_fmt_desc_get(enc->pix_fmt);
    if (d.sar.num > 0 && d.sar.den > 0)
        enc->sample_aspect_ratio = d.sar;
    else
        enc->sample_aspect_ratio = AVRational{1, 1};
    // The filter moves the quadrants by any number of rows: no field of
    // the source survives it.
    enc->field_order = AV_FIELD_PROGRESSIVE;
    if (d.yuv) {
        // The pixels pass through in the source's own matrix: its
        // description holds, and so does its range.
        enc->colorspace = d.colorspace;
        enc->color_primaries = d.primaries;
        enc->color_trc = d.transfer;
        // A source that does not say is read as limited range and written
        // as it came, saying nothing, whatever the container.
        enc->color_range = is_full_range_format(d.pix_fmt) ? AVCOL_RANGE_JPEG : d.range;
        // So is where its halved chroma sits, which the conversions keep.
        enc->chroma_sample_location =
            d.video != nullptr ? d.video->codecpar->chroma_location : AVCHROMA_LOC_UNSPECIFIED;
        // A y4m header always names one (centred when nothing is said):
        // the one the conversions take for a source that does not say.
        if (kind == Kind::Y4m && enc->chroma_sample_location == AVCHROMA_LOC_UNSPECIFIED)
            enc->chroma_sample_location = AVCHROMA_LOC_LEFT;
    } else {
        // The editor's own conversion from RGB; the source's primaries and
        // transfer where it names them.
        enc->colorspace = AVCOL_SPC_SMPTE170M;
        enc->color_primaries = d.primaries != AVCOL_PRI_UNSPECIFIED ? d.primaries : AVCOL_PRI_SMPTE170M;
        enc->color_trc = d.transfer != AVCOL_TRC_UNSPECIFIED ? d.transfer : AVCOL_TRC_SMPTE170M;
        enc->color_range = AVCOL_RANGE_MPEG;
        // Halved chroma is the average of its pixels, centred among them.
        if (out != nullptr && (out->log2_chroma_w > 0 || out->log2_chroma_h > 0))
            enc->chroma_sample_location = AVCHROMA_LOC_CENTER;
    }
    if (out != nullptr && (out->flags & AV_PIX_FMT_FLAG_RGB) != 0) {
        enc->colorspace = AVCOL_SPC_RGB;
        enc->color_range = AVCOL_RANGE_JPEG;
    }
    if (is_full_range_format(enc->pix_fmt)) enc->color_range = AVCOL_RANGE_JPEG;
}

void warn_about_picture(const SourceDescription &d, const PixelChoice &choice, const std::string &input_name) {
    const std::string from = input_name.empty() ? std::string("the input") : input_name;
    if (d.field_order != AV_FIELD_UNKNOWN && d.field_order != AV_FIELD_PROGRESSIVE)
        say(MediaSays::Warning,
                     "%s is interlaced; the filter moves the quadrants by any number of rows, so "
                     "its fields do not survive: the output is flagged progressive (deinterlace first for a clean "
                     "picture, e.g. ffmpeg -vf bwdif)",
                     from.c_str());
    if (d.unapplied_rotation != 0)
        say(MediaSays::Warning,
                     "%s is to be shown turned by %.1f degrees, which is no quarter turn: its "
                     "frames are used as they are stored",
                     from.c_str(), d.unapplied_rotation);
    if (choice.odd_size_444)
        say(MediaSays::Warning,
                     "the encoder takes no odd frame size with halved chroma, so the output is "
                     "%s (4:4:4), which many players do not play",
                     av_get_pix_fmt_name(choice.format));
}

}  // namespace velkaro::media_detail
