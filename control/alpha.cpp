// Alpha through the filter as its picture goes (control/alpha.h).
#include "control/alpha.h"

#include "host/limits.h"

namespace velkaro {

// Runs an alpha plane, held as luma, through the host like a picture, with the background track at
// 0 for that one call. The user's value is put back on both ways out, return and exception.
bool process_alpha(EditorHost &host, Frame &alpha, int number, int frame_count) {
    const int background = host.track(TRACK_BACKGROUND);
    host.set_track(TRACK_BACKGROUND, 0);  // black: luma 0, below every alpha's
    bool done = false;
    try {
        done = host.process(alpha, number, frame_count);
    } catch (...) {
        host.set_track(TRACK_BACKGROUND, background);
        throw;
    }
    host.set_track(TRACK_BACKGROUND, background);
    return done;
}

// `step` is the byte distance between alphas, so they can be read out of interleaved pixels.
void alpha_row_to_yc(const uint8_t *alpha, int step, int w, PIXEL_YC *out) {
    for (int x = 0; x < w; ++x, alpha += step) {
        out[x].y = static_cast<short>(kAlphaLumaFloor + kAlphaLumaStep * *alpha);
        out[x].cb = 0;
        out[x].cr = 0;
    }
}

void yc_row_to_alpha(const PIXEL_YC *in, int w, uint8_t *alpha, int step) {
    for (int x = 0; x < w; ++x, alpha += step) {
        const int y = in[x].y;
        // Blending averages lumas at or above the floor, which stay there, so a lower one marks
        // bare background.
        if (y < kAlphaLumaFloor) {
            *alpha = kBackgroundAlpha8;
        } else {
            // Rounds down: alphas 10 and 11 blended come back as 10. The cap keeps 256 from
            // wrapping to 0.
            const int a = (y - kAlphaLumaFloor) / kAlphaLumaStep;
            *alpha = static_cast<uint8_t>(a > 255 ? 255 : a);
        }
    }
}

void alpha_to_frame(const uint8_t *alpha, size_t row_bytes, int step, int w, int h, Frame &out) {
    if (out.w != w || out.h != h) out = Frame(w, h);
    for (int r = 0; r < h; ++r) alpha_row_to_yc(alpha + static_cast<size_t>(r) * row_bytes, step, w, &out.at(0, r));
}

// `in` must be at least w by h; its size isn't checked here.
void frame_to_alpha(const Frame &in, uint8_t *alpha, size_t row_bytes, int step, int w, int h) {
    for (int r = 0; r < h; ++r) yc_row_to_alpha(&in.at(0, r), w, alpha + static_cast<size_t>(r) * row_bytes, step);
}

}  // namespace velkaro
