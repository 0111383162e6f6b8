// --fit for frames that come from outside the library's own sources (the
// GStreamer element's): a frame's samples scaled down to the filter's size
// into editor pixels, and the filter's frames scaled back up, by the one
// scaling that the command's --fit uses, so that both give the same pixels.
#ifndef VELKARO_MEDIA_FIT_H
#define VELKARO_MEDIA_FIT_H

#include <cstdint>
#include <memory>

#include "pixels/frame.h"

namespace velkaro {

// A frame's samples, their format as FFmpeg names it ("yuv420p", "nv12",
// "rgb24": av_get_pix_fmt's names), its planes in FFmpeg's order.
struct FitPicture {
    const char *format = nullptr;
    const uint8_t *planes[4] = {};
    int strides[4] = {};
    int w = 0, h = 0;
    bool full_range = false;
    // Where halved chroma sits, as YuvLayout has it: on the left pixel,
    // between the rows (video's own) by default.
    bool cosited_x = true, cosited_y = false;
};

// The size --fit scales w x h to: the largest within max_w x max_h of the
// same aspect (w x h itself when it fits).
void fit_frame_size(int w, int h, int max_w, int max_h, int *fit_w, int *fit_h);

// One host's scaling both ways; each direction keeps its own state, so the
// two may run at once on two threads, each direction on one at a time.
class FitScaler {
public:
    FitScaler();
    ~FitScaler();
    FitScaler(const FitScaler &) = delete;
    FitScaler &operator=(const FitScaler &) = delete;

    // Whether the libraries know the format's name.
    static bool takes(const char *format);

    // `in` scaled to out.w x out.h into `out`'s editor pixels, as the
    // command's source scales a decoded frame of the same samples.  Throws
    // UserError for a format the libraries cannot scale.
    void down(const FitPicture &in, Frame &out);
    // The filter's frame `small` scaled to big.w x big.h into `big`, as the
    // command scales its frames back.
    void up(const Frame &small, Frame &big);

private:
    struct Down;
    struct Up;
    std::unique_ptr<Down> down_;
    std::unique_ptr<Up> up_;
};

}  // namespace velkaro

#endif
