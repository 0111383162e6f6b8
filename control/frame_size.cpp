// The filter's frame limit (control/frame_size.h).
#include "control/frame_size.h"

#include "common/errors.h"
#include "host/limits.h"

namespace velkaro {

// Both limits are inclusive, and each holds by itself: a frame too wide is refused however low it
// is.
bool frame_fits(int w, int h) { return w <= FRAME_MAX_W && h <= FRAME_MAX_H; }

void check_frame_size(int w, int h, bool fit_offered, const std::string &name) {
    if (frame_fits(w, h)) return;
    // The optional parts drop out whole, so the sentence reads properly with or without a name and
    // the --fit hint.
    throw UsageError("frames of " + std::to_string(w) + "x" + std::to_string(h) + (name.empty() ? "" : " in " + name) +
                     " are larger than the filter's limit of " + std::to_string(FRAME_MAX_W) + "x" +
                     std::to_string(FRAME_MAX_H) +
                     (fit_offered ? " (--fit scales them down to it for the filter and back up after)" : ""));
}

}  // namespace velkaro
