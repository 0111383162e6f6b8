// The rules every host takes from control/: the settings table against the
// plug-in's own definition and the one checked apply, the frame-number rule,
// a frame's colour from its tags.
#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>

#include "control/colour.h"
#include "control/frame_number.h"
#include "control/settings.h"
#include "control/side_files.h"
#include "tests/support/plugin_fixture.h"

namespace velkaro {
namespace {

using testing::HostTest;
using testing::plugin;

// Settings and side files share one set of names, so a clash between the two tables fails too. The
// counts prove coverage together with the look-up by kind and index: of two rows for one control,
// one could not find itself.
TEST(SettingTable, CoversEveryControlOfThePluginOnceWithItsOwnLabel) {
    const FILTER_DLL &def = *plugin().definition();
    std::set<std::string> names;
    int tracks = 0, checks = 0;
    for (const SettingSpec &s : setting_table()) {
        EXPECT_TRUE(names.insert(s.name).second) << s.name;
        EXPECT_FALSE(setting_label(def, s).empty()) << s.name;
        EXPECT_NE(std::string(s.help), "") << s.name;
        // Compared by address: the look-up must hand back the table's own entry, not an equal
        // copy.
        EXPECT_EQ(find_setting(s.name), &s);
        EXPECT_EQ(find_setting(s.kind, s.index), &s);
        (s.kind == SettingKind::TrackBar ? tracks : checks)++;
    }
    for (const SideFileSpec &f : side_file_table()) EXPECT_TRUE(names.insert(f.name).second) << f.name;
    // Every track bar; every check box but the sequence's, which a loaded
    // sequence ticks.
    EXPECT_EQ(tracks, def.track_n);
    EXPECT_EQ(checks + 1, def.check_n);
    EXPECT_EQ(setting_label(def, *find_setting("radius")), "半径0.1%");
    EXPECT_EQ(setting_label(def, sequence_check()), "*半径の値にｼｰｹﾝｽﾃﾞｰﾀを使用する");
}

TEST(SettingValue, RefusedNamingTheSettingTheValueAndTheRange) {
    const FILTER_DLL &def = *plugin().definition();
    struct Case {
        const char *name, *prefix, *text, *message;
    };
    // A number past a limit is "outside its range"; text that is no whole number asks for one. The
    // twenty nines are too large to read, so they get the second message.
    const Case cases[] = {
        {"radius", "--", "3001", "--radius 3001 is outside its range 1 to 3000"},
        {"speed", "", "0", "speed 0 is outside its range 1 to 500"},
        {"cut", "", "abc", "cut needs a whole number from 25 to 100, not 'abc'"},
        {"bg", "", "1.5", "bg needs a whole number from 0 to 7, not '1.5'"},
        {"bg", "", "-", "bg needs a whole number from 0 to 7, not '-'"},
        {"ring", "", "2", "ring takes 0 or 1, not 2"},
        {"speed", "", "99999999999999999999", "speed needs a whole number from 1 to 500, not '99999999999999999999'"},
    };
    for (const Case &c : cases) {
        try {
            parse_setting(def, *find_setting(c.name), c.text, c.prefix);
            ADD_FAILURE() << c.text << " was taken";
        } catch (const SettingRefused &e) {
            EXPECT_EQ(std::string(e.what()), c.message);
            EXPECT_EQ(e.spec, find_setting(c.name));
        }
    }
    // The upper limit itself is accepted, and a minus sign is read when digits follow it, unlike
    // the lone - above.
    EXPECT_EQ(parse_setting(def, *find_setting("radius"), "3000"), 3000);
    EXPECT_EQ(parse_setting(def, *find_setting("bg"), "-0"), 0);
}

class ApplyTest : public HostTest {};

TEST_F(ApplyTest, SetsEveryValueOrTheDefaultAndNothingWhenOneIsRefused) {
    SettingValues v;
    v.track[TRACK_RADIUS] = 2500;
    v.check[CHECK_RING] = true;
    host->set_track(TRACK_CUT, 50);  // left from before: back to its default
    apply_settings(*host, v);
    EXPECT_EQ(host->track(TRACK_RADIUS), 2500);
    EXPECT_EQ(host->track(TRACK_CUT), 100);
    EXPECT_TRUE(host->check(CHECK_RING));
    EXPECT_FALSE(host->check(CHECK_BLEND));

    // Speed 200 is valid, background 8 is one past its limit. All values must be checked before
    // the first is set, or speed could already be 200 when the refusal is thrown.
    SettingValues bad;
    bad.track[TRACK_SPEED] = 200;
    bad.track[TRACK_BACKGROUND] = 8;
    EXPECT_THROW(apply_settings(*host, bad), SettingRefused);
    EXPECT_EQ(host->track(TRACK_SPEED), 100) << "a refused apply sets nothing";
    EXPECT_EQ(host->track(TRACK_RADIUS), 2500);
}

TEST(FrameNumber, NearestFrameOfATime) {
    const Rational ms{1, 1000}, ns{1, 1000000000}, ntsc{30000, 1001}, thirty{30, 1};
    struct Case {
        int64_t t;
        Rational tb, fps;
        int64_t frame;
    };
    // The frame is t × tb × fps, rounded: 33 ms at 30 fps is 0.99, so 1; 16 ms is 0.48, so 0. A
    // day at 30000/1001 is 2589410.59, hence 2589411.
    const Case cases[] = {
        {0, ms, thirty, 0},
        {33, ms, thirty, 1},   // Matroska's milliseconds keep their frames
        {67, ms, thirty, 2},
        {16, ms, thirty, 0},
        {17, ms, thirty, 1},   // 0.51 of a frame: the next
        {1001, ms, ntsc, 30},
        {-40, ms, thirty, 0},  // before the first: the first
        {5025000000, ns, thirty, 151},  // 150.75: nearest
        {86400LL * 1000000000LL, ns, ntsc, 2589411},
        // Ten days of nanoseconds at 30000/1001: past 64 bits in the product.
        {864000LL * 1000000000LL, ns, ntsc, 25894106},
    };
    for (const Case &c : cases) EXPECT_EQ(nearest_frame(c.t, c.tb, c.fps), c.frame) << c.t;
    // Clipped at a segment's start, the frame its end time closes: the
    // first frame after an accurate seek to 5.025 s at 30 fps is 150.
    EXPECT_EQ(frame_ending_at(5033333333, ns, thirty), 150);
    // An end time lies one frame past the frame it closes: 5.033333333 s is nearest to 151, so
    // 150. Time 0 would give -1 and is held at 0.
    EXPECT_EQ(frame_ending_at(0, ns, thirty), 0);
}

TEST(FrameNumber, NeverAtOrBeforeTheLastWithinASegment) {
    SourceFrames n;
    EXPECT_EQ(n.next(10), 10);
    // A repeated or earlier number gives the last one plus one, so the 9 below becomes 12; a later
    // number is taken as it is, leaving a gap.
    EXPECT_EQ(n.next(10), 11) << "two frames of one time stamp";
    EXPECT_EQ(n.next(9), 12);
    EXPECT_EQ(n.next(20), 20);
    EXPECT_EQ(n.next_untimed(), 21);
    // Forgets the last number; without this, 5 would come out as 22.
    n.restart();
    EXPECT_EQ(n.next(5), 5) << "a seek starts anew";
    n.restart(true);
    EXPECT_EQ(n.next(100), 100);
    EXPECT_EQ(n.next(100), 99) << "backwards counts down";
    EXPECT_EQ(n.next_untimed(), 98);
    // The two arguments are added. A sum past either end of int is refused, and this has to be
    // found without overflowing an int, which is undefined in C++.
    EXPECT_EQ(filter_frame_number(-5, 5), 0);
    EXPECT_EQ(filter_frame_number(INT_MAX, 0), INT_MAX);
    EXPECT_THROW(filter_frame_number(INT_MAX, 1), UsageError);
    EXPECT_THROW(filter_frame_number(INT_MIN, -1), UsageError);
}

TEST(FrameColour, UntaggedTakesTheOneRule) {
    using M = ColourTags::Matrix;
    using R = ColourTags::Range;
    using S = ColourTags::Siting;
    struct Case {
        ColourTags tags;
        YcMatrix matrix;
        bool full, cosited_x, cosited_y;
    };
    // Matrix, range and siting fall back separately: an unknown matrix becomes Bt601, an unknown
    // range limited, an unstated siting cosited across but not down. The last row has the second
    // row's tags plus RGB, which overrides them all.
    const Case cases[] = {
        {{}, YcMatrix::Bt601, false, true, false},  // nothing said
        {{M::Bt709, R::Full, S::Centre, false}, YcMatrix::Bt709, true, false, false},
        {{M::Bt2020, R::Limited, S::TopLeft, false}, YcMatrix::Bt2020, false, true, true},
        {{M::Other, R::Unknown, S::Top, false}, YcMatrix::Bt601, false, false, true},
        {{M::Bt709, R::Full, S::Centre, true}, YcMatrix::Bt601, false, true, false},  // RGB: the editor's own
    };
    for (const Case &c : cases) {
        const FrameColour f = decide_colour(c.tags);
        EXPECT_EQ(f.matrix, c.matrix);
        EXPECT_EQ(f.full_range, c.full);
        EXPECT_EQ(f.cosited_x, c.cosited_x);
        EXPECT_EQ(f.cosited_y, c.cosited_y);
    }
}

}  // namespace
}  // namespace velkaro
