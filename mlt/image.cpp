// MLT's pictures to the editor's pixels and back (mlt/image.h).  Packed
// layouts go through one row of planes at a time, so every sample takes the
// command's own conversion.
#include "mlt/image.h"

#include "media/band_pool.h"

#include <cstring>
#include <string>
#include <vector>

namespace velkaro::mlt {

bool takes_format(mlt_image_format format) {
    switch (format) {
    case mlt_image_yuv420p:
    case mlt_image_yuv422:
    case mlt_image_yuv422p16:
    case mlt_image_rgb:
    case mlt_image_rgba: return true;
    default: return false;
    }
}

bool takes_size(mlt_image_format format, int w, int h) {
    if (w <= 0 || h <= 0) return false;
    switch (format) {
    case mlt_image_yuv420p: return w % 2 == 0 && h % 2 == 0;
    case mlt_image_yuv422:
    case mlt_image_yuv422p16: return w % 2 == 0;
    default: return true;
    }
}

mlt_image_format format_to_ask(const char *pix_fmt, int w, int h) {
    mlt_image_format decoded = mlt_image_none;
    if (pix_fmt != nullptr) {
        const std::string f = pix_fmt;
        // 4:2:0 as MLT's producer takes it on its own, through 4:2:2: MLT
        // 7.12's consumers misplace the V plane of yuv420p pictures
        // (mlt_image_format_planes), so 4:2:0 handed on would be spoilt.
        if (f == "yuv420p" || f == "yuvj420p" || f == "yuyv422" || f == "yuv422p" || f == "yuvj422p")
            decoded = mlt_image_yuv422;
        // Deeper YUV is left to the producer (8-bit 4:2:2): MLT 7.12's
        // producer hands yuv422p16 pictures of such clips without their
        // chroma (every U and V sample 0).
        else if (f == "rgb24" || f == "bgr24" || f == "bgr0" || f == "rgb0" || f == "0rgb" || f == "0bgr")
            decoded = mlt_image_rgb;
        else if (f == "rgba" || f == "bgra" || f == "argb" || f == "abgr")
            decoded = mlt_image_rgba;
    }
    return decoded != mlt_image_none && takes_size(decoded, w, h) ? decoded : mlt_image_none;
}

ImageConversion::ImageConversion(mlt_image_format format, const FrameColour &colour)
    : format_(format), colour_(colour) {
    switch (format) {
    case mlt_image_yuv420p: break;
    case mlt_image_yuv422: layout_.half_h = false; break;
    case mlt_image_yuv422p16:
        layout_.half_h = false;
        layout_.depth = 16;
        break;
    default:
        // RGB pictures are on the editor's own scale, through its own matrix.
        colour_ = decide_colour(ColourTags{ColourTags::Matrix::Unknown, ColourTags::Range::Unknown,
                                           ColourTags::Siting::Unknown, true});
        return;
    }
    apply_colour(colour_, &layout_);
    in_ = std::make_unique<YuvToYc>(layout_);
    out_ = std::make_unique<YcToYuv>(layout_);
}

namespace {

// MLT's planes of a planar picture.
struct Planes {
    uint8_t *data[4];
    int strides[4];
};

// Worked out here: MLT 7.12's mlt_image_format_planes puts the V plane of
// yuv420p at the wrong place (77080 bytes in at 320 x 240, not 96000).
Planes planes_of(mlt_image_format format, const uint8_t *image, int w, int h) {
    Planes p{};
    uint8_t *base = const_cast<uint8_t *>(image);
    const size_t luma = static_cast<size_t>(w) * static_cast<size_t>(h);
    if (format == mlt_image_yuv420p) {
        const size_t chroma = static_cast<size_t>(w / 2) * static_cast<size_t>(h / 2);
        p.data[0] = base;
        p.data[1] = base + luma;
        p.data[2] = base + luma + chroma;
        p.strides[0] = w;
        p.strides[1] = p.strides[2] = w / 2;
    } else {  // yuv422p16: 16-bit words, chroma halved across
        const size_t chroma = static_cast<size_t>(w / 2) * static_cast<size_t>(h);
        p.data[0] = base;
        p.data[1] = base + 2 * luma;
        p.data[2] = base + 2 * (luma + chroma);
        p.strides[0] = 2 * w;
        p.strides[1] = p.strides[2] = w;
    }
    return p;
}

// Bands of rows on the band pool's workers and this thread, one each; small
// pictures are not worth the hand-over.
int bands_for(int h) {
    return h >= 256 ? band_workers() + 1 : 1;
}

}  // namespace

void ImageConversion::to_editor(const uint8_t *image, int w, int h, Frame &out) const {
    switch (format_) {
    case mlt_image_yuv420p:
    case mlt_image_yuv422p16: {
        const Planes p = planes_of(format_, image, w, h);
        const uint8_t *planes[3] = {p.data[0], p.data[1], p.data[2]};
        run_in_bands(h, bands_for(h), [&](int begin, int end) {
            in_->convert(planes, p.strides, w, h, out.pixels.data(), out.pitch, begin, end);
        });
        return;
    }
    case mlt_image_yuv422: {
        // Y0 U Y1 V: one row at a time into planes, then the command's own.
        const int cw = w / 2;
        run_in_bands(h, bands_for(h), [&](int begin, int end) {
        std::vector<uint8_t> row(static_cast<size_t>(w) + 2 * static_cast<size_t>(cw));
        uint8_t *y = row.data(), *u = y + w, *v = u + cw;
        const uint8_t *planes[3] = {y, u, v};
        const int strides[3] = {w, cw, cw};
        for (int r = begin; r < end; ++r) {
            const uint8_t *s = image + static_cast<size_t>(r) * static_cast<size_t>(w) * 2;
            for (int x = 0; x < cw; ++x, s += 4) {
                y[2 * x] = s[0];
                u[x] = s[1];
                y[2 * x + 1] = s[2];
                v[x] = s[3];
            }
            in_->convert(planes, strides, w, 1, &out.at(0, r), out.pitch, 0, 1);
        }
        });
        return;
    }
    case mlt_image_rgb:
        run_in_bands(h, bands_for(h), [&](int begin, int end) {
            for (int r = begin; r < end; ++r)
                rgb24_row_to_yc(image + static_cast<size_t>(r) * w * 3, &out.at(0, r), w);
        });
        return;
    case mlt_image_rgba:
        run_in_bands(h, bands_for(h), [&](int begin, int end) {
        std::vector<uint8_t> rgb(static_cast<size_t>(w) * 3);
        for (int r = begin; r < end; ++r) {
            const uint8_t *s = image + static_cast<size_t>(r) * w * 4;
            uint8_t *d = rgb.data();
            for (int x = 0; x < w; ++x, s += 4, d += 3) {
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
            }
            rgb24_row_to_yc(rgb.data(), &out.at(0, r), w);
        }
        });
        return;
    default: return;
    }
}

void ImageConversion::from_editor(const Frame &in, uint8_t *image, int w, int h) const {
    switch (format_) {
    case mlt_image_yuv420p:
    case mlt_image_yuv422p16: {
        const Planes p = planes_of(format_, image, w, h);
        uint8_t *planes[3] = {p.data[0], p.data[1], p.data[2]};
        run_in_bands(h, bands_for(h), [&](int begin, int end) {
            out_->convert(in.pixels.data(), in.pitch, w, h, planes, p.strides, begin, end);
        });
        return;
    }
    case mlt_image_yuv422: {
        const int cw = w / 2;
        run_in_bands(h, bands_for(h), [&](int begin, int end) {
        std::vector<uint8_t> row(static_cast<size_t>(w) + 2 * static_cast<size_t>(cw));
        uint8_t *y = row.data(), *u = y + w, *v = u + cw;
        uint8_t *planes[3] = {y, u, v};
        const int strides[3] = {w, cw, cw};
        for (int r = begin; r < end; ++r) {
            out_->convert(&in.at(0, r), in.pitch, w, 1, planes, strides, 0, 1);
            uint8_t *d = image + static_cast<size_t>(r) * static_cast<size_t>(w) * 2;
            for (int x = 0; x < cw; ++x, d += 4) {
                d[0] = y[2 * x];
                d[1] = u[x];
                d[2] = y[2 * x + 1];
                d[3] = v[x];
            }
        }
        });
        return;
    }
    case mlt_image_rgb:
        run_in_bands(h, bands_for(h), [&](int begin, int end) {
            for (int r = begin; r < end; ++r)
                yc_row_to_rgb24(&in.at(0, r), image + static_cast<size_t>(r) * w * 3, w, colour_.matrix);
        });
        return;
    case mlt_image_rgba:
        run_in_bands(h, bands_for(h), [&](int begin, int end) {
        std::vector<uint8_t> rgb(static_cast<size_t>(w) * 3);
        for (int r = begin; r < end; ++r) {
            yc_row_to_rgb24(&in.at(0, r), rgb.data(), w, colour_.matrix);
            uint8_t *d = image + static_cast<size_t>(r) * w * 4;
            const uint8_t *s = rgb.data();
            for (int x = 0; x < w; ++x, d += 4, s += 3) {
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];  // alpha: its own pass (control/alpha.h)
            }
        }
        });
        return;
    default: return;
    }
}

}  // namespace velkaro::mlt
