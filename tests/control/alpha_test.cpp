// Alpha through the plug-in (control/alpha.h), against a plain reference made
// from where the picture's own pixels land: a quadrant's alpha lands where its
// pixels land, what no quadrant covers is opaque, and blending averages the
// alphas as the quadrants' pixels are averaged (halved sums, in drawing order).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "control/alpha.h"
#include "control/settings.h"
#include "control/side_files.h"
#include "host/limits.h"
#include "tests/support/plugin_fixture.h"
#include "tests/support/side_files.h"

namespace velkaro::testing {
namespace {

constexpr int kW = 96, kH = 64;

struct AlphaCase {
    const char *name;
    int speed, radius, cut, bg;
    std::vector<int> checks;  // ticked
    bool mask;
    int number;
};

SettingValues values_of(const AlphaCase &c) {
    SettingValues v;
    v.track[TRACK_SPEED] = c.speed;
    v.track[TRACK_RADIUS] = c.radius;
    v.track[TRACK_CUT] = c.cut;
    v.track[TRACK_BACKGROUND] = c.bg;
    for (int k : c.checks) v.check[static_cast<size_t>(k)] = true;
    return v;
}

// The alpha the host hands in: every pixel its own, the full range covered.
uint8_t alpha_at(int x, int y) {
    return static_cast<uint8_t>((x * 7 + y * 13 + (x * y) % 5) & 0xff);
}

// Each quarter's alpha, for the blended cases: sums odd and even, so the
// halving's truncation shows.
uint8_t quarter_alpha(int quarter) {
    static const uint8_t a[4] = {37, 200, 255, 0};
    return a[quarter];
}
// Quarters in the plug-in's drawing order: top left, top right, bottom
// right, bottom left.
int quarter_of(int x, int y) {
    const bool right = x >= kW / 2, bottom = y >= kH / 2;
    return bottom ? (right ? 2 : 3) : (right ? 1 : 0);
}
short halved(int a, int b) {
    return static_cast<short>((a + b) / 2);
}

class AlphaPass : public HostTest, public ::testing::WithParamInterface<AlphaCase> {
protected:
    // The reference's picture through the plug-in, on a black background.
    Frame run_picture(Frame f, const AlphaCase &c) {
        SettingValues v = values_of(c);
        v.track[TRACK_BACKGROUND] = 0;
        apply_settings(*host, v);
        EXPECT_TRUE(host->process(f, c.number));
        return f;
    }
    // The alpha pass as a host runs it: the picture's frame first, then the
    // alpha's, on the same host; the picture's background is kept.
    Frame run_alpha(Frame f, const AlphaCase &c) {
        apply_settings(*host, values_of(c));
        Frame picture = patterned_frame(kW, kH);
        EXPECT_TRUE(host->process(picture, c.number));
        EXPECT_TRUE(process_alpha(*host, f, c.number));
        EXPECT_EQ(host->track(TRACK_BACKGROUND), c.bg);
        return f;
    }
    ScratchDir dir;
};

TEST_P(AlphaPass, AlphaLandsWhereItsPixelsLand) {
    const AlphaCase &c = GetParam();
    if (c.mask) {
        const std::string path = dir.write("m.bmp", mask_bmp(kW, kH, [](int x, int y) {
                                                       const int dx = x - kW / 2, dy = y - kH / 2;
                                                       return dx * dx + dy * dy < 26 * 26 ? kLight : kDark;
                                                   }).bytes());
        ASSERT_TRUE(load_side_file(*host, SideFileKind::Mask, path).loaded);
    }
    const bool blend =
        std::find(c.checks.begin(), c.checks.end(), static_cast<int>(CHECK_BLEND)) != c.checks.end();

    // The reference's picture: without blending each pixel names its source
    // (x in cb, y in cr); with it, each quarter's luma tells the set of
    // quarters averaged at a pixel.
    Frame where(kW, kH);
    std::vector<uint8_t> alpha(static_cast<size_t>(kW) * kH * 4, 0x55);  // RGBA, alpha at 3
    const short tag[4] = {1, 16, 256, 4096};
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            where.at(x, y) = blend ? PIXEL_YC{tag[quarter_of(x, y)], 0, 0}
                                   : PIXEL_YC{2000, static_cast<short>(x), static_cast<short>(y)};
            alpha[(static_cast<size_t>(y) * kW + x) * 4 + 3] = blend ? quarter_alpha(quarter_of(x, y)) : alpha_at(x, y);
        }
    }
    const Frame landed = run_picture(where, c);

    // Every set of quarters averages to a luma of its own.
    std::vector<std::pair<short, short>> sets;  // luma, alpha
    for (unsigned s = 1; s < 16; ++s) {
        std::optional<short> l, a;
        for (int q = 0; q < 4; ++q) {
            if (!(s & (1u << q))) continue;
            l = l ? halved(*l, tag[q]) : tag[q];
            a = a ? halved(*a, quarter_alpha(q)) : quarter_alpha(q);
        }
        for (const auto &p : sets) ASSERT_NE(p.first, *l);
        sets.emplace_back(*l, *a);
    }

    std::vector<uint8_t> want(alpha.size()), got = alpha;
    int covered = 0, uncovered = 0;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const PIXEL_YC p = landed.at(x, y);
            int a = -1;
            if (p.y == 0 && p.cb == 0 && p.cr == 0) {
                a = kBackgroundAlpha8;
                ++uncovered;
            } else if (!blend) {
                ASSERT_TRUE(p.y == 2000 && p.cb >= 0 && p.cb < kW && p.cr >= 0 && p.cr < kH) << x << "," << y;
                a = alpha_at(p.cb, p.cr);
                ++covered;
            } else {
                for (const auto &s : sets)
                    if (s.first == p.y) a = s.second;
                ASSERT_GE(a, 0) << "luma " << p.y << " at " << x << "," << y;
                ++covered;
            }
            want[(static_cast<size_t>(y) * kW + x) * 4 + 3] = static_cast<uint8_t>(a);
        }
    }
    EXPECT_GT(covered, 0);

    // The alpha pass as a host runs it: RGBA's alpha in, through the plug-in
    // with the same settings and number, back into the same bytes.
    Frame pass;
    alpha_to_frame(alpha.data() + 3, static_cast<size_t>(kW) * 4, 4, kW, kH, pass);
    pass = run_alpha(pass, c);
    frame_to_alpha(pass, got.data() + 3, static_cast<size_t>(kW) * 4, 4, kW, kH);
    for (size_t i = 0; i < got.size(); ++i) {
        if (i % 4 != 3) {
            ASSERT_EQ(got[i], 0x55) << "byte " << i << " is not alpha";
            want[i] = 0x55;
        }
    }
    int wrong = 0;
    for (size_t i = 3; i < got.size(); i += 4) {
        if (got[i] != want[i] && wrong++ < 5)
            ADD_FAILURE() << "alpha at " << (i / 4) % kW << "," << (i / 4) / kW << ": " << int(got[i]) << ", not "
                          << int(want[i]);
    }
    EXPECT_EQ(wrong, 0) << c.name << ": " << covered << " covered, " << uncovered << " uncovered";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AlphaPass,
    ::testing::Values(
        AlphaCase{"defaults", 100, 1000, 100, 1, {}, false, 0},
        AlphaCase{"turned_far_out", 250, 1800, 100, 7, {}, false, 17},
        AlphaCase{"cut_counter_clockwise", 100, 700, 60, 2, {CHECK_COUNTER_CLOCKWISE}, false, 9},
        AlphaCase{"circle_ring_swing", 300, 1200, 80, 0, {CHECK_TRUE_CIRCLE, CHECK_RING, CHECK_SWING}, false, 23},
        AlphaCase{"fixed90_swing", 100, 300, 100, 5, {CHECK_FIXED_90, CHECK_SWING}, false, 2},
        AlphaCase{"blended", 100, 400, 100, 1, {CHECK_BLEND}, false, 5},
        AlphaCase{"blended_cut_far", 200, 1500, 70, 3, {CHECK_BLEND, CHECK_TRUE_CIRCLE}, false, 31},
        AlphaCase{"masked", 100, 600, 100, 1, {}, true, 12},
        AlphaCase{"masked_blended", 100, 300, 100, 6, {CHECK_BLEND}, true, 3}),
    [](const ::testing::TestParamInfo<AlphaCase> &i) { return std::string(i.param.name); });

}  // namespace
}  // namespace velkaro::testing
