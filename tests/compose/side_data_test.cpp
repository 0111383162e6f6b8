// The frame pass with a mask and a radius sequence in force, side by side
// with the plain reference across many settings: the mask's clipping and
// per-pixel test, and the sequence look-up.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/limits.h"
#include "tests/support/reference.h"
#include "tests/support/side_files.h"
#include "tests/support/plugin_fixture.h"

namespace velkaro::testing {
namespace {

class SideData : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        host->init_window();
    }

    void load(int button, const std::string &path) {
        host->on_load_dialog = [path](const LoadDialogRequest &) { return LoadDialogAnswer(path); };
        ASSERT_TRUE(host->press_button(button).result);
    }

    RefSettings settings() const { return settings_of(*host); }

    ScratchDir dir;
};

TEST_F(SideData, MaskAndSequenceMatchThePlainRuleAcrossSettings) {
    std::uint32_t seed = 99;
    auto next = [&seed](std::uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };

    // A mask narrower and lower than some frames and wider than others, of
    // blotches of sums around the threshold.
    RefMask mask;
    mask.width = 48;
    mask.height = 37;
    const Bmp bmp = mask_bmp(mask.width, mask.height, [&](int x, int y) {
        const int v = ((x / 3) * 7 + (y / 2) * 5) % 4;
        const uint8_t level = v == 0 ? 127 : v == 1 ? 128 : v == 2 ? 0 : 255;
        return Bgr{level, 128, 128};
    });
    for (int y = 0; y < mask.height; ++y)
        for (int x = 0; x < mask.width; ++x) {
            const int v = ((x / 3) * 7 + (y / 2) * 5) % 4;
            const uint8_t level = v == 0 ? 127 : v == 1 ? 128 : v == 2 ? 0 : 255;
            mask.bgr.insert(mask.bgr.end(), {level, 128, 128});
        }
    load(40101, dir.write("mask.bmp", bmp.bytes()));

    const std::vector<RefSequenceEntry> seq = {{0, 800}, {30, 2500}, {10, 0}, {200, 1200}, {5, 1500}};
    // "-5" reads as 5: a minus sign only separates digit runs.
    load(40103, dir.write("seq.csv", "0,800\n30,2500\n10,0\n200,1200\n-5,1500\n"));

    struct Size {
        int w, h, pitch;
    };
    const Size sizes[] = {{64, 48, 70}, {40, 30, 40}, {96, 40, 96}, {17, 13, 20}};
    const int frames[] = {0, 3, 10, 29, 30, 45, 90, 199, 200, 359};
    for (int round = 0; round < 120; ++round) {
        const Size &s = sizes[round % 4];
        host->set_track(TRACK_SPEED, 1 + static_cast<int>(next(500)));
        host->set_track(TRACK_RADIUS, 1 + static_cast<int>(next(3000)));
        host->set_track(TRACK_CUT, 25 + static_cast<int>(next(76)));
        host->set_track(TRACK_BACKGROUND, static_cast<int>(next(8)));
        for (int c = 0; c < CHECK_COUNT; ++c) host->set_check(c, next(2) != 0);
        const int frame = frames[next(10)];
        const Frame in = patterned_frame(s.w, s.h, s.pitch, round);
        Frame out = in;
        ASSERT_TRUE(host->process(out, frame));
        ASSERT_TRUE(same_pixels(out, reference_compose(settings(), frame, in, &mask, seq)))
            << "round " << round << ", frame " << frame << ", " << s.w << "x" << s.h;
    }
}

}  // namespace
}  // namespace velkaro::testing
