// The one decision of a frame's colour, the same in every host: the matrix
// the plug-in's rgb2yc converts through and RGB pictures come back by, the
// range of the samples, and where halved chroma sits, from whatever tags the
// host has (FFmpeg's frame fields, GStreamer's caps, MLT's properties).  What
// is untagged gets one rule: BT.601, the editor's own matrix; limited range;
// chroma sited left, as MPEG video sites it.  And alpha, decided once.
#ifndef VELKARO_CONTROL_COLOUR_H
#define VELKARO_CONTROL_COLOUR_H

#include "pixels/convert.h"

namespace velkaro {

// What a host's tags say, each "unknown" where they say nothing.
struct ColourTags {
    enum class Matrix { Unknown, Bt601, Bt709, Bt2020, Other } matrix = Matrix::Unknown;
    enum class Range { Unknown, Limited, Full } range = Range::Unknown;
    // Where halved chroma sits against the luma samples, across and down:
    // cosited with the first column or row, or between two.
    enum class Siting { Unknown, Left, Centre, TopLeft, Top } siting = Siting::Unknown;
    bool rgb = false;  // RGB samples: the editor's own scale and matrix
};

struct FrameColour {
    YcMatrix matrix = YcMatrix::Bt601;
    bool full_range = false;
    bool cosited_x = true;
    bool cosited_y = false;
};

FrameColour decide_colour(const ColourTags &tags);

// The decision put on a YUV layout (range and siting).
void apply_colour(const FrameColour &colour, YuvLayout *layout);

// The alpha of a host that makes the filtered frame opaque: the background
// behind the quadrants is solid.  A host that keeps a picture's alpha runs
// it through the plug-in as the picture goes (control/alpha.h), and what no
// quadrant covers comes out at this same opaque alpha.
constexpr int kFilteredAlpha8 = 255;

}  // namespace velkaro

#endif
