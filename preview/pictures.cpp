// PNG and JPEG pictures of a frame for the page (preview/pictures.h).
#include "preview/pictures.h"

#include <cstdio>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include <turbojpeg.h>

#include "media/band_pool.h"
#include "media/media.h"
#include "preview/temp_folder.h"

namespace velkaro {

std::string png_of(const Frame &f, const VideoInfo &info, const std::string &staging, int out_w, int out_h) {
    const bool scale = out_w != f.w || out_h != f.h;
    VideoInfo out_info = info;
    out_info.w = out_w;
    out_info.h = out_h;
    // A single picture is written, whatever the clip's length, so the copied info is cut to one
    // frame; its other fields stay the source's.
    out_info.frame_count = 1;
    OutputOptions settings;
    settings.overwrite = true;
    settings.quiet = true;
    try {
        auto sink = create_media_sink(staging, out_info, nullptr, settings);
        if (scale) {
            auto scaled = scale_frames_into(*sink, f.w, f.h, out_w, out_h);
            scaled->write(f, 0);
            scaled->finish();
        } else {
            sink->write(f, 0);
            sink->finish();
        }
    } catch (...) {
        // A failed write may leave part of a picture behind, so it is removed before the caller
        // sees the error.
        std::remove(staging.c_str());
        throw;
    }
    // The sink was local to the try block, so it is finished and destroyed before the bytes are
    // read back.
    std::string bytes = read_whole(staging);
    std::remove(staging.c_str());
    return bytes;
}

std::string jpeg_of(const Frame &f, YcMatrix matrix, const YcToYuv &to_yuv) {
    tjhandle tj = tjInitCompress();
    if (tj == nullptr) throw std::runtime_error("cannot start the JPEG encoder");
    // Starting from null and 0 lets the encoder allocate the output itself, which is why tjFree
    // releases it below.
    unsigned char *out = nullptr;
    unsigned long size = 0;
    int r = 0;
    const int bands = f.h >= 256 ? 4 : 1;
    if (matrix == YcMatrix::Bt601) {
        // Halves round up so that an odd last column or row keeps its chroma: 853x481 gives planes
        // of 427x241.
        const int cw = (f.w + 1) / 2, ch = (f.h + 1) / 2;
        std::vector<uint8_t> y(static_cast<size_t>(f.w) * f.h), u(static_cast<size_t>(cw) * ch), v(u.size());
        uint8_t *const planes[3] = {y.data(), u.data(), v.data()};
        const int strides[3] = {f.w, cw, cw};
        run_in_bands(f.h, bands, [&](int begin, int end) {
            to_yuv.convert(f.pixels.data(), f.pitch, f.w, f.h, planes, strides, begin, end);
        });
        const unsigned char *src[3] = {y.data(), u.data(), v.data()};
        r = tjCompressFromYUVPlanes(tj, src, f.w, strides, f.h, TJSAMP_420, &out, &size, 88, TJFLAG_FASTDCT);
    } else {
        std::vector<uint8_t> rgb(static_cast<size_t>(f.w) * static_cast<size_t>(f.h) * 3);
        // Each row fills its own f.w * 3 bytes of the buffer, so bands can run at once without a
        // lock.
        run_in_bands(f.h, bands, [&](int begin, int end) {
            for (int row = begin; row < end; ++row)
                yc_row_to_rgb24(&f.at(0, row), rgb.data() + static_cast<size_t>(row) * f.w * 3, f.w, matrix);
        });
        // The pitch of 0 tells the encoder that rows are packed with no padding, as the buffer
        // above is laid out.
        r = tjCompress2(tj, rgb.data(), f.w, 0, f.h, TJPF_RGB, &out, &size, TJSAMP_420, 88, TJFLAG_FASTDCT);
    }
    std::string bytes;
    if (r == 0) bytes.assign(reinterpret_cast<char *>(out), size);
    // The error text belongs to the handle, so it is copied before tjDestroy; the throw waits
    // until both are released.
    const std::string why = r == 0 ? "" : tjGetErrorStr2(tj);
    tjFree(out);
    tjDestroy(tj);
    if (r != 0) throw std::runtime_error("cannot encode the JPEG: " + why);
    return bytes;
}

}  // namespace velkaro
