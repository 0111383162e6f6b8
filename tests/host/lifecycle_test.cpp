// What the start callback must leave alone and what the frame pass must not
// take from before it: a second func_init keeps the side data in force, and
// the first frame after func_init owes nothing to what the scratch frame or
// the padding columns held.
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

// Pseudo-random values over the whole range of a component, so that no
// garbage happens to look like a cleared pixel.
class Garbage {
public:
    explicit Garbage(std::uint32_t seed) : state_(seed) {}
    PIXEL_YC pixel() { return PIXEL_YC{next(), next(), next()}; }

private:
    short next() {
        state_ = state_ * 1664525u + 1013904223u;
        return static_cast<short>(static_cast<std::uint16_t>(state_ >> 16));
    }
    std::uint32_t state_;
};

class Lifecycle : public HostTest {
protected:
    RefSettings settings() const { return settings_of(*host); }

    void load(int button, const std::string &path) {
        host->on_load_dialog = [path](const LoadDialogRequest &) { return LoadDialogAnswer(path); };
        const ButtonPress p = host->press_button(button);
        ASSERT_TRUE(p.result);
        ASSERT_TRUE(p.message_boxes.empty());
    }

    // One frame through func_proc with `temp` as the host's scratch frame.
    bool process_with_temp(Frame &frame, std::vector<PIXEL_YC> &temp, int frame_number) {
        FILTER_PROC_INFO info = frame_info(frame, temp.data(), host.get(), frame_number);
        return host->filter().func_proc(&host->filter(), &info) != FALSE;
    }

    ScratchDir dir;
};

TEST_F(Lifecycle, SecondStartKeepsTheLoadedMaskAndSequence) {
    host->init_window();
    // A mask of round blotches and a sequence that moves the orbit out at
    // frame 20: both change the frame below, so losing either shows.
    RefMask mask;
    mask.width = 48;
    mask.height = 32;
    auto dark_at = [](int x, int y) { return ((x - 12) * (x - 12) + (y - 8) * (y - 8)) % 97 < 60; };
    for (int y = 0; y < mask.height; ++y)
        for (int x = 0; x < mask.width; ++x) {
            const uint8_t v = dark_at(x, y) ? 0 : 255;
            mask.bgr.insert(mask.bgr.end(), {v, v, v});
        }
    load(40101, dir.write("mask.bmp", mask_bmp(mask.width, mask.height, [&](int x, int y) {
                                          return dark_at(x, y) ? kDark : kLight;
                                      }).bytes()));
    load(40103, dir.write("seq.csv", "0,1000\n20,1700\n"));
    host->set_check(CHECK_USE_SEQUENCE, true);
    const std::vector<RefSequenceEntry> seq = {{0, 1000}, {20, 1700}};

    const Frame in = patterned_frame(48, 32, 52);
    const int frame_number = 25;
    Frame before = in;
    ASSERT_TRUE(host->process(before, frame_number));
    const Frame want = reference_compose(settings(), frame_number, in, &mask, seq);
    ASSERT_TRUE(same_pixels(before, want));
    // The case means something only if the mask and the sequence both count.
    ASSERT_FALSE(same_pixels(want, reference_compose(settings(), frame_number, in, nullptr, seq)));
    ASSERT_FALSE(same_pixels(want, reference_compose(settings(), frame_number, in, &mask, {})));

    EXPECT_TRUE(host->filter().func_init(&host->filter()));
    Frame after = in;
    ASSERT_TRUE(host->process(after, frame_number));
    EXPECT_TRUE(same_pixels(after, before));
}

TEST_F(Lifecycle, FirstFrameAfterStartOwesNothingToTheScratchFrameOrThePadding) {
    struct Case {
        int w, h, pitch, frame;
        int radius, cut;
        int check;  // a check box to tick, or -1
    };
    // Orbits that leave gaps (background), overlaps with and without
    // blending, crops, odd sizes and wide padding.
    const Case cases[] = {
        {64, 48, 80, 0, 1000, 100, -1},  {64, 48, 80, 45, 1000, 100, -1}, {64, 48, 64, 30, 700, 100, 3},
        {40, 30, 48, 60, 1600, 100, 4},  {33, 21, 40, 10, 1000, 60, -1},  {17, 13, 32, 200, 2500, 100, 3},
        {96, 40, 100, 90, 400, 25, 1},   {64, 48, 72, 135, 1200, 80, 5},
    };
    Garbage garbage(7);
    int round = 0;
    for (const Case &c : cases) {
        host->stop();
        host->start();
        host->set_track(TRACK_RADIUS, c.radius);
        host->set_track(TRACK_CUT, c.cut);
        for (int i = 0; i < CHECK_COUNT; ++i) host->set_check(i, i == c.check);

        Frame in = patterned_frame(c.w, c.h, c.pitch, round++);
        for (int y = 0; y < c.h; ++y)
            for (int x = c.w; x < c.pitch; ++x) in.at(x, y) = garbage.pixel();
        std::vector<PIXEL_YC> temp(static_cast<size_t>(c.pitch) * static_cast<size_t>(c.h));
        for (PIXEL_YC &p : temp) p = garbage.pixel();

        Frame out = in;
        ASSERT_TRUE(process_with_temp(out, temp, c.frame));
        EXPECT_TRUE(same_pixels(out, reference_compose(settings(), c.frame, in)))
            << c.w << "x" << c.h << " pitch " << c.pitch << ", frame " << c.frame;
    }
}

}  // namespace
}  // namespace velkaro::testing
