// Where the quadrant centres land: the known tables for the elliptical and
// the true-circle orbit and the radius swing.  Each table is checked against
// the plug-in's orbit and against the plain reference the pixel tests use.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "compose/compose.h"
#include "host/limits.h"
#include "tests/support/reference.h"

namespace velkaro::testing {
namespace {

// Checks the orbit arithmetic on its own, with no host or frame. Rows of expected centres in whole
// pixels go through orbit_input into orbit_centres, and with the same settings into
// reference_centres, so an error shared by both still shows against the table. The cx and cy
// arrays hold quadrants 1 to 4, clockwise from the top left as they lie at frame 0. The tests
// after the table need no reference: they compare orbit results under different switches, or with
// values worked out at the ends of a range.
struct CentreCase {
    const char *what;
    int w, h, frame;
    int radius;  // track bar "radius"
    bool ccw, circle, fixed90;
    int cx[4], cy[4];
};

// Integer division matters here: width 854 gives hw 427 and qw 213, hence centres at 214 and 640
// rather than evenly spaced ones. The empty braces leave the switches off until a test sets them.
ORBIT_INPUT orbit_input(int w, int h, double theta, double rr) {
    ORBIT_INPUT in{};
    in.hw = w / 2;
    in.hh = h / 2;
    in.qw = w / 4;
    in.qh = h / 4;
    in.theta = theta;
    in.rr = rr;
    return in;
}

// Coordinates are cut after the half frame is added. At frame 45 the offset is 160 * sqrt(2) =
// 226.27, so the left centre is 320 - 226.27 = 93.73, cut to 93; cutting the offset first would
// give 94. In the rows 90 degrees apart, quadrant 1's offset (-160, -120) turned by a quarter
// gives (120, -160), which puts quadrant 2 at (440, 80).
const CentreCase kCentreCases[] = {
    {"home at frame 0", 640, 480, 0, 1000, false, false, false, {160, 480, 480, 160}, {120, 120, 360, 360}},
    {"frame 45", 640, 480, 45, 1000, false, false, false, {320, 546, 320, 93}, {70, 240, 409, 240}},
    {"frame 90: one place clockwise", 640, 480, 90, 1000, false, false, false, {480, 480, 160, 160},
     {120, 360, 360, 120}},
    {"frame 45 counter-clockwise", 640, 480, 45, 1000, true, false, false, {93, 320, 546, 320}, {240, 70, 240, 409}},
    {"radius 2000: the corners", 640, 480, 0, 2000, false, false, false, {0, 640, 640, 0}, {0, 0, 480, 480}},
    {"width 854 shifts the left quadrants", 854, 480, 0, 1000, false, false, false, {214, 640, 640, 214},
     {120, 120, 360, 360}},
    {"circle at frame 0", 640, 480, 0, 1000, false, true, false, {160, 480, 480, 160}, {120, 120, 360, 360}},
    {"circle at frame 45", 640, 480, 45, 1000, false, true, false, {291, 517, 348, 122}, {42, 268, 437, 211}},
    {"circle, 90 degrees apart, frame 0", 640, 480, 0, 1000, false, true, true, {160, 440, 480, 200},
     {120, 80, 360, 400}},
    {"circle, 90 degrees apart, frame 45", 640, 480, 45, 1000, false, true, true, {291, 517, 348, 122},
     {42, 211, 437, 268}},
};

class CentreTable : public ::testing::TestWithParam<CentreCase> {};

TEST_P(CentreTable, PluginOrbitAndReferenceGiveTheKnownCentres) {
    const CentreCase &c = GetParam();
    // The orbit takes direction as the sign of the angle, while the reference below gets the check
    // box. Using the frame number as degrees assumes one degree per frame, which the reference's
    // default speed has to match.
    ORBIT_INPUT in = orbit_input(c.w, c.h, c.ccw ? -c.frame : c.frame, c.radius / 1000.0);
    in.circle = c.circle;
    in.fixed90 = c.fixed90;
    int cx[4], cy[4];
    orbit_centres(&in, cx, cy);

    RefSettings s;
    s.track[TRACK_RADIUS] = c.radius;
    s.check[CHECK_COUNTER_CLOCKWISE] = c.ccw;
    s.check[CHECK_TRUE_CIRCLE] = c.circle;
    s.check[CHECK_FIXED_90] = c.fixed90;
    int rx[4], ry[4];
    reference_centres(s, c.w, c.h, c.frame, {}, rx, ry);

    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(cx[i], c.cx[i]) << c.what << ", quadrant " << i + 1;
        EXPECT_EQ(cy[i], c.cy[i]) << c.what << ", quadrant " << i + 1;
        EXPECT_EQ(rx[i], c.cx[i]) << c.what << ", reference, quadrant " << i + 1;
        EXPECT_EQ(ry[i], c.cy[i]) << c.what << ", reference, quadrant " << i + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Known, CentreTable, ::testing::ValuesIn(kCentreCases),
                         [](const ::testing::TestParamInfo<CentreCase> &param) {
                             // Test names may hold only letters, digits and underscores, so the
                             // row's index stands in for its description; counting starts at 0.
                             return "case" + std::to_string(param.index);
                         });

// With equal sides the home diagonals lie at 45 degrees and are already 90 apart, so neither the
// circle nor fixed90 may move a centre, even by one pixel of rounding.
TEST(Orbit, SquareFrameCircleMatchesEllipse) {
    for (int fixed90 = 0; fixed90 < 2; ++fixed90) {
        for (int frame : {0, 17, 45, 90, 133, 271}) {
            for (int swing = 0; swing < 2; ++swing) {
                ORBIT_INPUT in = orbit_input(480, 480, frame, 1.7);
                in.swing = swing;
                in.fixed90 = fixed90;
                int ex[4], ey[4], cx[4], cy[4];
                orbit_centres(&in, ex, ey);
                in.circle = 1;
                orbit_centres(&in, cx, cy);
                for (int i = 0; i < 4; ++i) {
                    EXPECT_EQ(ex[i], cx[i]) << "frame " << frame << " quadrant " << i + 1;
                    EXPECT_EQ(ey[i], cy[i]) << "frame " << frame << " quadrant " << i + 1;
                }
            }
        }
    }
}

// The swing runs between the home distance and the set ratio, which coincide at 1.0. Equality is
// exact, so the swing may not add even a rounding error. Steps of 7 reach both ends, at 0 and at
// 315 degrees.
TEST(Orbit, RangedSwingWithRatioOneChangesNothing) {
    for (int frame = 0; frame < 360; frame += 7) {
        ORBIT_INPUT plain = orbit_input(640, 480, frame, 1.0);
        ORBIT_INPUT swung = plain;
        swung.swing = 1;
        ORBIT_SCALE a = orbit_scale(&plain), b = orbit_scale(&swung);
        EXPECT_EQ(a.K, b.K);
        EXPECT_EQ(a.R, b.R);
    }
}

TEST(Orbit, RangedSwingIsAtHomeDistanceAtOddMultiplesOf45) {
    ORBIT_INPUT home = orbit_input(640, 480, 45, 1.0);
    ORBIT_INPUT swung = orbit_input(640, 480, 45, 3.0);
    swung.swing = 1;
    int hx[4], hy[4], sx[4], sy[4];
    orbit_centres(&home, hx, hy);
    orbit_centres(&swung, sx, sy);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(hx[i], sx[i]);
        EXPECT_EQ(hy[i], sy[i]);
    }
    // ...and at the far end of its range at multiples of 90.
    swung.theta = 90;
    EXPECT_DOUBLE_EQ(orbit_scale(&swung).K, 3.0 * ORBIT_SQRT2);
}

TEST(Orbit, StrongSwingReachesFourAndAHalfTimesTheHomeDistance) {
    ORBIT_INPUT in = orbit_input(640, 480, 45, 1.0);
    in.swing = 1;
    in.strong = 1;
    // The home distance is 200 here, so the strong swing's peak R is 900, that is 200 * (1 + 3.5).
    const double d = std::sqrt(160.0 * 160.0 + 120.0 * 120.0);
    ORBIT_SCALE s = orbit_scale(&in);
    EXPECT_NEAR(s.R, 4.5 * d, 1e-9);
    // The added 3.5 is not scaled by the square root of two on the ellipse.
    EXPECT_NEAR(s.K, ORBIT_SQRT2 + 3.5, 1e-12);
    // Without the swing the strong box does nothing.
    in.swing = 0;
    EXPECT_DOUBLE_EQ(orbit_scale(&in).R, d);
}

TEST(Orbit, HugeRadiiAndAnglesStayDefined) {
    // A sequence value can be anything a 32-bit integer holds; the centres
    // then lie far outside the frame but every conversion stays defined.
    for (double rr : {2147483.647, -2147483.648, 0.0}) {
        for (double theta : {0.0, 1e10, -1e10, 12345.678}) {
            for (int circle = 0; circle < 2; ++circle) {
                ORBIT_INPUT in = orbit_input(4096, 2048, theta, rr);
                in.circle = circle;
                in.swing = 1;
                in.strong = circle;
                int cx[4], cy[4];
                orbit_centres(&in, cx, cy);
                for (int i = 0; i < 4; ++i) {
                    EXPECT_LE(std::abs(cx[i]), 1 << 30);
                    EXPECT_LE(std::abs(cy[i]), 1 << 30);
                }
            }
        }
    }
}

TEST(Orbit, TruncationCutsTowardZeroAndHoldsTheEnds) {
    EXPECT_EQ(trunc_to_pixel(2.99), 2);
    EXPECT_EQ(trunc_to_pixel(-2.99), -2);
    EXPECT_EQ(trunc_to_pixel(1e300), 1 << 30);
    EXPECT_EQ(trunc_to_pixel(-1e300), -(1 << 30));
    // NaN fails every ordered comparison, so the limiting code must send it to an end explicitly;
    // the lower end is the one expected.
    EXPECT_EQ(trunc_to_pixel(std::nan("")), -(1 << 30));
}

}  // namespace
}  // namespace velkaro::testing
