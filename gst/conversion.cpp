// The conversions between a pipeline's video frames and the editor's
// pixels: packed RGB by rows, YUV of every packing (planar, semi-planar,
// packed 4:2:2, AYUV, v210) and grey through pixels/, each frame in bands of
// rows on the command's pool of workers.
#include "gst/conversion.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <string>
#include <vector>

#include "control/alpha.h"
#include "media/band_pool.h"

namespace velkaro::gst {

namespace {

// What the caps themselves say of the frames' colour; nothing of what
// GStreamer makes up for caps that say nothing.  (It reads caps without a
// colorimetry by their height, and then even overrides the chroma site they
// name: a 640 x 360 frame of chroma-site=mpeg2 becomes centred, "jpeg".)
ColourTags tags_of(const GstCaps *caps, const GstVideoInfo *info) {
    ColourTags tags;
    tags.rgb = GST_VIDEO_FORMAT_INFO_IS_RGB(info->finfo);
    const GstStructure *st = gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
    if (st == nullptr) return tags;
    GstVideoColorimetry said{};
    const char *colorimetry = gst_structure_get_string(st, "colorimetry");
    if (colorimetry != nullptr && gst_video_colorimetry_from_string(&said, colorimetry)) {
        switch (said.matrix) {
        case GST_VIDEO_COLOR_MATRIX_UNKNOWN: break;
        case GST_VIDEO_COLOR_MATRIX_BT601: tags.matrix = ColourTags::Matrix::Bt601; break;
        case GST_VIDEO_COLOR_MATRIX_BT709: tags.matrix = ColourTags::Matrix::Bt709; break;
        case GST_VIDEO_COLOR_MATRIX_BT2020: tags.matrix = ColourTags::Matrix::Bt2020; break;
        default: tags.matrix = ColourTags::Matrix::Other; break;
        }
        if (said.range == GST_VIDEO_COLOR_RANGE_0_255) tags.range = ColourTags::Range::Full;
        if (said.range == GST_VIDEO_COLOR_RANGE_16_235) tags.range = ColourTags::Range::Limited;
    }
    if (const char *site = gst_structure_get_string(st, "chroma-site")) {
        const GstVideoChromaSite s = gst_video_chroma_site_from_string(site);
        const bool across = (s & GST_VIDEO_CHROMA_SITE_H_COSITED) != 0, down = (s & GST_VIDEO_CHROMA_SITE_V_COSITED) != 0;
        if (s == GST_VIDEO_CHROMA_SITE_NONE)
            tags.siting = ColourTags::Siting::Centre;
        else if (s != GST_VIDEO_CHROMA_SITE_UNKNOWN && (s & GST_VIDEO_CHROMA_SITE_ALT_LINE) == 0)
            tags.siting = across && down ? ColourTags::Siting::TopLeft
                          : across       ? ColourTags::Siting::Left
                          : down         ? ColourTags::Siting::Top
                                         : ColourTags::Siting::Centre;
    }
    return tags;
}

}  // namespace

bool yuv_packing_of(GstVideoFormat format, YuvPacking *packing) {
    switch (format) {
    case GST_VIDEO_FORMAT_I420: case GST_VIDEO_FORMAT_Y42B: case GST_VIDEO_FORMAT_Y444:
    case GST_VIDEO_FORMAT_I420_10LE: case GST_VIDEO_FORMAT_I422_10LE: case GST_VIDEO_FORMAT_Y444_10LE:
    case GST_VIDEO_FORMAT_I420_12LE: case GST_VIDEO_FORMAT_I422_12LE: case GST_VIDEO_FORMAT_Y444_12LE:
    case GST_VIDEO_FORMAT_Y444_16LE: case GST_VIDEO_FORMAT_GRAY8: case GST_VIDEO_FORMAT_GRAY16_LE:
        *packing = YuvPacking::Planar;
        return true;
    case GST_VIDEO_FORMAT_YV12: *packing = YuvPacking::PlanarYvu; return true;
    case GST_VIDEO_FORMAT_NV12: case GST_VIDEO_FORMAT_NV16: case GST_VIDEO_FORMAT_NV24:
    case GST_VIDEO_FORMAT_P010_10LE: case GST_VIDEO_FORMAT_P012_LE: case GST_VIDEO_FORMAT_P016_LE:
        *packing = YuvPacking::SemiPlanar;
        return true;
    case GST_VIDEO_FORMAT_NV21: case GST_VIDEO_FORMAT_NV61: *packing = YuvPacking::SemiPlanarVu; return true;
    case GST_VIDEO_FORMAT_YUY2: case GST_VIDEO_FORMAT_Y210: *packing = YuvPacking::Yuyv; return true;
    case GST_VIDEO_FORMAT_UYVY: *packing = YuvPacking::Uyvy; return true;
    case GST_VIDEO_FORMAT_YVYU: *packing = YuvPacking::Yvyu; return true;
    case GST_VIDEO_FORMAT_AYUV: case GST_VIDEO_FORMAT_AYUV64: *packing = YuvPacking::Ayuv; return true;
    case GST_VIDEO_FORMAT_v210: *packing = YuvPacking::V210; return true;
    default: return false;
    }
}

const char *av_format_of(GstVideoFormat format) {
    const char *name = nullptr;
    switch (format) {
    case GST_VIDEO_FORMAT_I420: case GST_VIDEO_FORMAT_YV12: name = "yuv420p"; break;
    case GST_VIDEO_FORMAT_Y42B: name = "yuv422p"; break;
    case GST_VIDEO_FORMAT_Y444: name = "yuv444p"; break;
    case GST_VIDEO_FORMAT_I420_10LE: name = "yuv420p10le"; break;
    case GST_VIDEO_FORMAT_I422_10LE: name = "yuv422p10le"; break;
    case GST_VIDEO_FORMAT_Y444_10LE: name = "yuv444p10le"; break;
    case GST_VIDEO_FORMAT_I420_12LE: name = "yuv420p12le"; break;
    case GST_VIDEO_FORMAT_I422_12LE: name = "yuv422p12le"; break;
    case GST_VIDEO_FORMAT_Y444_12LE: name = "yuv444p12le"; break;
    case GST_VIDEO_FORMAT_Y444_16LE: name = "yuv444p16le"; break;
    case GST_VIDEO_FORMAT_NV12: name = "nv12"; break;
    case GST_VIDEO_FORMAT_NV21: name = "nv21"; break;
    case GST_VIDEO_FORMAT_NV16: name = "nv16"; break;
    case GST_VIDEO_FORMAT_NV24: name = "nv24"; break;
    case GST_VIDEO_FORMAT_YUY2: name = "yuyv422"; break;
    case GST_VIDEO_FORMAT_UYVY: name = "uyvy422"; break;
    case GST_VIDEO_FORMAT_YVYU: name = "yvyu422"; break;
    case GST_VIDEO_FORMAT_P010_10LE: name = "p010le"; break;
    case GST_VIDEO_FORMAT_P012_LE: name = "p012le"; break;
    case GST_VIDEO_FORMAT_P016_LE: name = "p016le"; break;
    case GST_VIDEO_FORMAT_Y210: name = "y210le"; break;
    case GST_VIDEO_FORMAT_GRAY8: name = "gray"; break;
    case GST_VIDEO_FORMAT_GRAY16_LE: name = "gray16le"; break;
    case GST_VIDEO_FORMAT_RGB: name = "rgb24"; break;
    case GST_VIDEO_FORMAT_BGR: name = "bgr24"; break;
    case GST_VIDEO_FORMAT_RGBA: name = "rgba"; break;
    case GST_VIDEO_FORMAT_BGRA: name = "bgra"; break;
    case GST_VIDEO_FORMAT_ARGB: name = "argb"; break;
    case GST_VIDEO_FORMAT_ABGR: name = "abgr"; break;
    case GST_VIDEO_FORMAT_RGBx: name = "rgb0"; break;
    case GST_VIDEO_FORMAT_BGRx: name = "bgr0"; break;
    case GST_VIDEO_FORMAT_xRGB: name = "0rgb"; break;
    case GST_VIDEO_FORMAT_xBGR: name = "0bgr"; break;
    default: break;
    }
    return FitScaler::takes(name) ? name : nullptr;
}

std::shared_ptr<const Conversion> conversion_for(const GstCaps *caps, const GstVideoInfo *info, int fit_w, int fit_h) {
    const GstVideoFormatInfo *f = info->finfo;
    auto conv = std::make_shared<Conversion>();
    Conversion &c = *conv;
    c.av_format = av_format_of(GST_VIDEO_FORMAT_INFO_FORMAT(f));
    c.fit = fit_w > 0 && fit_h > 0;
    c.fit_w = fit_w;
    c.fit_h = fit_h;
    const FrameColour colour = decide_colour(tags_of(caps, info));
    c.matrix = colour.matrix;
    if (GST_VIDEO_FORMAT_INFO_IS_RGB(f)) {
        c.rgb = true;
        c.pixel_stride = GST_VIDEO_FORMAT_INFO_PSTRIDE(f, 0);
        c.r = GST_VIDEO_FORMAT_INFO_POFFSET(f, GST_VIDEO_COMP_R);
        c.g = GST_VIDEO_FORMAT_INFO_POFFSET(f, GST_VIDEO_COMP_G);
        c.b = GST_VIDEO_FORMAT_INFO_POFFSET(f, GST_VIDEO_COMP_B);
        c.a = GST_VIDEO_FORMAT_INFO_HAS_ALPHA(f) ? GST_VIDEO_FORMAT_INFO_POFFSET(f, GST_VIDEO_COMP_A) : -1;
        c.alpha = c.a >= 0 && !c.fit;
        // The padding byte of four-byte forms is written as alpha would be.
        if (c.a < 0 && c.pixel_stride == 4) c.a = 6 - c.r - c.g - c.b;
        return conv;
    }
    if (!yuv_packing_of(GST_VIDEO_FORMAT_INFO_FORMAT(f), &c.layout.packing))
        throw std::runtime_error(std::string("frames of format ") + GST_VIDEO_FORMAT_INFO_NAME(f) +
                                 " cannot be converted");
    // The samples' bits as GStreamer gives them: P010's and Y210's 10 over
    // 6 low bits, P012's 12 over 4; settled() puts right what the packing
    // fixes (v210's 10 bits, the packed forms' halving).
    c.layout.depth = GST_VIDEO_FORMAT_INFO_DEPTH(f, 0);
    c.layout.shift = GST_VIDEO_FORMAT_INFO_SHIFT(f, 0);
    // GStreamer's Y210 holds its 10 bits at the top of each word, as the
    // format has it (its own unpacking masks 0xffc0), but its format table
    // gives no shift.
    if (GST_VIDEO_FORMAT_INFO_FORMAT(f) == GST_VIDEO_FORMAT_Y210) c.layout.shift = 6;
    c.layout.grey = GST_VIDEO_FORMAT_INFO_IS_GRAY(f);
    c.layout.half_w = !c.layout.grey && GST_VIDEO_FORMAT_INFO_W_SUB(f, 1) == 1;
    c.layout.half_h = !c.layout.grey && GST_VIDEO_FORMAT_INFO_H_SUB(f, 1) == 1;
    apply_colour(colour, &c.layout);
    c.layout = settled(c.layout);
    c.to_yc = std::make_unique<YuvToYc>(c.layout);
    c.from_yc = std::make_unique<YcToYuv>(c.layout);
    return conv;
}

namespace {

// The conversions run in bands of rows on the command's pool of workers,
// four bands each, as the command's: the two run at once, on the input's
// thread and the out thread (see frame_threads.h).  Small pictures are not
// worth the hand-over.
int bands_for(int h) {
    return h >= 256 ? 4 : 1;
}

// The planes of a mapped YUV frame in its own order, as many as it has (the
// rest: its first plane again).
template <typename Byte>
struct Planes {
    Byte *data[3];
    int strides[3];
};

template <typename Byte>
Planes<Byte> planes_of(GstVideoFrame *vf) {
    Planes<Byte> p{};
    const int n = static_cast<int>(GST_VIDEO_FRAME_N_PLANES(vf));
    for (int i = 0; i < 3; ++i) {
        p.data[i] = static_cast<Byte *>(GST_VIDEO_FRAME_PLANE_DATA(vf, i < n ? i : 0));
        p.strides[i] = GST_VIDEO_FRAME_PLANE_STRIDE(vf, i < n ? i : 0);
    }
    return p;
}

}  // namespace

namespace {

// The frame as FFmpeg's scaler takes it: its planes in FFmpeg's order.
FitPicture fit_picture(GstVideoFrame *vf, const Conversion &c) {
    FitPicture p;
    p.format = c.av_format;
    p.w = GST_VIDEO_FRAME_WIDTH(vf);
    p.h = GST_VIDEO_FRAME_HEIGHT(vf);
    const int n = static_cast<int>(GST_VIDEO_FRAME_N_PLANES(vf));
    for (int i = 0; i < n && i < 4; ++i) {
        p.planes[i] = static_cast<const uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(vf, i));
        p.strides[i] = GST_VIDEO_FRAME_PLANE_STRIDE(vf, i);
    }
    if (c.layout.packing == YuvPacking::PlanarYvu && !c.rgb) {
        std::swap(p.planes[1], p.planes[2]);
        std::swap(p.strides[1], p.strides[2]);
    }
    p.full_range = c.layout.full_range;
    p.cosited_x = c.layout.cosited_x;
    p.cosited_y = c.layout.cosited_y;
    return p;
}

}  // namespace

void to_editor(GstVideoFrame *vf, const Conversion &c, Frame &out, FitScaler &fit, Frame &alpha) {
    if (c.fit) {
        fit.down(fit_picture(vf, c), out);
        return;
    }
    const int w = out.w, h = out.h;
    if (c.rgb) {
        const uint8_t *base = static_cast<const uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(vf, 0));
        const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(vf, 0);
        const bool direct = c.pixel_stride == 3 && c.r == 0 && c.g == 1 && c.b == 2;
        run_in_bands(h, bands_for(h), [&](int begin, int end) {
            std::vector<uint8_t> row(direct ? 0 : static_cast<size_t>(w) * 3);
            for (int y = begin; y < end; ++y) {
                const uint8_t *in = base + static_cast<ptrdiff_t>(y) * stride;
                if (!direct) {
                    uint8_t *r = row.data();
                    for (int x = 0; x < w; ++x, in += c.pixel_stride, r += 3) {
                        r[0] = in[c.r];
                        r[1] = in[c.g];
                        r[2] = in[c.b];
                    }
                    in = row.data();
                }
                rgb24_row_to_yc(in, &out.at(0, y), w);
            }
        });
        if (c.alpha) alpha_to_frame(base + c.a, static_cast<size_t>(stride), c.pixel_stride, w, h, alpha);
        return;
    }
    const Planes<const uint8_t> p = planes_of<const uint8_t>(vf);
    run_in_bands(h, bands_for(h), [&](int begin, int end) {
        c.to_yc->convert(p.data, p.strides, w, h, out.pixels.data(), out.pitch, begin, end);
    });
}

void from_editor(const Frame &small, const Conversion &c, GstVideoFrame *vf, FitScaler &fit, Frame &big,
                 const Frame &alpha) {
    if (c.fit) {
        if (big.w != GST_VIDEO_FRAME_WIDTH(vf) || big.h != GST_VIDEO_FRAME_HEIGHT(vf))
            big = Frame(GST_VIDEO_FRAME_WIDTH(vf), GST_VIDEO_FRAME_HEIGHT(vf));
        fit.up(small, big);
    }
    const Frame &in = c.fit ? big : small;
    const int w = in.w, h = in.h;
    if (c.rgb) {
        uint8_t *base = static_cast<uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(vf, 0));
        const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(vf, 0);
        const bool direct = c.pixel_stride == 3 && c.r == 0 && c.g == 1 && c.b == 2;
        run_in_bands(h, bands_for(h), [&](int begin, int end) {
            std::vector<uint8_t> rgb(direct ? 0 : static_cast<size_t>(w) * 3);
            for (int y = begin; y < end; ++y) {
                uint8_t *out = base + static_cast<ptrdiff_t>(y) * stride;
                if (direct) {
                    yc_row_to_rgb24(&in.at(0, y), out, w, c.matrix);
                    continue;
                }
                yc_row_to_rgb24(&in.at(0, y), rgb.data(), w, c.matrix);
                const uint8_t *r = rgb.data();
                uint8_t *row = out;
                // Padding, or alpha that does not go through the filter
                // (under fit): opaque.
                for (int x = 0; x < w; ++x, out += c.pixel_stride, r += 3) {
                    out[c.r] = r[0];
                    out[c.g] = r[1];
                    out[c.b] = r[2];
                    if (c.a >= 0) out[c.a] = kFilteredAlpha8;
                }
                if (c.alpha) yc_row_to_alpha(&alpha.at(0, y), w, row + c.a, c.pixel_stride);
            }
        });
        return;
    }
    const Planes<uint8_t> p = planes_of<uint8_t>(vf);
    run_in_bands(h, bands_for(h), [&](int begin, int end) {
        c.from_yc->convert(in.pixels.data(), in.pitch, w, h, p.data, p.strides, begin, end);
    });
}

}  // namespace velkaro::gst
