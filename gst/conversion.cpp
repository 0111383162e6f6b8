// The conversions between a pipeline's video frames and the editor's
// pixels: packed RGB by rows, planar YUV and grey through pixels/, each
// frame in bands of rows on the command's pool of workers.
#include "gst/conversion.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/band_pool.h"

namespace velkaro::gst {

std::shared_ptr<const Conversion> conversion_for(const GstVideoInfo *info, bool tagged) {
    const GstVideoFormatInfo *f = info->finfo;
    auto conv = std::make_shared<Conversion>();
    Conversion &c = *conv;
    if (GST_VIDEO_FORMAT_INFO_IS_RGB(f)) {
        c.rgb = true;
        c.pixel_stride = GST_VIDEO_FORMAT_INFO_PSTRIDE(f, 0);
        c.r = GST_VIDEO_FORMAT_INFO_POFFSET(f, GST_VIDEO_COMP_R);
        c.g = GST_VIDEO_FORMAT_INFO_POFFSET(f, GST_VIDEO_COMP_G);
        c.b = GST_VIDEO_FORMAT_INFO_POFFSET(f, GST_VIDEO_COMP_B);
        c.a = GST_VIDEO_FORMAT_INFO_HAS_ALPHA(f) ? GST_VIDEO_FORMAT_INFO_POFFSET(f, GST_VIDEO_COMP_A) : -1;
        // The padding byte of four-byte forms is written as alpha would be.
        if (c.a < 0 && c.pixel_stride == 4) c.a = 6 - c.r - c.g - c.b;
        // RGB frames are on the editor's own scale, through its own matrix.
        c.matrix = YcMatrix::Bt601;
        return conv;
    }
    c.layout.depth = GST_VIDEO_FORMAT_INFO_DEPTH(f, 0);
    c.layout.grey = GST_VIDEO_FORMAT_INFO_IS_GRAY(f);
    c.layout.half_w = !c.layout.grey && GST_VIDEO_FORMAT_INFO_W_SUB(f, 1) == 1;
    c.layout.half_h = !c.layout.grey && GST_VIDEO_FORMAT_INFO_H_SUB(f, 1) == 1;
    c.layout.full_range = info->colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255;
    // Where the halved chroma sits, as the caps say.  GStreamer reads a
    // site left unsaid as centred both ways (its own default, "jpeg"), and
    // so does the element.
    const GstVideoChromaSite site = GST_VIDEO_INFO_CHROMA_SITE(info);
    c.layout.cosited_x = (site & GST_VIDEO_CHROMA_SITE_H_COSITED) != 0;
    c.layout.cosited_y = (site & GST_VIDEO_CHROMA_SITE_V_COSITED) != 0;
    c.to_yc = std::make_unique<YuvToYc>(c.layout);
    c.from_yc = std::make_unique<YcToYuv>(c.layout);
    switch (tagged ? info->colorimetry.matrix : GST_VIDEO_COLOR_MATRIX_UNKNOWN) {
    case GST_VIDEO_COLOR_MATRIX_BT709: c.matrix = YcMatrix::Bt709; break;
    case GST_VIDEO_COLOR_MATRIX_BT2020: c.matrix = YcMatrix::Bt2020; break;
    default: c.matrix = YcMatrix::Bt601; break;
    }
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

// The planes of a mapped planar frame (grey: the luma plane three times).
template <typename Byte>
struct Planes {
    Byte *data[3];
    int strides[3];
};

template <typename Byte>
Planes<Byte> planes_of(GstVideoFrame *vf, const Conversion &c) {
    Planes<Byte> p{};
    const int n = c.layout.grey ? 1 : 3;
    for (int i = 0; i < 3; ++i) {
        p.data[i] = static_cast<Byte *>(GST_VIDEO_FRAME_PLANE_DATA(vf, i < n ? i : 0));
        p.strides[i] = GST_VIDEO_FRAME_PLANE_STRIDE(vf, i < n ? i : 0);
    }
    return p;
}

}  // namespace

void to_editor(GstVideoFrame *vf, const Conversion &c, Frame &out) {
    const int w = out.w, h = out.h;
    if (c.rgb) {
        const uint8_t *base = static_cast<const uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(vf, 0));
        const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(vf, 0);
        const bool direct = c.pixel_stride == 3 && c.r == 0 && c.g == 1 && c.b == 2;
        media_detail::run_in_bands(h, bands_for(h), [&](int begin, int end) {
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
        return;
    }
    const Planes<const uint8_t> p = planes_of<const uint8_t>(vf, c);
    media_detail::run_in_bands(h, bands_for(h), [&](int begin, int end) {
        c.to_yc->convert(p.data, p.strides, w, h, out.pixels.data(), out.pitch, begin, end);
    });
}

void from_editor(const Frame &in, const Conversion &c, GstVideoFrame *vf) {
    const int w = in.w, h = in.h;
    if (c.rgb) {
        uint8_t *base = static_cast<uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(vf, 0));
        const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(vf, 0);
        const bool direct = c.pixel_stride == 3 && c.r == 0 && c.g == 1 && c.b == 2;
        media_detail::run_in_bands(h, bands_for(h), [&](int begin, int end) {
            std::vector<uint8_t> rgb(direct ? 0 : static_cast<size_t>(w) * 3);
            for (int y = begin; y < end; ++y) {
                uint8_t *out = base + static_cast<ptrdiff_t>(y) * stride;
                if (direct) {
                    yc_row_to_rgb24(&in.at(0, y), out, w, c.matrix);
                    continue;
                }
                yc_row_to_rgb24(&in.at(0, y), rgb.data(), w, c.matrix);
                const uint8_t *r = rgb.data();
                // The quadrants move, their alpha would not: opaque.
                for (int x = 0; x < w; ++x, out += c.pixel_stride, r += 3) {
                    out[c.r] = r[0];
                    out[c.g] = r[1];
                    out[c.b] = r[2];
                    if (c.a >= 0) out[c.a] = 255;
                }
            }
        });
        return;
    }
    const Planes<uint8_t> p = planes_of<uint8_t>(vf, c);
    media_detail::run_in_bands(h, bands_for(h), [&](int begin, int end) {
        c.from_yc->convert(in.pixels.data(), in.pitch, w, h, p.data, p.strides, begin, end);
    });
}

}  // namespace velkaro::gst
