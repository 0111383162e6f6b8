// A frame's colour from its tags (control/colour.h).
#include "control/colour.h"

namespace velkaro {

FrameColour decide_colour(const ColourTags &tags) {
    FrameColour c;
    if (tags.rgb) return c;  // the editor's own scale and matrix
    switch (tags.matrix) {
    case ColourTags::Matrix::Bt709: c.matrix = YcMatrix::Bt709; break;
    case ColourTags::Matrix::Bt2020: c.matrix = YcMatrix::Bt2020; break;
    default: c.matrix = YcMatrix::Bt601; break;  // untagged, BT.601 and the rest: the editor's own
    }
    c.full_range = tags.range == ColourTags::Range::Full;
    switch (tags.siting) {
    case ColourTags::Siting::Centre: c.cosited_x = false, c.cosited_y = false; break;
    case ColourTags::Siting::TopLeft: c.cosited_x = true, c.cosited_y = true; break;
    case ColourTags::Siting::Top: c.cosited_x = false, c.cosited_y = true; break;
    default: c.cosited_x = true, c.cosited_y = false; break;  // left, or not said: video's own
    }
    return c;
}

void apply_colour(const FrameColour &colour, YuvLayout *layout) {
    layout->full_range = colour.full_range;
    layout->cosited_x = colour.cosited_x;
    layout->cosited_y = colour.cosited_y;
}

}  // namespace velkaro
