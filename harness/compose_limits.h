// Limits of the filter the command checks before rendering.
#ifndef VELKARO_HARNESS_COMPOSE_LIMITS_H
#define VELKARO_HARNESS_COMPOSE_LIMITS_H

namespace velkaro {

// Larger frames leave the filter unchanged: refuse them up front.
constexpr int kFrameMaxWidth = 4096;
constexpr int kFrameMaxHeight = 2048;

}  // namespace velkaro

#endif
