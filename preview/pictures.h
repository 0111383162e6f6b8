// The page's pictures of a frame: PNG through the media library (exact, as
// render writes them) and JPEG through libjpeg-turbo (for playing).
#ifndef VELKARO_PREVIEW_PICTURES_H
#define VELKARO_PREVIEW_PICTURES_H

#include <string>

#include "io/frame_io.h"
#include "pixels/convert.h"

namespace velkaro {

// A PNG of `f`, written through `staging` (a file name of ours, removed
// after); scaled to out_w x out_h where that differs from the frame's size,
// as render's outputs of a --fit source are.
std::string png_of(const Frame &f, const VideoInfo &info, const std::string &staging, int out_w, int out_h);

// A JPEG of `f`.  Frames on the editor's own matrix (BT.601) go to the
// encoder as `jpeg_planes`' full-range 4:2:0 planes (JPEG's own YCbCr);
// others through RGB.  Converted in bands on the media library's workers.
std::string jpeg_of(const Frame &f, YcMatrix matrix, const YcToYuv &jpeg_planes);

}  // namespace velkaro

#endif
