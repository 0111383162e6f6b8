// The pictures MLT hands the filter (planar 4:2:0, packed 4:2:2, planar
// 16-bit 4:2:2, RGB and RGBA) into the editor's pixels and back, through
// the command's own conversions and the colour control/ decides.
#ifndef VELKARO_MLT_IMAGE_H
#define VELKARO_MLT_IMAGE_H

#include <framework/mlt.h>

#include <cstdint>
#include <memory>

#include "control/colour.h"
#include "pixels/convert.h"
#include "pixels/frame.h"

namespace velkaro::mlt {

// Whether the filter takes pictures of this format, and of this size
// (halved chroma needs even sizes in MLT's layouts).
bool takes_format(mlt_image_format format);
bool takes_size(mlt_image_format format, int w, int h);

// The format to ask the producer for: the one it decoded into, where the
// filter takes that (4:2:0 as 4:2:2, as MLT takes it on its own), else
// none: the producer's own choice.  `pix_fmt` is FFmpeg's name of the decoded layout
// (null where unknown).
mlt_image_format format_to_ask(const char *pix_fmt, int w, int h);

// One picture's way in and out, for one format and colour.
class ImageConversion {
public:
    ImageConversion(mlt_image_format format, const FrameColour &colour);
    mlt_image_format format() const { return format_; }
    YcMatrix matrix() const { return colour_.matrix; }
    // `image` (w x h, MLT's layout) into `out`, and `in` back into `image`.
    void to_editor(const uint8_t *image, int w, int h, Frame &out) const;
    void from_editor(const Frame &in, uint8_t *image, int w, int h) const;

private:
    mlt_image_format format_;
    FrameColour colour_;
    YuvLayout layout_;
    std::unique_ptr<YuvToYc> in_;
    std::unique_ptr<YcToYuv> out_;
};

}  // namespace velkaro::mlt

#endif
