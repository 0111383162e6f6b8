// Prints a digest of the orbit over many frames, sizes and settings, for
// comparing builds: the Windows build's output (under Wine) must equal the
// Linux build's.  One line per group: the settings, a digest of every
// quadrant centre, and a digest of the bits of the orbit-scale doubles.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "compose/compose.h"

namespace {

struct Digest {
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    void add(const void *p, size_t n) {
        const unsigned char *b = static_cast<const unsigned char *>(p);
        for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    }
};

}  // namespace

int main() {
    const int sizes[][2] = {{640, 480}, {1920, 1080}, {4096, 2048}, {33, 17}};
    const int speeds[] = {100, 37, 500};
    const int radii[] = {1, 1000, 1700, 3000};
    struct Flags {
        const char *name;
        int swing, strong, circle, fixed90;
    };
    const Flags flags[] = {
        {"ellipse", 0, 0, 0, 0}, {"swing", 1, 0, 0, 0},  {"strong", 1, 1, 0, 0},
        {"circle", 0, 0, 1, 0},  {"fixed90", 0, 0, 1, 1}, {"circle-swing", 1, 0, 1, 0},
    };
    for (const auto &sz : sizes)
        for (int speed : speeds)
            for (int radius : radii)
                for (const Flags &f : flags) {
                    Digest centres, scales;
                    for (int frame = 0; frame < 3600; ++frame) {
                        ORBIT_INPUT in{};
                        in.hw = sz[0] / 2;
                        in.hh = sz[1] / 2;
                        in.qw = sz[0] / 4;
                        in.qh = sz[1] / 4;
                        in.theta = frame * (speed / 100.0);
                        in.rr = radius / 1000.0;
                        in.swing = f.swing;
                        in.strong = f.strong;
                        in.circle = f.circle;
                        in.fixed90 = f.fixed90;
                        int cx[4], cy[4];
                        orbit_centres(&in, cx, cy);
                        centres.add(cx, sizeof cx);
                        centres.add(cy, sizeof cy);
                        const ORBIT_SCALE s = orbit_scale(&in);
                        scales.add(&s.K, sizeof s.K);
                        scales.add(&s.R, sizeof s.R);
                    }
                    std::printf("%dx%d speed %d radius %d %s: centres %016llx scales %016llx\n", sz[0], sz[1], speed,
                                radius, f.name, static_cast<unsigned long long>(centres.h),
                                static_cast<unsigned long long>(scales.h));
                }
    return 0;
}
