// The frame pass against the plain reference over many frames, sizes and
// settings, called as a careless host might: the scratch frame full of
// leftovers and the padding columns of the frame full of rubbish.  Neither
// may show in the result.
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

// A small linear congruential generator: the same cases on every run.
class Random {
public:
    explicit Random(std::uint32_t seed) : seed_(seed) {}
    std::uint32_t below(std::uint32_t n) {
        seed_ = seed_ * 1664525u + 1013904223u;
        return (seed_ >> 8) % n;
    }
    int between(int lo, int hi) { return lo + static_cast<int>(below(static_cast<std::uint32_t>(hi - lo + 1))); }
    short any_short() { return static_cast<short>(static_cast<int>(below(65536)) - 32768); }

private:
    std::uint32_t seed_;
};

class FramePassSweep : public HostTest {
protected:
    RefSettings settings() const { return settings_of(*host); }

    // A picture with random values in its padding columns.
    Frame picture(int w, int h, int pitch, int seed) {
        Frame f = patterned_frame(w, h, pitch, seed);
        for (int y = 0; y < h; ++y)
            for (int x = w; x < f.pitch; ++x)
                f.at(x, y) = PIXEL_YC{rubbish_.any_short(), rubbish_.any_short(), rubbish_.any_short()};
        return f;
    }

    // One frame through the callback with a scratch frame of leftovers;
    // true when the result is the reference's, pixel for pixel, padding
    // included.
    ::testing::AssertionResult matches(const Frame &in, int frame_number, const RefMask *mask = nullptr) {
        Frame out = in;
        temp_.resize(out.pixels.size());
        for (PIXEL_YC &p : temp_) p = PIXEL_YC{rubbish_.any_short(), rubbish_.any_short(), rubbish_.any_short()};
        FILTER_PROC_INFO info = frame_info(out, temp_.data(), host.get(), frame_number);
        if (!plugin().definition()->func_proc(&host->filter(), &info))
            return ::testing::AssertionFailure() << "the callback failed";
        ::testing::AssertionResult same = same_pixels(out, reference_compose(settings(), frame_number, in, mask));
        if (!same) {
            same << " at frame " << frame_number << ", " << in.w << "x" << in.h << " pitch " << in.pitch
                 << ", tracks";
            for (int i = 0; i < 4; ++i) same << " " << host->track(i);
            same << ", checks";
            for (int i = 0; i < 8; ++i) same << " " << host->check(i);
        }
        return same;
    }

    Random rubbish_{777};
    std::vector<PIXEL_YC> temp_;
};

// Every angle of a whole turn, for the settings that move the quadrants
// differently.
TEST_F(FramePassSweep, EveryFrameOfATurn) {
    struct Case {
        const char *name;
        std::vector<int> checks;
        int radius, cut;
    };
    const Case cases[] = {
        {"defaults", {}, 1000, 100},
        {"counter-clockwise", {CHECK_COUNTER_CLOCKWISE}, 1000, 100},
        {"blending", {CHECK_BLEND}, 1000, 100},
        {"ring order, half radius", {CHECK_RING}, 500, 100},
        {"blending, near the centre", {CHECK_BLEND}, 300, 100},
        {"true circle", {CHECK_TRUE_CIRCLE}, 1000, 100},
        {"true circle, 90 degrees apart, blending", {CHECK_TRUE_CIRCLE, CHECK_FIXED_90, CHECK_BLEND}, 1000, 100},
        {"swing", {CHECK_SWING}, 2500, 100},
        {"strong swing, ring order, cropped", {CHECK_SWING, CHECK_STRONG_SWING, CHECK_RING}, 700, 60},
        {"cropped, wide radius", {}, 1800, 37},
    };
    struct Size {
        int w, h, pitch;
    };
    // 854 = 4 * 213 + 2: the left quadrants sit a column off their home.
    const Size sizes[] = {{854, 36, 864}, {97, 61, 100}, {64, 48, 64}};
    for (const Case &c : cases) {
        for (int i = 0; i < CHECK_COUNT; ++i) host->set_check(i, false);
        for (int check : c.checks) host->set_check(check, true);
        host->set_track(TRACK_RADIUS, c.radius);
        host->set_track(TRACK_CUT, c.cut);
        for (const Size &s : sizes) {
            const Frame in = picture(s.w, s.h, s.pitch, s.w);
            for (int frame = 0; frame < 360; ++frame) {
                ASSERT_TRUE(matches(in, frame)) << c.name;
            }
        }
    }
}

// Random sizes (odd, tiny, with and without padding) and settings.
TEST_F(FramePassSweep, RandomSettingsAndSizes) {
    Random r(2024);
    for (int round = 0; round < 1500; ++round) {
        const int w = r.below(4) == 0 ? r.between(1, 9) : r.between(10, 140);
        const int h = r.below(4) == 0 ? r.between(1, 9) : r.between(10, 90);
        const int pitch = w + (r.below(2) ? 0 : r.between(1, 12));
        host->set_track(TRACK_SPEED, r.between(1, 500));
        host->set_track(TRACK_RADIUS, r.between(1, 3000));
        host->set_track(TRACK_CUT, r.between(25, 100));
        host->set_track(TRACK_BACKGROUND, r.between(0, 7));
        for (int c = 0; c < CHECK_USE_SEQUENCE; ++c) host->set_check(c, r.below(2) != 0);
        const int frame = r.below(8) == 0 ? r.between(-100000, 100000) : r.between(0, 359);
        ASSERT_TRUE(matches(picture(w, h, pitch, round), frame)) << "round " << round;
    }
}

// Frames as large as a video's, at a few angles each.
TEST_F(FramePassSweep, VideoSizes) {
    struct Size {
        int w, h, pitch;
    };
    const Size sizes[] = {{640, 480, 640}, {854, 480, 864}, {1280, 720, 1280}, {1920, 1080, 1920}};
    const int frames[] = {0, 17, 45, 90, 133, 180, 222, 270, 315, 359};
    const std::vector<std::vector<int>> settings = {{}, {CHECK_BLEND}, {CHECK_RING}, {CHECK_TRUE_CIRCLE, CHECK_SWING}};
    for (const Size &s : sizes) {
        const Frame in = picture(s.w, s.h, s.pitch, 5);
        for (const std::vector<int> &checks : settings) {
            for (int i = 0; i < CHECK_COUNT; ++i) host->set_check(i, false);
            for (int check : checks) host->set_check(check, true);
            host->set_track(TRACK_RADIUS, checks.empty() ? 1000 : 600);
            for (int frame : frames) ASSERT_TRUE(matches(in, frame));
        }
    }
}

class FramePassMaskSweep : public FramePassSweep {
protected:
    void SetUp() override {
        FramePassSweep::SetUp();
        host->init_window();
    }

    // Loads a mask of w x h whose pixel (x, y) is colour(x, y), and keeps
    // the same picture for the reference.
    void load_mask(int w, int h, const std::function<Bgr(int, int)> &colour) {
        mask_.width = w;
        mask_.height = h;
        mask_.bgr.clear();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const Bgr c = colour(x, y);
                mask_.bgr.insert(mask_.bgr.end(), c.begin(), c.end());
            }
        const std::string path = dir_.write("mask.bmp", mask_bmp(w, h, colour).bytes());
        host->on_load_dialog = [path](const LoadDialogRequest &) { return LoadDialogAnswer(path); };
        ASSERT_TRUE(host->press_button(40101).result);
    }

    RefMask mask_;
    ScratchDir dir_;
};

// Masks of long runs and of single pixels, sums either side of the
// threshold, narrower and wider than the frames.
TEST_F(FramePassMaskSweep, RandomSettingsSizesAndMasks) {
    struct MaskCase {
        const char *name;
        int w, h;
        std::function<Bgr(int, int)> colour;
    };
    Random noise(31);
    std::vector<Bgr> speckle(200 * 150);
    for (Bgr &c : speckle) {
        // Sums from 380 to 387 and the two ends.
        const int k = noise.between(0, 9);
        const int sum = k == 0 ? 0 : k == 9 ? 765 : 379 + k;
        c = Bgr{static_cast<uint8_t>(sum / 3), static_cast<uint8_t>(sum / 3),
                static_cast<uint8_t>(sum - 2 * (sum / 3))};
    }
    const MaskCase masks[] = {
        {"rings", 200, 150,
         [](int x, int y) {
             const int d = ((x % 50) - 25) * ((x % 50) - 25) + ((y % 40) - 20) * ((y % 40) - 20);
             return (d / 60) % 2 ? kLight : kDark;
         }},
        {"speckle at the threshold", 200, 150, [&speckle](int x, int y) { return speckle[y * 200 + x]; }},
        {"stripes, smaller than most frames", 36, 25,
         [](int x, int y) { return (x / 3 + y / 5) % 2 ? Bgr{127, 128, 128} : Bgr{128, 128, 128}; }},
        {"all kept", 160, 120, [](int, int) { return Bgr{127, 128, 128}; }},
    };
    Random r(99);
    for (const MaskCase &m : masks) {
        load_mask(m.w, m.h, m.colour);
        for (int round = 0; round < 300; ++round) {
            const int w = r.below(5) == 0 ? r.between(1, 12) : r.between(13, 230);
            const int h = r.below(5) == 0 ? r.between(1, 12) : r.between(13, 170);
            const int pitch = w + (r.below(2) ? 0 : r.between(1, 9));
            host->set_track(TRACK_SPEED, r.between(1, 500));
            host->set_track(TRACK_RADIUS, r.between(1, 3000));
            host->set_track(TRACK_CUT, r.between(25, 100));
            host->set_track(TRACK_BACKGROUND, r.between(0, 7));
            for (int c = 0; c < CHECK_USE_SEQUENCE; ++c) host->set_check(c, r.below(2) != 0);
            const int frame = r.between(0, 359);
            ASSERT_TRUE(matches(picture(w, h, pitch, round), frame, &mask_)) << m.name << ", round " << round;
        }
    }
}

// A mask the frame's own size over whole turns, and the mask switched off
// again: nothing of the masked frames stays behind.
TEST_F(FramePassMaskSweep, WholeTurnsWithAFrameSizedMask) {
    const int w = 320, h = 180;
    load_mask(w, h, [](int x, int y) {
        const int ex = 2 * (x % 160) - 160, ey = 2 * (y % 90) - 90;
        return ex * ex * 81 + ey * ey * 256 <= 81 * 256 * 50 ? kDark : kLight;
    });
    const Frame in = picture(w, h, w + 4, 1);
    for (const std::vector<int> &checks : std::vector<std::vector<int>>{{}, {CHECK_BLEND}, {CHECK_RING}}) {
        for (int i = 0; i < CHECK_COUNT; ++i) host->set_check(i, false);
        for (int check : checks) host->set_check(check, true);
        host->set_track(TRACK_RADIUS, 700);
        for (int frame = 0; frame < 360; frame += 3) ASSERT_TRUE(matches(in, frame, &mask_)) << frame;
    }
    ASSERT_TRUE(host->press_button(40102).result);
    for (int frame = 0; frame < 360; frame += 7) ASSERT_TRUE(matches(in, frame)) << frame;
}

}  // namespace
}  // namespace velkaro::testing
