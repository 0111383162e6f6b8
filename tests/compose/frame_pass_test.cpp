// One frame through the plug-in, loaded as the editor loads it: what the
// picture looks like afterwards.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "host/limits.h"
#include "pixels/convert.h"
#include "tests/support/reference.h"
#include "tests/support/plugin_fixture.h"

namespace velkaro::testing {
namespace {

PIXEL_YC colour(unsigned char r, unsigned char g, unsigned char b) {
    PIXEL p;
    p.r = r;
    p.g = g;
    p.b = b;
    return rgb_to_yc(p);
}

bool equal(const PIXEL_YC &a, const PIXEL_YC &b) {
    return a.y == b.y && a.cb == b.cb && a.cr == b.cr;
}

const PIXEL_YC kBlue = {467, 2048, -333};

// A frame filled with one value.
Frame flat_frame(int w, int h, PIXEL_YC v, int pitch = 0) {
    Frame f(w, h, pitch);
    for (auto &p : f.pixels) p = v;
    return f;
}

class FramePass : public HostTest {
protected:
    // The host's settings as the reference's.
    RefSettings settings() const { return settings_of(*host); }

    // Runs one frame and checks it against the plain reference.
    Frame run(const Frame &in, int frame_number) {
        Frame out = in;
        EXPECT_TRUE(host->process(out, frame_number));
        EXPECT_TRUE(same_pixels(out, reference_compose(settings(), frame_number, in)))
            << "frame " << frame_number << " " << in.w << "x" << in.h << " pitch " << in.pitch;
        return out;
    }
};

TEST_F(FramePass, FrameZeroWithDefaultsIsTheIdentity) {
    const Frame in = patterned_frame(640, 480, 656);
    const Frame out = run(in, 0);
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) ASSERT_TRUE(equal(out.at(x, y), in.at(x, y))) << x << "," << y;
        // The padding columns come back as zero.
        for (int x = 640; x < 656; ++x) ASSERT_TRUE(equal(out.at(x, y), PIXEL_YC{0, 0, 0})) << x << "," << y;
    }
}

TEST_F(FramePass, FrameNinetyMovesEveryQuadrantOnePlace) {
    const Frame in = patterned_frame(640, 480);
    struct Move {
        bool ccw;
        int to_x, to_y;  // where the top-left quadrant's picture lands
    };
    for (const Move &m : {Move{false, 320, 0}, Move{true, 0, 240}}) {
        host->set_check(CHECK_COUNTER_CLOCKWISE, m.ccw);
        const Frame out = run(in, 90);
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x)
                ASSERT_TRUE(equal(out.at(m.to_x + x, m.to_y + y), in.at(x, y))) << "ccw " << m.ccw << " at " << x
                                                                                 << "," << y;
    }
}

TEST_F(FramePass, BackgroundColours) {
    struct Case {
        int index;
        unsigned char r, g, b;
    };
    const Case cases[] = {{0, 0, 0, 0},       {1, 0, 0, 255},   {2, 255, 0, 0},   {3, 255, 0, 255},
                          {4, 0, 255, 0},     {5, 0, 255, 255}, {6, 255, 255, 0}, {7, 255, 255, 255}};
    host->set_track(TRACK_CUT, 25);  // crop hard so the corners are background
    for (const Case &c : cases) {
        host->set_track(TRACK_BACKGROUND, c.index);
        const Frame out = run(patterned_frame(64, 48), 0);
        EXPECT_TRUE(equal(out.at(0, 0), colour(c.r, c.g, c.b))) << "colour " << c.index;
    }
    EXPECT_TRUE(equal(colour(0, 0, 255), kBlue));
}

TEST_F(FramePass, CropKeepsTheCentralQuarterOfEachQuadrant) {
    host->set_track(TRACK_CUT, 25);
    const Frame in = patterned_frame(640, 480);
    const Frame out = run(in, 0);
    // Quadrant 1 keeps columns 120..199 and rows 90..149 at their home place.
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 320; ++x) {
            const bool kept = x >= 120 && x < 200 && y >= 90 && y < 150;
            ASSERT_TRUE(equal(out.at(x, y), kept ? in.at(x, y) : kBlue)) << x << "," << y;
        }
    }
}

TEST_F(FramePass, OddAndUnevenSizesLeaveTheirEdgesToTheBackground) {
    {
        // 854 = 4 * 213 + 2: the left quadrants sit one column to the right.
        const Frame in = patterned_frame(854, 480);
        const Frame out = run(in, 0);
        for (int y = 0; y < 480; ++y) ASSERT_TRUE(equal(out.at(0, y), kBlue)) << y;
        EXPECT_TRUE(equal(out.at(1, 0), in.at(0, 0)));
    }
    {
        // An odd width leaves exactly the last column uncovered; likewise the last row.
        const Frame in = patterned_frame(17, 13);
        const Frame out = run(in, 0);
        for (int y = 0; y < 13; ++y) {
            for (int x = 0; x < 17; ++x) {
                const bool edge = x == 16 || y == 12;
                ASSERT_TRUE(equal(out.at(x, y), edge ? kBlue : in.at(x, y))) << x << "," << y;
            }
        }
    }
}

TEST_F(FramePass, FramesTooSmallForAnyQuadrantAreAllBackground) {
    struct Size {
        int w, h, cut;
    };
    for (const Size &s : {Size{1, 1, 100}, Size{1, 40, 100}, Size{40, 1, 100}, Size{7, 40, 25}, Size{40, 7, 25}}) {
        host->set_track(TRACK_CUT, s.cut);
        const Frame out = run(patterned_frame(s.w, s.h), 3);
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x) ASSERT_TRUE(equal(out.at(x, y), kBlue)) << s.w << "x" << s.h;
    }
}

TEST_F(FramePass, RingOrderKeepsQuadrantOneOverQuadrantFour) {
    // At half the radius quadrants 1 and 4 alone share columns 80..239 of
    // rows 180..299.
    host->set_track(TRACK_RADIUS, 500);
    const Frame in = patterned_frame(640, 480);
    for (int ring = 0; ring < 2; ++ring) {
        host->set_check(CHECK_RING, ring);
        const Frame out = run(in, 0);
        // Output (100, 200) is quadrant 1's local (20, 140) and quadrant 4's local (20, 20).
        const PIXEL_YC &expected = ring ? in.at(20, 140) : in.at(20, 240 + 20);
        EXPECT_TRUE(equal(out.at(100, 200), expected)) << "ring " << ring;
    }
}

TEST_F(FramePass, BlendingAveragesTowardZero) {
    // Top half -3, bottom half 0: where quadrants 1 and 4 overlap, -3 then 0
    // averages to -1 (not -2).
    host->set_track(TRACK_RADIUS, 500);
    host->set_check(CHECK_BLEND, true);
    Frame in = flat_frame(640, 480, PIXEL_YC{0, 0, 0});
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 640; ++x) in.at(x, y) = PIXEL_YC{-3, -3, -3};
    const Frame out = run(in, 0);
    EXPECT_TRUE(equal(out.at(100, 200), PIXEL_YC{-1, -1, -1}));
    // The ring box has no effect while blending.
    host->set_check(CHECK_RING, true);
    EXPECT_TRUE(same_pixels(run(in, 0), out));
}

TEST_F(FramePass, QuadrantsHangingOverTheEdgesAreClipped) {
    // The frame's buffer is exactly pitch x h pixels, so a write outside it
    // shows under the address sanitizer as well as in the comparison.
    host->set_track(TRACK_RADIUS, 3000);
    for (int frame : {0, 10, 45, 200}) run(patterned_frame(96, 64, 100), frame);
    host->set_check(CHECK_TRUE_CIRCLE, true);
    host->set_check(CHECK_SWING, true);
    host->set_check(CHECK_STRONG_SWING, true);
    for (int frame : {0, 22, 45, 300}) run(patterned_frame(96, 64), frame);
}

// Many settings side by side with the plain reference.
TEST_F(FramePass, MatchesThePlainRuleAcrossSettings) {
    struct Size {
        int w, h, pitch;
    };
    const Size sizes[] = {{64, 48, 64}, {66, 50, 80}, {17, 13, 17}, {31, 9, 40}, {128, 32, 128}, {8, 96, 8}};
    std::uint32_t seed = 12345;
    auto next = [&seed](std::uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    const int frames[] = {0, 1, 45, 90, 123, 180, 359, 360, 1000, -30, 77777};
    for (int round = 0; round < 160; ++round) {
        const Size &s = sizes[round % 6];
        host->set_track(TRACK_SPEED, 1 + static_cast<int>(next(500)));
        host->set_track(TRACK_RADIUS, 1 + static_cast<int>(next(3000)));
        host->set_track(TRACK_CUT, 25 + static_cast<int>(next(76)));
        host->set_track(TRACK_BACKGROUND, static_cast<int>(next(8)));
        for (int c = 0; c < CHECK_USE_SEQUENCE; ++c) host->set_check(c, next(2) != 0);
        const Frame in = patterned_frame(s.w, s.h, s.pitch, round);
        run(in, frames[next(11)]);
        if (HasFailure()) {
            ADD_FAILURE() << "round " << round;
            return;
        }
    }
}

TEST_F(FramePass, AnySettingAndFrameNumberStaysDefined) {
    // Values no editor would send, and the ends of the frame counter: the
    // pass must neither overflow nor reach outside the frames (run under the
    // sanitizers).
    const int extremes[] = {INT_MIN, -1, 0, 1, INT_MAX};
    const Frame in = patterned_frame(24, 16, 30);
    for (int value : extremes) {
        for (int t = 0; t < TRACK_COUNT; ++t) host->set_track(t, value);
        for (int c = 0; c < CHECK_USE_SEQUENCE; ++c) host->set_check(c, (value & (1 << c)) != 0);
        for (int frame : extremes) {
            Frame f = in;
            EXPECT_TRUE(host->process(f, frame));
        }
    }
    // A crop beyond the whole quadrant keeps the whole quadrant.
    host->set_track(TRACK_SPEED, 100);
    host->set_track(TRACK_RADIUS, 1000);
    host->set_track(TRACK_CUT, 1000);
    host->set_track(TRACK_BACKGROUND, 1);
    for (int c = 0; c < CHECK_USE_SEQUENCE; ++c) host->set_check(c, false);
    Frame f = in;
    EXPECT_TRUE(host->process(f, 0));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x) ASSERT_TRUE(equal(f.at(x, y), in.at(x, y)));
}

// Calls the frame callback directly with a FILTER record of our own making.
BOOL call_proc(FILTER *fp, Frame &frame, std::vector<PIXEL_YC> &temp, void *editp, int frame_number,
               bool null_info = false) {
    temp.assign(frame.pixels.size(), PIXEL_YC{0, 0, 0});
    FILTER_PROC_INFO info = frame_info(frame, temp.data(), editp, frame_number);
    return plugin().definition()->func_proc(fp, null_info ? nullptr : &info);
}

TEST_F(FramePass, FailedPreconditionsLeaveTheFrameUnchanged) {
    const Frame in = patterned_frame(64, 48);
    std::vector<PIXEL_YC> temp;

    // Neither editing nor saving: unchanged.  Saving alone is enough to run.
    host->close_source();
    Frame f = in;
    EXPECT_TRUE(host->process(f, 45));
    EXPECT_TRUE(same_pixels(f, in));
    host->set_saving(true);
    EXPECT_TRUE(host->process(f, 45));
    EXPECT_FALSE(same_pixels(f, in));
    host->open_source("clip.avi");
    host->set_saving(false);

    // No FILTER, no frame information, no function table.
    f = in;
    EXPECT_TRUE(call_proc(nullptr, f, temp, host.get(), 45));
    EXPECT_TRUE(same_pixels(f, in));
    EXPECT_TRUE(call_proc(&host->filter(), f, temp, host.get(), 45, true));
    EXPECT_TRUE(same_pixels(f, in));
    FILTER bare = host->filter();
    bare.exfunc = nullptr;
    EXPECT_TRUE(call_proc(&bare, f, temp, host.get(), 45));
    EXPECT_TRUE(same_pixels(f, in));
    // The same host's record does change it.
    EXPECT_TRUE(call_proc(&host->filter(), f, temp, host.get(), 45));
    EXPECT_FALSE(same_pixels(f, in));
}

TEST_F(FramePass, FramesBeyondTheCoverageMapAreLeftUnchanged) {
    struct Size {
        int w, h;
        bool composed;
    };
    for (const Size &s : {Size{4097, 8, false}, Size{8, 2049, false}, Size{4096, 8, true}, Size{8, 2048, true}}) {
        const Frame in = patterned_frame(s.w, s.h);
        Frame f = in;
        EXPECT_TRUE(host->process(f, 45));
        EXPECT_EQ(!same_pixels(f, in), s.composed) << s.w << "x" << s.h;
        if (s.composed) {
            EXPECT_TRUE(same_pixels(f, reference_compose(settings(), 45, in)));
        }
    }
}

}  // namespace
}  // namespace velkaro::testing
