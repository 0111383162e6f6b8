// Fuzzes the keys' reading: the input's first byte picks the frame rate, the
// rest is the text of the keys.  What is read must give at each key its own
// value, read back the same from its own writing, and give a whole value in
// the range.
#include <stdint.h>
#include <stdlib.h>

#include <cmath>
#include <string>

#include "common/errors.h"
#include "control/keys.h"

using namespace velkaro::keys;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    static const Rate rates[] = {{25, 1}, {30000, 1001}, {24, 1}, {0, 1}, {60000, 1001}, {1, 1000}, {2147483647, 1}};
    const Rate rate = rates[data[0] % (sizeof rates / sizeof rates[0])];
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    Curve curve;
    try {
        curve = Curve::parse(text, rate);
    } catch (const velkaro::UsageError &) {
        return 0;
    }
    const auto &keys = curve.keys();
    const Curve again = Curve::parse(curve.to_string(), Rate{});
    for (size_t i = 0; i < keys.size(); ++i) {
        const int64_t frames[] = {keys[i].frame - 1, keys[i].frame, keys[i].frame + 1,
                                  i + 1 < keys.size() ? (keys[i].frame + keys[i + 1].frame) / 2 : keys[i].frame + 9};
        if (curve.value_at(keys[i].frame) != keys[i].value || curve.held_at(keys[i].frame) != keys[i].value) abort();
        for (int64_t f : frames) {
            // (Keys near the limits of a double may overflow between them,
            // to infinity or NaN, in MLT too: both readings must agree.)
            const double v = curve.value_at(f);
            if (again.value_at(f) != v && !(std::isnan(v) && std::isnan(again.value_at(f)))) abort();
            const int w = whole_value(v, 1, 3000);
            if (w < 1 || w > 3000) abort();
        }
    }
    try {
        const Setting s = Setting::parse(text, rate, Range{"radius", 1, 3000, false});
        for (const Key &k : keys)
            if (s.value_at(k.frame) < 1 || s.value_at(k.frame) > 3000) abort();
    } catch (const velkaro::UsageError &) {
    }
    return 0;
}
