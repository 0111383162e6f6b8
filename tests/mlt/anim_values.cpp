// The values MLT's own animation gives a property at each frame, for the
// melt tests' reference renders: `mlt_anim_values KEYS LENGTH FPS` prints,
// for frames 0 to LENGTH-1, mlt_properties_anim_get_double rounded to the
// nearest whole number, halves away from zero.
#include <framework/mlt.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: mlt_anim_values KEYS LENGTH FPS\n");
        return 2;
    }
    const int length = std::atoi(argv[2]);
    mlt_properties p = mlt_properties_new();
    mlt_properties_set(p, "v", argv[1]);
    // Clock times and timecodes in the keys count at the profile's rate.
    mlt_profile profile = mlt_profile_init(nullptr);
    profile->frame_rate_num = std::atoi(argv[3]);
    profile->frame_rate_den = 1;
    mlt_properties_set_data(p, "_profile", profile, 0, nullptr, nullptr);
    for (int i = 0; i < length; ++i)
        std::printf("%lld\n", std::llround(mlt_properties_anim_get_double(p, "v", i, length)));
    mlt_properties_close(p);
    mlt_profile_close(profile);
    return 0;
}
