// The plug-in under test (VELKARO_PLUGIN, else the one built here), loaded
// once for the program; a patterned frame whose three components vary on
// their own over the whole scale (modulo 4097: y 0 to 4096, cb and cr -2048
// to 2048), with the pitch's padding set to a value no pixel has, so that
// a write past the width shows; and the fixture's host, started and stopped
// round each test.
#include "tests/support/plugin_fixture.h"

#include <cstdlib>
#include <sstream>

namespace velkaro::testing {

std::string plugin_path() {
    if (const char *p = std::getenv("VELKARO_PLUGIN")) return p;
#ifdef VELKARO_BUILT_PLUGIN
    return VELKARO_BUILT_PLUGIN;
#else
    return "Velkaro.auf";
#endif
}

PluginModule &plugin() {
    static std::unique_ptr<PluginModule> module = [] {
        std::string error;
        auto m = PluginModule::open(plugin_path(), &error);
        if (!m) {
            ADD_FAILURE() << error;
            std::abort();
        }
        return m;
    }();
    return *module;
}

Frame patterned_frame(int w, int h, int pitch, int seed) {
    Frame f(w, h, pitch);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < f.pitch; ++x) {
            PIXEL_YC &p = f.pixels[static_cast<size_t>(y) * f.pitch + x];
            if (x >= w) {
                p = PIXEL_YC{-7777, 7777, -7777};
                continue;
            }
            p.y = static_cast<short>((x * 7 + y * 13 + seed * 31) % 4097);
            p.cb = static_cast<short>(((x * 5 + y * 3 + seed) % 4097) - 2048);
            p.cr = static_cast<short>(((x * 11 + y * 17 + seed * 7) % 4097) - 2048);
        }
    }
    return f;
}

::testing::AssertionResult same_pixels(const Frame &a, const Frame &b) {
    if (a.w != b.w || a.h != b.h || a.pitch != b.pitch)
        return ::testing::AssertionFailure() << "geometry differs";
    for (int y = 0; y < a.h; ++y) {
        for (int x = 0; x < a.pitch; ++x) {
            const PIXEL_YC &p = a.at(x, y), &q = b.at(x, y);
            if (p.y != q.y || p.cb != q.cb || p.cr != q.cr) {
                std::ostringstream s;
                s << "pixel (" << x << ", " << y << ") is (" << p.y << ", " << p.cb << ", " << p.cr << ") vs ("
                  << q.y << ", " << q.cb << ", " << q.cr << ")";
                return ::testing::AssertionFailure() << s.str();
            }
        }
    }
    return ::testing::AssertionSuccess();
}

void HostTest::SetUp() {
    host = std::make_unique<EditorHost>(plugin());
    host->open_source("clip.avi");
    host->start();
}

void HostTest::TearDown() {
    host.reset();
}

}  // namespace velkaro::testing
