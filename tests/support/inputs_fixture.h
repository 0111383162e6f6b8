// A host with a source open and the settings window announced, with helpers
// to answer the file dialog, to render a small patterned frame, and to tell
// which mask and which radius sequence are in force.
#ifndef VELKARO_TESTS_INPUTS_FIXTURE_H
#define VELKARO_TESTS_INPUTS_FIXTURE_H

#include <functional>
#include <optional>
#include <string>

#include "host/limits.h"
#include "pixels/convert.h"
#include "tests/support/side_files.h"
#include "tests/support/plugin_fixture.h"
#include "winapi/standin.h"

namespace velkaro::testing {

constexpr int kMaskLoad = 40101;
constexpr int kMaskClear = 40102;
constexpr int kSeqLoad = 40103;

class InputsTest : public HostTest {
protected:
    static constexpr int kW = 16;
    static constexpr int kH = 8;

    void SetUp() override {
#ifndef _WIN32
        standin_reset();
#endif
        HostTest::SetUp();
        host->init_window();
    }

    // Every dialog from now on is answered with `path` (none: cancelled).
    void answer(std::optional<std::string> path) {
        host->on_load_dialog = [path](const LoadDialogRequest &) { return path; };
    }

    ButtonPress press_with(int button, const std::optional<std::string> &path) {
        answer(path);
        return host->press_button(button);
    }

    ButtonPress load_mask(const Bmp &bmp, const std::string &name = "mask.bmp") {
        return press_with(kMaskLoad, dir.write(name, bmp.bytes()));
    }

    ButtonPress load_sequence(const std::string &text, const std::string &name = "seq.csv") {
        return press_with(kSeqLoad, dir.write(name, text));
    }

    // The patterned frame through the filter.
    Frame render(int frame_number = 0, int w = kW, int h = kH) {
        Frame f = patterned_frame(w, h);
        host->process(f, frame_number);
        return f;
    }

    // --- masks ---

    // The blue background of the default settings.
    static PIXEL_YC background() { return rgb_to_yc(PIXEL{255, 0, 0}); }

    // At frame 0 with the default settings every quadrant sits at home, so a
    // pixel is the source's own where the mask keeps it and the background
    // where it cuts it away.
    Frame expected(int mw, int mh, const std::function<Bgr(int, int)> &colour) {
        Frame f = patterned_frame(kW, kH);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                bool kept = x < mw && y < mh;
                if (kept) {
                    const Bgr c = colour(x, y);
                    kept = c[0] + c[1] + c[2] <= 383;
                }
                if (!kept) f.at(x, y) = background();
            }
        return f;
    }

    // The left half light: a mask whose being in force shows.
    static Bgr left_light(int x, int) { return x < kW / 2 ? kLight : kDark; }

    // --- radius sequences ---

    static constexpr int kTrackRadius = 500;  // in force wherever the sequence gives nothing

    // The sequence in use, over the track bar's kTrackRadius.
    void use_sequence() {
        host->set_track(TRACK_RADIUS, kTrackRadius);
        host->set_check(CHECK_USE_SEQUENCE, true);
    }

    // Frame `frame` rendered with the sequence equals the one rendered with
    // the track bar at `radius` and no sequence.
    ::testing::AssertionResult radius_at(int frame, int radius) {
        const Frame with_sequence = render(frame, 32, 16);
        host->set_check(CHECK_USE_SEQUENCE, false);
        host->set_track(TRACK_RADIUS, radius);
        const Frame with_track = render(frame, 32, 16);
        host->set_check(CHECK_USE_SEQUENCE, true);
        host->set_track(TRACK_RADIUS, kTrackRadius);
        ::testing::AssertionResult r = same_pixels(with_sequence, with_track);
        if (!r) r << " (frame " << frame << ", radius " << radius << ")";
        return r;
    }

    ScratchDir dir;
};

}  // namespace velkaro::testing

#endif
