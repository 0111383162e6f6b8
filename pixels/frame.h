// A frame of the editor's pixels (yc48), laid out as the editor holds it.
#ifndef VELKARO_PIXELS_FRAME_H
#define VELKARO_PIXELS_FRAME_H

#include <cstddef>

#include "host/filter_abi.h"
#include "pixels/pixel_memory.h"

namespace velkaro {

// h rows of `pitch` pixels, of which the first w are the picture.
struct Frame {
    Frame() = default;
    Frame(int width, int height, int row_pitch = 0)
        : w(width), h(height), pitch(row_pitch > 0 ? row_pitch : width),
          pixels(static_cast<size_t>(pitch) * static_cast<size_t>(height), PIXEL_YC{0, 0, 0}) {}

    int w = 0;
    int h = 0;
    int pitch = 0;
    PixelVector pixels;

    PIXEL_YC &at(int x, int y) { return pixels[static_cast<size_t>(y) * pitch + x]; }
    const PIXEL_YC &at(int x, int y) const { return pixels[static_cast<size_t>(y) * pitch + x]; }
};

}  // namespace velkaro

#endif
