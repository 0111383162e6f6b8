// The frame composition written out the plain way, pixel by pixel and step
// by step, with none of the whole-row shortcuts of the plug-in.  Tests run
// the plug-in and this side by side and demand the same pixels.
#ifndef VELKARO_TESTS_REFERENCE_H
#define VELKARO_TESTS_REFERENCE_H

#include <vector>

#include "editor/editor_host.h"
#include "host/limits.h"

namespace velkaro::testing {

struct RefSettings {
    int track[TRACK_COUNT] = {100, 1000, 100, 1};
    int check[CHECK_COUNT] = {0, 0, 0, 0, 0, 0, 0, 0};
};

// The host's track bars and check boxes as the reference's settings.
inline RefSettings settings_of(const EditorHost &host) {
    RefSettings s;
    for (int i = 0; i < 4; ++i) s.track[i] = host.track(i);
    for (int i = 0; i < 8; ++i) s.check[i] = host.check(i) ? 1 : 0;
    return s;
}

struct RefMask {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> bgr;  // top row first, 3 bytes a pixel, stride 3 * width
};

struct RefSequenceEntry {
    int frame;
    int value;
};

// Quadrant centres of one frame, in quadrant order.
void reference_centres(const RefSettings &s, int w, int h, int frame, const std::vector<RefSequenceEntry> &seq,
                       int cx[4], int cy[4]);

// The whole frame: returns the rewritten copy of `in`.
Frame reference_compose(const RefSettings &s, int frame, const Frame &in, const RefMask *mask = nullptr,
                        const std::vector<RefSequenceEntry> &seq = {});

}  // namespace velkaro::testing

#endif
