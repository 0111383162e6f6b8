#include "media/picture.h"

#include <new>

#include "harness/convert.h"
#include "io/errors.h"
#include "media/av_common.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace velkaro::media_detail {

namespace {

bool is_full_range_format(AVPixelFormat f) {
    return f == AV_PIX_FMT_YUVJ420P || f == AV_PIX_FMT_YUVJ422P || f == AV_PIX_FMT_YUVJ444P ||
           f == AV_PIX_FMT_YUVJ440P || f == AV_PIX_FMT_YUVJ411P;
}

}  // namespace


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

void fill_yuv16(const Frame &frame, AVFrame *out) {
    for (int y = 0; y < frame.h; ++y) {
        auto row = [&](int plane) {
            return reinterpret_cast<uint16_t *>(out->data[plane] + static_cast<ptrdiff_t>(y) * out->linesize[plane]);
        };
        yc_row_to_yuv16(&frame.at(0, y), row(0), row(1), row(2), frame.w);
    }
}

void fill_rgb24(const Frame &frame, AVFrame *out) {
    for (int y = 0; y < frame.h; ++y)
        yc_row_to_rgb24(&frame.at(0, y), out->data[0] + static_cast<ptrdiff_t>(y) * out->linesize[0], frame.w);
}

void ToHostPixels::convert(AVFrame *frame_, int w, int h, const std::string &path_, Frame &frame) {
    if (frame.w != w || frame.h != h) frame = Frame(w, h);
    const auto src_fmt = static_cast<AVPixelFormat>(frame_->format);
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(src_fmt);
    if (desc == nullptr) throw UserError(path_ + ": unknown pixel format");
    const bool src_full = is_full_range_format(src_fmt) || frame_->color_range == AVCOL_RANGE_JPEG;
    if ((src_fmt == AV_PIX_FMT_YUV420P || src_fmt == AV_PIX_FMT_YUVJ420P) && frame_->width == w &&
        frame_->height == h) {
        // The commonest form, straight into the host's pixels.
        for_row_bands(h, [&](int begin, int end) {
            yuv420p8_to_yc(frame_->data[0], frame_->linesize[0], frame_->data[1], frame_->data[2],
                           frame_->linesize[1], src_full, w, h, frame.pixels.data(), frame.pitch,
                           begin, end);
        });
        av_frame_unref(frame_);
        return;
    }
    const bool rgb = (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) != 0;
    const AVPixelFormat dst_fmt = rgb ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_YUV444P16;
    if (conv_ == nullptr || conv_->format != dst_fmt) {
        av_frame_free(&conv_);
        conv_ = av_frame_alloc();
        if (conv_ == nullptr) throw std::bad_alloc();
        conv_->format = dst_fmt;
        conv_->width = w;
        conv_->height = h;
        if (av_frame_get_buffer(conv_, 0) < 0) throw std::bad_alloc();
    }
    if (sws_ == nullptr || src_fmt != sws_fmt_ || frame_->width != sws_w_ || frame_->height != sws_h_ ||
        src_full != sws_full_) {
        sws_freeContext(sws_);
        sws_ = sws_getContext(frame_->width, frame_->height, src_fmt, w, h, dst_fmt,
                              SWS_BICUBIC, nullptr,
                              nullptr, nullptr);
        if (sws_ == nullptr) throw UserError(path_ + ": cannot convert its pixel format " + desc->name);
        if (!rgb) {
            const int *coeffs = sws_getCoefficients(SWS_CS_DEFAULT);
            sws_setColorspaceDetails(sws_, coeffs, src_full ? 1 : 0, coeffs, 1, 0, 1 << 16, 1 << 16);
        }
        sws_fmt_ = src_fmt;
        sws_w_ = frame_->width;
        sws_h_ = frame_->height;
        sws_full_ = src_full;
    }
    sws_scale(sws_, frame_->data, frame_->linesize, 0, frame_->height, conv_->data, conv_->linesize);
    av_frame_unref(frame_);
    for (int y = 0; y < h; ++y) {
        PIXEL_YC *out = &frame.at(0, y);
        if (rgb) {
            rgb24_row_to_yc(conv_->data[0] + static_cast<ptrdiff_t>(y) * conv_->linesize[0], out, w);
        } else {
            auto row = [&](int plane) {
                return reinterpret_cast<const uint16_t *>(conv_->data[plane] +
                                                          static_cast<ptrdiff_t>(y) * conv_->linesize[plane]);
            };
            yuv16_row_to_yc(row(0), row(1), row(2), out, w);
        }
    }
}

ToHostPixels::~ToHostPixels() {
    sws_freeContext(sws_);
    av_frame_free(&conv_);
}

}  // namespace velkaro::media_detail
