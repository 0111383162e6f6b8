// Alpha through the filter, the same in every host: a picture's alpha plane
// goes through the plug-in as its picture does, in a second pass of the same
// frame (settings, side files, number), so a quadrant's alpha lands where its
// pixels land, the background is opaque and blending averages alpha as it
// averages the picture.
#ifndef VELKARO_CONTROL_ALPHA_H
#define VELKARO_CONTROL_ALPHA_H

#include <cstddef>
#include <cstdint>

#include "editor/editor_host.h"
#include "host/filter_abi.h"
#include "pixels/frame.h"

namespace velkaro {

// The alpha pass's picture: alpha a (0 to 255) as luma kAlphaLumaFloor +
// kAlphaLumaStep * a, chroma 0.  The pass runs on a black background (luma
// 0), below every alpha's luma, so what the quadrants leave uncovered reads
// back opaque.  The plug-in's blend halves sums with truncation; on these
// lumas that is the same as halving the alphas themselves, and what the
// truncation leaves over stays below one step, so the reading back is exact.
constexpr int kAlphaLumaFloor = 16;
constexpr int kAlphaLumaStep = 15;
constexpr uint8_t kBackgroundAlpha8 = 255;

// The alpha pass on a host that has just run the picture's frame, with the
// picture's settings and side files still on it: `alpha` through the plug-in
// as frame `number` on a black background (the background decides no
// pixel's place), the host's background put back after.  The plug-in's
// result.
bool process_alpha(EditorHost &host, Frame &alpha, int number, int frame_count = 0);

// One row of w alpha samples, each `step` bytes after the last (1 for a
// plane, 4 for RGBA's or AYUV's), into the alpha pass's picture, and back.
void alpha_row_to_yc(const uint8_t *alpha, int step, int w, PIXEL_YC *out);
void yc_row_to_alpha(const PIXEL_YC *in, int w, uint8_t *alpha, int step);

// A whole picture's alpha: h rows `row_bytes` apart, into `out` (w x h, its
// size kept where it already is), and back.
void alpha_to_frame(const uint8_t *alpha, size_t row_bytes, int step, int w, int h, Frame &out);
void frame_to_alpha(const Frame &in, uint8_t *alpha, size_t row_bytes, int step, int w, int h);

}  // namespace velkaro

#endif
