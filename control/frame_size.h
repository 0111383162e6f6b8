// The largest frame the filter turns, as every host refuses a larger one.
#ifndef VELKARO_CONTROL_FRAME_SIZE_H
#define VELKARO_CONTROL_FRAME_SIZE_H

#include <string>

namespace velkaro {

// Whether a w x h frame is within the filter's limit (host/limits.h).
bool frame_fits(int w, int h);

// UsageError for frames beyond the limit, naming `name` where given; with
// `fit_offered` the refusal names --fit, which scales them down for the
// filter and back.
void check_frame_size(int w, int h, bool fit_offered = false, const std::string &name = "");

}  // namespace velkaro

#endif
