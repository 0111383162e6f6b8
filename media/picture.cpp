// Decoded pictures into editor pixels and back: planar YUV of 8 to 16
// bits (4:2:0, 4:2:2, 4:4:4, grey) read and written directly, anything
// else through swscale (bicubic, accurate rounding, same range at both
// ends); the display rotation of a stream (its 16.16 matrix, or the rotate
// tag) applied where it is a quarter turn, to within 0.01; and --fit's
// scaling, the side that meets its limit first setting the scale, rounded
// to the nearest pixel.
#include "control/colour.h"
#include "media/picture.h"

#include "media/fit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "pixels/convert.h"
#include "common/errors.h"
#include "media/av_common.h"
#include "media/media.h"

extern "C" {
#include <libavutil/avconfig.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace velkaro::media_detail {

namespace {

// The host's byte order. Samples wider than a byte are read and written directly only in this
// order, and planar_form() asks for formats in it.
constexpr bool kBigEndian = AV_HAVE_BIGENDIAN != 0;

const AVPixFmtDescriptor *descriptor(AVPixelFormat f, const std::string &path) {
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(f);
    if (d == nullptr) throw UserError(path + ": unknown pixel format");
    return d;
}

// Palette and Bayer formats count as RGB even where they lack the RGB flag, so they go through
// RGB24 and not through a planar YUV form.
bool is_rgb(const AVPixFmtDescriptor *d) {
    return (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BAYER)) != 0;
}

// The same samples under the name of the limited-range format.
AVPixelFormat without_jpeg(AVPixelFormat f) {
    // The J formats hold the same bytes as their plain twins and differ only in the range they
    // imply. Passing the plain name to swscale keeps it from rescaling the samples; the range is
    // carried separately in YuvLayout::full_range.
    switch (f) {
    case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: return AV_PIX_FMT_YUV411P;
    default: return f;
    }
}

AVPixelFormat named(const std::string &name) {
    return av_get_pix_fmt(name.c_str());
}

// The planar format nearest to a YUV format that is not read directly: the
// same chroma layout and depth where such a format exists.
AVPixelFormat planar_form(const AVPixFmtDescriptor *d) {
    // The depth of the first component stands for the whole format. For example NV12 (8 bits, both
    // chroma shifts 1) gives yuv420p, and little-endian P010 gives yuv420p10le on a little-endian
    // host.
    const int depth = d->comp[0].depth;
    const char *order = kBigEndian ? "be" : "le";
    auto with_depth = [&](const std::string &base, int bits) {
        return bits <= 8 ? named(base) : named(base + std::to_string(bits) + order);
    };
    // Fewer than three components means grey, with or without alpha; any alpha is dropped here.
    if (d->nb_components < 3) {
        for (int bits : {depth, 16}) {
            const AVPixelFormat f = bits <= 8 ? AV_PIX_FMT_GRAY8 : named("gray" + std::to_string(bits) + order);
            if (f != AV_PIX_FMT_NONE) return f;
        }
        return AV_PIX_FMT_GRAY16;
    }
    // Layouts not matched below, such as 4:1:1 with its chroma shift of 2, stay at 4:4:4, so their
    // chroma is scaled up and none of it is thrown away.
    std::string layout = "yuv444p";
    if (d->log2_chroma_w == 1 && d->log2_chroma_h == 1) layout = "yuv420p";
    if (d->log2_chroma_w == 1 && d->log2_chroma_h == 0) layout = "yuv422p";
    if (d->log2_chroma_w == 0 && d->log2_chroma_h == 1) layout = "yuv440p";
    // The format's own layout is tried at its own depth and then at 16 bits before falling back to
    // 4:4:4, so neither chroma resolution nor depth is lost just because one combination has no
    // name in the library.
    for (const std::string &l : {layout, std::string("yuv444p")})
        for (int bits : {depth, 16}) {
            const AVPixelFormat f = with_depth(l, bits);
            if (f != AV_PIX_FMT_NONE) return f;
        }
    return AV_PIX_FMT_YUV444P16;
}

// 4:1:1 and 4:1:0 (8 bits: the only depth they come in), whose chroma is a
// quarter of the width (and 4:1:0's a quarter of the height), go through
// the halved layout of the same height: each chroma sample twice across
// (and twice down) on the way in, each pair (or 2 x 2) averaged on the way
// out, so that a sample the filter leaves in place comes back as it was.
bool quartered(AVPixelFormat f) {
    return f == AV_PIX_FMT_YUV411P || f == AV_PIX_FMT_YUV410P;
}

AVPixelFormat halved_form(AVPixelFormat f) {
    return f == AV_PIX_FMT_YUV410P ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV422P;
}

void copy_luma(const AVFrame *from, AVFrame *to, int w, int h) {
    for (int y = 0; y < h; ++y)
        std::memcpy(to->data[0] + static_cast<ptrdiff_t>(y) * to->linesize[0],
                    from->data[0] + static_cast<ptrdiff_t>(y) * from->linesize[0], static_cast<size_t>(w));
}

// `quarter` (4:1:x) into `half` (4:2:x), both w x h; `rows`: 4:1:0.
void widen_chroma(const AVFrame *quarter, AVFrame *half, int w, int h, bool rows) {
    copy_luma(quarter, half, w, h);
    const int cw = (w + 1) / 2, ch = rows ? (h + 1) / 2 : h;
    for (int p = 1; p < 3; ++p)
        for (int y = 0; y < ch; ++y) {
            const uint8_t *in = quarter->data[p] + static_cast<ptrdiff_t>(rows ? y / 2 : y) * quarter->linesize[p];
            uint8_t *out = half->data[p] + static_cast<ptrdiff_t>(y) * half->linesize[p];
            for (int x = 0; x < cw; ++x) out[x] = in[x / 2];
        }
}

// `half` (4:2:x) into `quarter` (4:1:x): the average of each pair (2 x 2
// for 4:1:0) of chroma samples, rounded half up; one at the edge, alone.
void narrow_chroma(const AVFrame *half, AVFrame *quarter, int w, int h, bool rows) {
    copy_luma(half, quarter, w, h);
    const int hw = (w + 1) / 2, hh = rows ? (h + 1) / 2 : h;
    const int qw = (w + 3) / 4, qh = rows ? (h + 3) / 4 : h;
    for (int p = 1; p < 3; ++p)
        for (int y = 0; y < qh; ++y) {
            const int y0 = rows ? 2 * y : y, y1 = rows && 2 * y + 1 < hh ? 2 * y + 1 : y0;
            const uint8_t *a = half->data[p] + static_cast<ptrdiff_t>(y0) * half->linesize[p];
            const uint8_t *b = half->data[p] + static_cast<ptrdiff_t>(y1) * half->linesize[p];
            uint8_t *out = quarter->data[p] + static_cast<ptrdiff_t>(y) * quarter->linesize[p];
            for (int x = 0; x < qw; ++x) {
                const int x0 = 2 * x, x1 = 2 * x + 1 < hw ? 2 * x + 1 : x0;
                out[x] = static_cast<uint8_t>((a[x0] + a[x1] + b[x0] + b[x1] + 2) >> 2);
            }
        }
}

void planes_of(const AVFrame *f, const uint8_t *planes[3], int strides[3]) {
    for (int i = 0; i < 3; ++i) {
        planes[i] = f->data[i];
        strides[i] = f->linesize[i];
    }
}

SwsContext *scaler(int w, int h, AVPixelFormat from, int out_w, int out_h, AVPixelFormat to) {
    // Both ends at the same range: the samples keep their scale (no range
    // change in the libraries, whose own is inexact).
    return sws_getContext(w, h, from, out_w, out_h, to, SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
}

// The same on the libraries' own threads, for sws_scale_frame.
SwsContext *threaded_scaler(int w, int h, AVPixelFormat from, int out_w, int out_h, AVPixelFormat to) {
    // Built option by option because sws_getContext() has no parameter for threads; 0 lets the
    // library choose their number. The options must be set before sws_init_context(), which fixes
    // the set-up. Returns null on failure, and the caller frees the result.
    SwsContext *c = sws_alloc_context();
    if (c == nullptr) return nullptr;
    av_opt_set_int(c, "srcw", w, 0);
    av_opt_set_int(c, "srch", h, 0);
    av_opt_set_int(c, "src_format", from, 0);
    av_opt_set_int(c, "dstw", out_w, 0);
    av_opt_set_int(c, "dsth", out_h, 0);
    av_opt_set_int(c, "dst_format", to, 0);
    av_opt_set_int(c, "sws_flags", SWS_BICUBIC | SWS_ACCURATE_RND, 0);
    av_opt_set_int(c, "threads", 0, 0);
    if (sws_init_context(c, nullptr, nullptr) < 0) {
        sws_freeContext(c);
        return nullptr;
    }
    return c;
}

}  // namespace

// Format and size must be set before av_frame_get_buffer(), which works out the planes from them.
// The caller owns the frame and frees it with av_frame_free(). A refusal by the library is
// reported as bad_alloc too, whatever its cause.
AVFrame *new_frame(AVPixelFormat fmt, int w, int h) {
    AVFrame *f = av_frame_alloc();
    if (f == nullptr) throw std::bad_alloc();
    f->format = fmt;
    f->width = w;
    f->height = h;
    if (av_frame_get_buffer(f, 0) < 0) {
        av_frame_free(&f);
        throw std::bad_alloc();
    }
    return f;
}

void fill_rgb24(const Frame &frame, AVFrame *out, YcMatrix m) {
    for_row_bands(frame.h, [&](int begin, int end) {
        for (int y = begin; y < end; ++y)
            yc_row_to_rgb24(&frame.at(0, y), out->data[0] + static_cast<ptrdiff_t>(y) * out->linesize[0], frame.w,
                            m);
    });
}

namespace {

// FFmpeg's tags in control/'s words: the one decision of a frame's colour
// is control/'s, for every host.
ColourTags::Matrix matrix_tag(AVColorSpace colorspace) {
    switch (colorspace) {
    case AVCOL_SPC_UNSPECIFIED: return ColourTags::Matrix::Unknown;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: return ColourTags::Matrix::Bt601;
    case AVCOL_SPC_BT709: return ColourTags::Matrix::Bt709;
    // Constant luminance has no matrix of its own: its weights are these.
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return ColourTags::Matrix::Bt2020;
    default: return ColourTags::Matrix::Other;
    }
}

}  // namespace

YcMatrix frame_matrix(AVColorSpace colorspace, bool yuv) {
    ColourTags tags;
    tags.rgb = !yuv;
    tags.matrix = matrix_tag(colorspace);
    return decide_colour(tags).matrix;
}

bool is_full_range_format(AVPixelFormat f) {
    return without_jpeg(f) != f;
}

// Says whether the editor's own converters can read the format without swscale. `layout` is
// written only on success, and its siting is left alone, so set_siting() has to follow before the
// layout is used.
bool direct_layout(AVPixelFormat f, bool full_range, YuvLayout *layout) {
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(f);
    if (d == nullptr || is_rgb(d)) return false;
    if ((d->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_FLOAT)) != 0) return false;
    const int n = d->nb_components;
    // Two components would be grey with alpha. Four is YUV with alpha, which is accepted because
    // only the first three planes are looked at.
    if (!(n == 1 || n == 3 || n == 4)) return false;
    // Single-component formats are exempt because grey formats don't carry the planar flag.
    if (n > 1 && (d->flags & AV_PIX_FMT_FLAG_PLANAR) == 0) return false;
    const int depth = d->comp[0].depth;
    if (depth < 8 || depth > 16) return false;
    if (depth > 8 && ((d->flags & AV_PIX_FMT_FLAG_BE) != 0) != kBigEndian) return false;
    const int step = depth > 8 ? 2 : 1;
    // Each component must fill a plane of its own, tightly packed and with its value in the low
    // bits. NV12 fails because its cb and cr share plane 1, P010 also because its samples are
    // shifted up by 6 bits.
    for (int i = 0; i < (n == 1 ? 1 : 3); ++i) {
        const AVComponentDescriptor &c = d->comp[i];
        if (c.plane != i || c.step != step || c.offset != 0 || c.shift != 0 || c.depth != depth) return false;
    }
    // The layout can only say "half" or "full" for each direction, so chroma at a quarter of the
    // width is refused here and goes through planar_form().
    if (d->log2_chroma_w > 1 || d->log2_chroma_h > 1) return false;
    layout->depth = depth;
    layout->grey = n == 1;
    layout->half_w = d->log2_chroma_w == 1;
    layout->half_h = d->log2_chroma_h == 1;
    layout->full_range = full_range || is_full_range_format(f);
    return true;
}

void set_siting(AVChromaLocation location, YuvLayout *layout) {
    ColourTags tags;
    switch (location) {
    case AVCHROMA_LOC_CENTER:
    case AVCHROMA_LOC_BOTTOM: tags.siting = ColourTags::Siting::Centre; break;
    case AVCHROMA_LOC_TOPLEFT: tags.siting = ColourTags::Siting::TopLeft; break;
    case AVCHROMA_LOC_TOP: tags.siting = ColourTags::Siting::Top; break;
    case AVCHROMA_LOC_LEFT: tags.siting = ColourTags::Siting::Left; break;
    default: break;  // bottom left, not said: control/'s rule
    }
    const FrameColour c = decide_colour(tags);
    layout->cosited_x = c.cosited_x;
    layout->cosited_y = c.cosited_y;
}

// --- the display rotation -----------------------------------------------------

Orientation orientation_of(const AVStream *st, double *unapplied) {
    *unapplied = 0;
    // One step right in the coded picture moves by (a, b) on display, one step down by (c, d).
    // Both sources below are brought to this form, so the quarter-turn test is shared.
    double a = 1, b = 0, c = 0, d = 1;
    size_t size = 0;
    const uint8_t *side = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
    const AVDictionaryEntry *tag = av_dict_get(st->metadata, "rotate", nullptr, 0);
    double clockwise = 0;
    // The matrix wins over the tag; the tag is read only when there is no matrix of full size.
    if (side != nullptr && size >= 9 * sizeof(int32_t)) {
        const auto *m = reinterpret_cast<const int32_t *>(side);
        // 16.16 fixed point; a coded pixel (x, y) shows at
        // (a x + c y, b x + d y) before the translation.
        a = m[0] / 65536.0;
        b = m[1] / 65536.0;
        c = m[3] / 65536.0;
        d = m[4] / 65536.0;
        // Dividing out each display axis's scale leaves pure directions, so a quarter turn that
        // also scales by 2 still gives values of 1 and -1. An axis of length zero has no
        // direction, and the picture is left as coded.
        const double sx = std::hypot(a, c), sy = std::hypot(b, d);
        if (sx <= 0 || sy <= 0) return Orientation{};
        a /= sx;
        c /= sx;
        b /= sy;
        d /= sy;
        // The library reports the angle counterclockwise, while `clockwise` and the tag count the
        // other way.
        clockwise = -av_display_rotation_get(m);
    } else if (tag != nullptr) {
        char *end = nullptr;
        // A tag that doesn't start with a number is ignored. "90" gives a = 0, b = 1, c = -1, d =
        // 0 up to rounding error, the same as the matrix of a clockwise quarter turn.
        clockwise = std::strtod(tag->value, &end);
        if (end == tag->value) return Orientation{};
        const double r = clockwise * 3.14159265358979323846 / 180.0;
        a = std::cos(r);
        b = std::sin(r);
        c = -std::sin(r);
        d = std::cos(r);
    } else {
        return Orientation{};
    }
    // Rounds to the nearest whole number and says whether it was within 0.01. An angle of 90.5
    // degrees passes, its cosine being about -0.009; 91 degrees fails at about -0.017.
    auto unit = [](double v, int *out) {
        const int r = static_cast<int>(std::lround(v));
        *out = r;
        return std::fabs(v - r) < 0.01;
    };
    Orientation o;
    // Besides being whole, the entries must map each coded axis to exactly one display axis;
    // otherwise two coded pixels could land on one place in turn_upright(). Mirrored pictures pass
    // as well as turned ones. The fourth sum, for yx and yy, follows from the other three.
    const bool quarter = unit(a, &o.xx) && unit(b, &o.xy) && unit(c, &o.yx) && unit(d, &o.yy) &&
                         std::abs(o.xx) + std::abs(o.yx) == 1 && std::abs(o.xy) + std::abs(o.yy) == 1 &&
                         std::abs(o.xx) + std::abs(o.xy) == 1;
    // The half-filled `o` is discarded and the angle handed back, so the caller can tell that a
    // rotation was left out. An angle that isn't finite is given as 0.
    if (!quarter) {
        *unapplied = std::isfinite(clockwise) ? clockwise : 0;
        return Orientation{};
    }
    return o;
}

// `upright` must already have the turned size, since its pitch sets the steps. The mapping is one
// to one, so bands of coded rows write separate pixels and can run at the same time.
void turn_upright(const Frame &coded, const Orientation &o, Frame &upright) {
    const int w = coded.w, h = coded.h;
    // Where coded pixel (0, 0) lands, and the steps for x and y.
    const int x0 = (o.xx < 0 ? w - 1 : 0) + (o.yx < 0 ? h - 1 : 0);
    const int y0 = (o.xy < 0 ? w - 1 : 0) + (o.yy < 0 ? h - 1 : 0);
    const ptrdiff_t pitch = upright.pitch;
    // Offsets into `upright` for one coded pixel right and one down. For a clockwise quarter turn
    // of a 4x2 picture (xy = 1, yx = -1), coded (0, 0) lands at (1, 0), the top right; each step
    // in x goes down a row and each step in y one pixel left.
    const ptrdiff_t step_x = o.xx + o.xy * pitch, step_y = o.yx + o.yy * pitch;
    PIXEL_YC *base = upright.pixels.data() + y0 * pitch + x0;
    for_row_bands(h, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            const PIXEL_YC *in = &coded.at(0, y);
            PIXEL_YC *out = base + y * step_y;
            for (int x = 0; x < w; ++x) out[x * step_x] = in[x];
        }
    });
}

// Only ever shrinks. 1920x1080 into 1280x1280 is limited by its width: the height is (1080 * 1280
// * 2 + 1920) / 3840 = 720. The doubled numerator plus the divisor's half makes the integer
// division round to nearest, and 64 bits keep the products from overflowing.
void fit_size(int w, int h, int max_w, int max_h, int *fit_w, int *fit_h) {
    if (w <= max_w && h <= max_h) {
        *fit_w = w;
        *fit_h = h;
        return;
    }
    // The side that meets its limit first sets the scale.
    if (static_cast<int64_t>(w) * max_h >= static_cast<int64_t>(h) * max_w) {
        *fit_w = max_w;
        *fit_h = static_cast<int>((static_cast<int64_t>(h) * max_w * 2 + w) / (2 * static_cast<int64_t>(w)));
    } else {
        *fit_h = max_h;
        *fit_w = static_cast<int>((static_cast<int64_t>(w) * max_h * 2 + h) / (2 * static_cast<int64_t>(h)));
    }
    // A very long, thin picture can round to nothing: 10000x1 into 100x100 gives a height of 0,
    // raised here to 1.
    if (*fit_w < 1) *fit_w = 1;
    if (*fit_h < 1) *fit_h = 1;
}

// --- into editor pixels -----------------------------------------------------

void ToEditorPixels::convert(AVFrame *decoded, int w, int h, const std::string &path, Frame &out) {
    // `w` and `h` are the upright size. `out` is reallocated only when its size differs, so a
    // caller that passes the same frame again saves the allocation.
    if (out.w != w || out.h != h) out = Frame(w, h);
    if (orientation_.identity()) {
        to_coded(decoded, w, h, path, out);
        // The decoder's buffers are let go as soon as the pixels are copied out; the AVFrame
        // itself stays the caller's, empty and ready for the next picture.
        av_frame_unref(decoded);
        return;
    }
    // A quarter turn swaps the sides, so the picture is converted at its coded shape into
    // `coded_`, a scratch frame kept between calls, and turned afterwards.
    const int cw = orientation_.transposed() ? h : w, ch = orientation_.transposed() ? w : h;
    if (coded_.w != cw || coded_.h != ch) coded_ = Frame(cw, ch);
    to_coded(decoded, cw, ch, path, coded_);
    av_frame_unref(decoded);
    turn_upright(coded_, orientation_, out);
}

void ToEditorPixels::to_coded(AVFrame *decoded, int w, int h, const std::string &path, Frame &out) {
    const auto fmt = static_cast<AVPixelFormat>(decoded->format);
    const AVPixFmtDescriptor *desc = descriptor(fmt, path);
    const bool full = is_full_range_format(fmt) || decoded->color_range == AVCOL_RANGE_JPEG;
    const bool rgb = is_rgb(desc);
    const bool same_size = decoded->width == w && decoded->height == h;

    // The samples as they are; the JPEG formats under their plain names, so
    // the libraries keep their scale.
    const AVPixelFormat plain = without_jpeg(fmt);
    YuvLayout layout;
    const bool direct = !rgb && direct_layout(plain, full, &layout);
    const AVFrame *src = decoded;
    if (!rgb && quartered(plain) && same_size) {
        const AVPixelFormat half = halved_form(plain);
        if (conv_ == nullptr || conv_->format != half || conv_->width != w || conv_->height != h) {
            av_frame_free(&conv_);
            conv_ = new_frame(half, w, h);
        }
        if (av_frame_make_writable(conv_) < 0) throw std::bad_alloc();
        widen_chroma(decoded, conv_, w, h, plain == AV_PIX_FMT_YUV410P);
        if (!direct_layout(half, full, &layout)) throw UserError(path + ": cannot convert its pixel format " + desc->name);
        src = conv_;
    } else if (rgb || !direct || !same_size) {
        AVPixelFormat to = AV_PIX_FMT_RGB24;
        if (!rgb) to = direct ? plain : planar_form(desc);
        if (!rgb && !direct && !direct_layout(to, full, &layout))
            throw UserError(path + ": cannot convert its pixel format " + desc->name);
        if (conv_ == nullptr || conv_->format != to || conv_->width != w || conv_->height != h) {
            av_frame_free(&conv_);
            conv_ = new_frame(to, w, h);
        }
        if (sws_ == nullptr || sws_from_ != plain || sws_to_ != to || sws_w_ != decoded->width ||
            sws_h_ != decoded->height || sws_out_w_ != w || sws_out_h_ != h) {
            sws_freeContext(sws_);
            sws_ = scaler(decoded->width, decoded->height, plain, w, h, to);
            if (sws_ == nullptr) throw UserError(path + ": cannot convert its pixel format " + desc->name);
            sws_from_ = plain;
            sws_to_ = to;
            sws_w_ = decoded->width;
            sws_h_ = decoded->height;
            sws_out_w_ = w;
            sws_out_h_ = h;
        }
        sws_scale(sws_, decoded->data, decoded->linesize, 0, decoded->height, conv_->data, conv_->linesize);
        src = conv_;
    }
    if (rgb) {
        // RGB and palettes: the editor's own conversion.
        for_row_bands(h, [&](int begin, int end) {
            for (int y = begin; y < end; ++y)
                rgb24_row_to_yc(src->data[0] + static_cast<ptrdiff_t>(y) * src->linesize[0], &out.at(0, y), w);
        });
        return;
    }
    const uint8_t *planes[3];
    int strides[3];
    planes_of(src, planes, strides);
    // The samples keep their siting through the libraries' conversions.
    set_siting(decoded->chroma_location, &layout);
    if (!yuv_ || yuv_layout_ != layout) {
        yuv_ = std::make_unique<YuvToYc>(layout);
        yuv_layout_ = layout;
    }
    for_row_bands(h, [&](int begin, int end) {
        yuv_->convert(planes, strides, w, h, out.pixels.data(), out.pitch, begin, end);
    });
}

ToEditorPixels::~ToEditorPixels() {
    sws_freeContext(sws_);
    av_frame_free(&conv_);
}

// --- out of editor pixels ---------------------------------------------------

void FromEditorPixels::open(int w, int h, AVPixelFormat fmt, bool full_range, YcMatrix m, AVChromaLocation siting) {
    w_ = w;
    h_ = h;
    fmt_ = fmt;
    matrix_ = m;
    const AVPixFmtDescriptor *d = descriptor(fmt, "the output");
    YuvLayout layout;
    if (direct_layout(fmt, full_range, &layout)) {
        set_siting(siting, &layout);
        yuv_ = std::make_unique<YcToYuv>(layout);
        return;
    }
    if (quartered(fmt)) {
        const AVPixelFormat half = halved_form(fmt);
        if (!direct_layout(half, full_range, &layout))
            throw UserError(std::string("cannot convert frames to the pixel format ") + d->name);
        set_siting(siting, &layout);
        yuv_ = std::make_unique<YcToYuv>(layout);
        between_ = new_frame(half, w, h);
        narrowed_ = true;
        return;
    }
    AVPixelFormat between = AV_PIX_FMT_RGB24;
    if (!is_rgb(d)) {
        between = planar_form(d);
        if (!direct_layout(between, full_range, &layout))
            throw UserError(std::string("cannot convert frames to the pixel format ") + d->name);
        set_siting(siting, &layout);
        yuv_ = std::make_unique<YcToYuv>(layout);
    }
    between_ = new_frame(between, w, h);
    sws_ = scaler(w, h, between, w, h, fmt);
    if (sws_ == nullptr) throw UserError(std::string("cannot convert frames to the pixel format ") + d->name);
}

void FromEditorPixels::convert(const Frame &frame, AVFrame *out) {
    AVFrame *target = between_ != nullptr ? between_ : out;
    if (between_ != nullptr && av_frame_make_writable(between_) < 0) throw std::bad_alloc();
    if (yuv_) {
        uint8_t *planes[3] = {target->data[0], target->data[1], target->data[2]};
        const int strides[3] = {target->linesize[0], target->linesize[1], target->linesize[2]};
        for_row_bands(h_, [&](int begin, int end) {
            yuv_->convert(frame.pixels.data(), frame.pitch, w_, h_, planes, strides, begin, end);
        });
    } else {
        fill_rgb24(frame, target, matrix_);
    }
    if (narrowed_)
        narrow_chroma(between_, out, w_, h_, fmt_ == AV_PIX_FMT_YUV410P);
    else if (between_ != nullptr)
        sws_scale(sws_, between_->data, between_->linesize, 0, h_, out->data, out->linesize);
}

FromEditorPixels::~FromEditorPixels() {
    sws_freeContext(sws_);
    av_frame_free(&between_);
}

namespace {

// The editor's pixels as 16-bit samples for the scaler, four steps to one
// of the editor's and offset so that far more than the nominal range fits
// (y -4096..12287, cb and cr -8192..8191): sub-black and super-white
// survive the scaling.  Back again rounded to the nearest step, halves up.
constexpr int kWideLuma = 4096, kWideChroma = 8192;

// Luma 0 becomes 16384 and chroma 0 becomes 32768. Luma -4096 gives 0 and 12287 gives 65532;
// anything further out is clamped and doesn't wrap.
inline uint16_t to_wide(int v, int offset) {
    return static_cast<uint16_t>(std::clamp((v + offset) * 4, 0, 65535));
}

// 16385 comes back as luma 0 and 16386, half a step, as 1. The largest sample, 65535, gives 12288
// for luma and 8192 for chroma, so the result fits a short.
inline short from_wide(int v, int offset) {
    return static_cast<short>(((v + 2) >> 2) - offset);
}

void yc_row_to_wide16(const PIXEL_YC *in, uint16_t *y, uint16_t *u, uint16_t *v, int w) {
    for (int x = 0; x < w; ++x) {
        y[x] = to_wide(in[x].y, kWideLuma);
        u[x] = to_wide(in[x].cb, kWideChroma);
        v[x] = to_wide(in[x].cr, kWideChroma);
    }
}

void wide16_row_to_yc(const uint16_t *y, const uint16_t *u, const uint16_t *v, PIXEL_YC *out, int w) {
    for (int x = 0; x < w; ++x)
        out[x] = PIXEL_YC{from_wide(y[x], kWideLuma), from_wide(u[x], kWideChroma), from_wide(v[x], kWideChroma)};
}

// Editor pixels of one size scaled to another, through 16-bit samples wide
// enough for the editor's whole range: the scaling back of --fit.
class EditorScaler {
public:
    EditorScaler(int from_w, int from_h, int w, int h) : from_w_(from_w), from_h_(from_h), w_(w), h_(h) {
        try {
            small_ = new_frame(AV_PIX_FMT_YUV444P16, from_w, from_h);
            large_ = new_frame(AV_PIX_FMT_YUV444P16, w, h);
            sws_ = threaded_scaler(from_w, from_h, AV_PIX_FMT_YUV444P16, w, h, AV_PIX_FMT_YUV444P16);
            if (sws_ == nullptr) throw UserError("cannot scale frames back to " + std::to_string(w) + "x" +
                                                 std::to_string(h));
        } catch (...) {
            release();
            throw;
        }
    }
    ~EditorScaler() { release(); }
    EditorScaler(const EditorScaler &) = delete;
    EditorScaler &operator=(const EditorScaler &) = delete;

    bool sizes(int from_w, int from_h, int w, int h) const {
        return from_w == from_w_ && from_h == from_h_ && w == w_ && h == h_;
    }

    // `frame` (from_w x from_h) into `big` (w x h).
    void scale(const Frame &frame, Frame &big) {
        if (frame.w != from_w_ || frame.h != from_h_) throw UserError("a frame of another size came from the filter");
        if (big.w != w_ || big.h != h_) big = Frame(w_, h_);
        if (av_frame_make_writable(small_) < 0 || av_frame_make_writable(large_) < 0) throw std::bad_alloc();
        for_row_bands(frame.h, [&](int begin, int end) {
            for (int y = begin; y < end; ++y) {
                auto row = [&](int plane) {
                    return reinterpret_cast<uint16_t *>(small_->data[plane] +
                                                        static_cast<ptrdiff_t>(y) * small_->linesize[plane]);
                };
                yc_row_to_wide16(&frame.at(0, y), row(0), row(1), row(2), frame.w);
            }
        });
        const int r = sws_scale_frame(sws_, large_, small_);
        if (r < 0) throw UserError("cannot scale frames back: " + av_message(r));
        for_row_bands(big.h, [&](int begin, int end) {
            for (int y = begin; y < end; ++y) {
                auto row = [&](int plane) {
                    return reinterpret_cast<const uint16_t *>(large_->data[plane] +
                                                              static_cast<ptrdiff_t>(y) * large_->linesize[plane]);
                };
                wide16_row_to_yc(row(0), row(1), row(2), &big.at(0, y), big.w);
            }
        });
    }

private:
    // Shared by the constructor's failure path and the destructor; the pointers are null
    // afterwards.
    void release() {
        sws_freeContext(sws_);
        sws_ = nullptr;
        av_frame_free(&small_);
        av_frame_free(&large_);
    }

    int from_w_, from_h_, w_, h_;
    AVFrame *small_ = nullptr, *large_ = nullptr;
    SwsContext *sws_ = nullptr;
};

// Frames of the filter's size scaled back up to the picture's own before
// they go on.
class ScaledSink : public FrameSink {
public:
    ScaledSink(FrameSink &to, int from_w, int from_h, int w, int h)
        : to_(to), big_(w, h), scaler_(from_w, from_h, w, h) {}

    void write(const Frame &frame, int64_t time) override {
        scaler_.scale(frame, big_);
        to_.write(big_, time);
    }
    void finish() override { to_.finish(); }

private:
    FrameSink &to_;
    Frame big_;
    EditorScaler scaler_;
};

}  // namespace

}  // namespace velkaro::media_detail

namespace velkaro {

// The source's own size is reported in every case and read before the scaling is set, so the
// caller can later scale back to it with scale_frames_into(). True only when scaling was arranged;
// a source that isn't a media file, or already fits, is left as it is.
bool fit_media_source(FrameSource &source, int max_w, int max_h, int *own_w, int *own_h) {
    auto *link = dynamic_cast<media_detail::MediaSourceLink *>(&source);
    *own_w = source.info().w;
    *own_h = source.info().h;
    if (link == nullptr || (*own_w <= max_w && *own_h <= max_h)) return false;
    int w = 0, h = 0;
    media_detail::fit_size(*own_w, *own_h, max_w, max_h, &w, &h);
    link->scale_frames_to(w, h);
    return true;
}

// The counterpart of fit_media_source(): `from_w` and `from_h` are the reduced size and `w` and
// `h` the one to restore. `to` stays the caller's and must live as long as the result.
std::unique_ptr<FrameSink> scale_frames_into(FrameSink &to, int from_w, int from_h, int w, int h) {
    return std::make_unique<media_detail::ScaledSink>(to, from_w, from_h, w, h);
}

void fit_frame_size(int w, int h, int max_w, int max_h, int *fit_w, int *fit_h) {
    media_detail::fit_size(w, h, max_w, max_h, fit_w, fit_h);
}

// The frames come in as a decoded frame would: the source's own
// conversion scales them.
struct FitScaler::Down {
    media_detail::ToEditorPixels to;
    AVFrame *frame = av_frame_alloc();
    ~Down() { av_frame_free(&frame); }
};

struct FitScaler::Up {
    std::unique_ptr<media_detail::EditorScaler> scaler;
};

FitScaler::FitScaler() : down_(std::make_unique<Down>()), up_(std::make_unique<Up>()) {
    if (down_->frame == nullptr) throw std::bad_alloc();
}

FitScaler::~FitScaler() = default;

bool FitScaler::takes(const char *format) {
    return format != nullptr && av_get_pix_fmt(format) != AV_PIX_FMT_NONE;
}

void FitScaler::down(const FitPicture &in, Frame &out) {
    const AVPixelFormat fmt = in.format != nullptr ? av_get_pix_fmt(in.format) : AV_PIX_FMT_NONE;
    if (fmt == AV_PIX_FMT_NONE)
        throw UserError(std::string("frames of format ") + (in.format ? in.format : "?") + " cannot be scaled");
    // The planes are the caller's: the frame holds no buffer of its own,
    // and the conversion's unref lets go of nothing.
    AVFrame *f = down_->frame;
    f->format = fmt;
    f->width = in.w;
    f->height = in.h;
    for (int i = 0; i < 4; ++i) {
        f->data[i] = const_cast<uint8_t *>(in.planes[i]);
        f->linesize[i] = in.strides[i];
    }
    f->color_range = in.full_range ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    f->chroma_location = in.cosited_x ? (in.cosited_y ? AVCHROMA_LOC_TOPLEFT : AVCHROMA_LOC_LEFT)
                                      : (in.cosited_y ? AVCHROMA_LOC_TOP : AVCHROMA_LOC_CENTER);
    down_->to.convert(f, out.w, out.h, "the frame", out);
}

void FitScaler::up(const Frame &small, Frame &big) {
    if (!up_->scaler || !up_->scaler->sizes(small.w, small.h, big.w, big.h))
        up_->scaler = std::make_unique<media_detail::EditorScaler>(small.w, small.h, big.w, big.h);
    up_->scaler->scale(small, big);
}

}  // namespace velkaro
