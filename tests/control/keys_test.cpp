// Keys on their own: what they read, what they refuse and why, the value at
// a frame, and a setting's whole value (rounding and clamping).
#include "control/keys.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/errors.h"

namespace velkaro::keys {
namespace {

// Feeds short key texts to the parser and compares what comes back exactly: frames, values and
// operators on success, the whole message on refusal. Most tests walk a table and trace each row
// by its text, so a failure names its row. The first half works on a Curve, which turns positions
// into frames at parse time and then answers for a frame. The later half puts a Range over a curve
// through Setting, where raw_at gives the curve's value and value_at the rounded, clamped one. The
// rates and ranges below are shared constants, and no test depends on another having run.
constexpr Rate pal{25, 1};
// About 29.97 frames a second, so times seldom fall on a whole frame: 20 seconds are 599.4 frames
// and read as 599.
constexpr Rate ntsc{30000, 1001};
constexpr Rate film{24, 1};

using I = Interpolation;

// The rate matters only to rows that give times; a plain frame number reads the same at any rate.
struct ReadCase {
    const char *text;
    Rate rate;
    std::vector<Key> keys;
};

// Compares doubles with no tolerance, so a parsed value must equal the literal to the last bit.
// Zero and minus zero count as equal, so the row with -0 passes with either sign.
bool same(const std::vector<Key> &a, const std::vector<Key> &b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].frame != b[i].frame || a[i].value != b[i].value || a[i].interpolation != b[i].interpolation)
            return false;
    return true;
}

// For failure messages. std::to_string prints six decimals, so two values that differ by less look
// alike here though same() tells them apart; the operator appears as its enum number.
std::string show(const std::vector<Key> &keys) {
    std::string s;
    for (const Key &k : keys)
        s += std::to_string(k.frame) + "/" + std::to_string(k.value) + "/" +
             std::to_string(static_cast<int>(k.interpolation)) + " ";
    return s;
}

TEST(Keys, ReadsPositionsOperatorsAndValues) {
    // In a timecode the minutes round down and the seconds up, each on its own. At 30000/1001,
    // 00:01:00:01 is 1798.2 down to 1798, plus 0 seconds, plus frame 1: 1799. 00:00:59:29 is
    // 1768.2 up to 1769, plus 29: 1798. Rounding the sum once would give 1800 for the first.
    const ReadCase cases[] = {
        {"0=100;40=500;90|=0", pal, {{0, 100, I::linear}, {40, 500, I::linear}, {90, 0, I::held}}},
        {"0~=1;10|=2;20=3", pal, {{0, 1, I::smooth}, {10, 2, I::held}, {20, 3, I::linear}}},
        // A bare number: a fixed value.
        {"1000", pal, {{0, 1000, I::linear}}},
        {" -2.5 ", pal, {{0, -2.5, I::linear}}},
        // Spaces round keys, positions and values, one ';' at the end,
        // leading zeros, signs and points as MLT reads them.
        {" 0 = 100 ; 40 |= 5 ;", pal, {{0, 100, I::linear}, {40, 5, I::held}}},
        {"007=+5;8=.5;9=5.;10=-0", pal, {{7, 5, I::linear}, {8, 0.5, I::linear}, {9, 5, I::linear}, {10, 0, I::linear}}},
        // Clock times: hours and minutes rounded down to frames, the seconds
        // to the nearest frame, halves to even.
        {"00:00:01.000=1;00:00:04.5=2;00:00:04.52=3", pal, {{25, 1, I::linear}, {112, 2, I::linear}, {113, 3, I::linear}}},
        {"00:00:00.5=1;00:00:01.5=2;00:00:02.5=3", pal, {{12, 1, I::linear}, {38, 2, I::linear}, {62, 3, I::linear}}},
        // A half that is not exact in binary: 2.18 is a little more, 2.3 a
        // little less, as MLT's doubles have them.
        {"00:00:02.180=1;00:00:02.300=2", pal, {{55, 1, I::linear}, {57, 2, I::linear}}},
        {"00:00:01.000=1;00:00:20.000=2;00:01:00.000=3", ntsc, {{30, 1, I::linear}, {599, 2, I::linear}, {1798, 3, I::linear}}},
        {"00:00:01.000=1;00:00:04.5=2;01:00:00.000=3", film, {{24, 1, I::linear}, {108, 2, I::linear}, {86400, 3, I::linear}}},
        // Timecodes: whole seconds rounded up to frames, then the frames.
        {"00:00:03:05=1;00:00:59:29=2;00:01:00:01~=3", ntsc, {{95, 1, I::linear}, {1798, 2, I::linear}, {1799, 3, I::smooth}}},
        {"00:00:03:05=1;00:01:00:00|=2", pal, {{80, 1, I::linear}, {1500, 2, I::held}}},
        {"0:0:1:3=1;1:00:00:00=2", film, {{27, 1, I::linear}, {86400, 2, I::linear}}},
        {"2147483647=1", pal, {{2147483647, 1, I::linear}}},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.text);
        Curve curve = Curve::parse(c.text, c.rate);
        EXPECT_TRUE(same(curve.keys(), c.keys)) << show(curve.keys());
    }
}

// The message is compared whole, so a change of wording in the parser has to be made here too.
struct RefusedCase {
    const char *text;
    Rate rate;
    const char *message;
};

TEST(Keys, RefusesWhatMeansNothingOrSomethingElse) {
    // Rows sit on both sides of the limits the reading test accepts: 2147483647 is read there and
    // 2147483648 refused here; at 30000/1001 frame 29 of a second is read and frame 30 refused.
    // Order and duplicates are judged on the converted frame, not the text: at 25 frames a second
    // 00:00:01.000 is frame 25 and collides with a plain 25.
    const RefusedCase cases[] = {
        {"", pal, "no value: give a number or keys POSITION=VALUE;..."},
        {"abc", pal, "'abc' is neither a number nor keys (POSITION=VALUE;..., e.g. 0=100;40=500)"},
        {"50%", pal, "'50%' is neither a number nor keys (POSITION=VALUE;..., e.g. 0=100;40=500)"},
        {"40$=500", pal, "key '40$=500': unknown operator '$=': use '=' (linear), '|=' (held) or '~=' (smooth)"},
        {"0=1;10!=3", pal, "key '10!=3': the operator '!=' is not taken here: write '|=' for a held key"},
        {"-5=3;10=4", pal, "key '-5=3': a position can't be negative (positions count the source's frames from 0)"},
        {"1.5s=100", pal,
         "key '1.5s=100': '1.5s' is not a position: a position is a whole frame number or a time (MLT would read it "
         "as frame 1); for that time write the clock time 00:00:01.500"},
        {"0=1;90s=2", pal,
         "key '90s=2': '90s' is not a position: a position is a whole frame number or a time (MLT would read it as "
         "frame 90); for that time write the clock time 00:01:30.000"},
        {"4.5=1", pal,
         "key '4.5=1': '4.5' is not a position: a position is a whole frame number or a time (MLT would read it as "
         "frame 4); for that time write the clock time 00:00:04.500"},
        {".5s=1", pal,
         "key '.5s=1': '.5s' is not a position: a position is a whole frame number or a time (MLT would read it as "
         "frame 0); for that time write the clock time 00:00:00.500"},
        {"abc=1", pal,
         "key 'abc=1': 'abc' is not a position: give a frame number, a clock time HH:MM:SS.mmm or a timecode "
         "HH:MM:SS:FF"},
        {"1:00=1", pal,
         "key '1:00=1': '1:00' is not a time: write a clock time HH:MM:SS.mmm or a timecode HH:MM:SS:FF"},
        {"00:00:01.5000=1", pal,
         "key '00:00:01.5000=1': '00:00:01.5000' is not a time: write a clock time HH:MM:SS.mmm or a timecode "
         "HH:MM:SS:FF (at most 3 digits after the point)"},
        {"00:00:01.5s=1", pal,
         "key '00:00:01.5s=1': '00:00:01.5s' is not a time: write a clock time HH:MM:SS.mmm or a timecode "
         "HH:MM:SS:FF"},
        {"00:00:61.000=1", pal, "key '00:00:61.000=1': '00:00:61.000' has seconds past 59"},
        {"00:75:00:00=1", pal, "key '00:75:00:00=1': '00:75:00:00' has minutes past 59"},
        {"00:00:00:25=1", pal, "key '00:00:00:25=1': '00:00:00:25' has frame 25, not below the frame rate"},
        {"00:00:00:30=1", ntsc, "key '00:00:00:30=1': '00:00:00:30' has frame 30, not below the frame rate"},
        {"00:00:01.000=1", Rate{},
         "key '00:00:01.000=1': a time needs the source's frame rate, which is not known here; give the position as "
         "a frame number"},
        {"2147483648=1", pal,
         "key '2147483648=1': position 2147483648 is past the last frame a key can have (2147483647)"},
        {"99999999999=1", pal,
         "key '99999999999=1': position 99999999999 is past the last frame a key can have (2147483647)"},
        {"99999:00:00.000=1", pal,
         "key '99999:00:00.000=1': '99999:00:00.000' is past the last frame a key can have (2147483647)"},
        {"100000:00:00:00=1", film,
         "key '100000:00:00:00=1': '100000:00:00:00' is past the last frame a key can have (2147483647)"},
        {"10=abc", pal, "key '10=abc': 'abc' is not a number (a key's value is a decimal number)"},
        {"0=100abc", pal, "key '0=100abc': '100abc' is not a number (a key's value is a decimal number)"},
        {"0=1e3", pal, "key '0=1e3': '1e3' is not a number (a key's value is a decimal number)"},
        {"0=inf", pal, "key '0=inf': 'inf' is not a number (a key's value is a decimal number)"},
        {"0=0x10", pal, "key '0=0x10': '0x10' is not a number (a key's value is a decimal number)"},
        {"0=100 200", pal, "key '0=100 200': '100 200' is not a number (a key's value is a decimal number)"},
        {"0=\"5\"", pal, "key '0=\"5\"': '\"5\"' is not a number (a key's value is a decimal number)"},
        {"5=", pal, "key '5=' has no value after its '='"},
        {"=5", pal, "key '=5' has no position before its '='"},
        {"0=1;5", pal, "key '5' has no '=': keys are POSITION=VALUE, e.g. 0=100;40=500"},
        {"0=100;;10=3", pal, "an empty key in '0=100;;10=3' (a ';' at the start, or two in a row)"},
        {";0=100", pal, "an empty key in ';0=100' (a ';' at the start, or two in a row)"},
        {"0=1;0=2", pal, "two keys at frame 0: '0=1' and '0=2'"},
        {"00:00:01.000=1;25=2", pal, "two keys at frame 25: '00:00:01.000=1' and '25=2'"},
        // At 30000/1001 MLT reads both as frame 1798.
        {"00:00:59:29=1;00:01:00:00=2", ntsc, "two keys at frame 1798: '00:00:59:29=1' and '00:01:00:00=2'"},
        {"10=1;5=2", pal, "key '5=2' (frame 5) comes after '10=1' (frame 10): give the keys in order of position"},
    };
    for (const RefusedCase &c : cases) {
        SCOPED_TRACE(c.text);
        try {
            Curve::parse(c.text, c.rate);
            // Reached only when parse returned. It records the failure without leaving the loop,
            // so the remaining rows are still tried.
            ADD_FAILURE() << "read";
        } catch (const UsageError &e) {
            // An exception of another type is not caught here: it ends the test at that row.
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(Keys, ValueBeforeBetweenAndAfterTheKeys) {
    // The operator of a key governs the stretch after it: 10 to 20 and 20 to 30 are linear, 30 to
    // 40 keeps 1. The smooth key at 40 is the last, so it has no stretch to shape.
    Curve c = Curve::parse("10=5;20=7;30|=1;40~=9", pal);
    EXPECT_EQ(c.value_at(0), 5);        // before the first key: the first key's value
    // A negative frame may be asked for, though a key can't be placed at one.
    EXPECT_EQ(c.value_at(-3), 5);
    EXPECT_EQ(c.value_at(10), 5);
    EXPECT_EQ(c.value_at(15), 6);       // linear
    EXPECT_EQ(c.value_at(20), 7);
    EXPECT_EQ(c.value_at(30), 1);
    EXPECT_EQ(c.value_at(39), 1);       // held up to the next key
    EXPECT_EQ(c.value_at(40), 9);
    EXPECT_EQ(c.value_at(1000000), 9);  // after the last key: the last key's value
    // held_at ignores the operator: at 15 it gives 5, the value of the last key passed, where
    // value_at gives 6.
    EXPECT_EQ(c.held_at(15), 5);
    EXPECT_EQ(c.held_at(20), 7);
    EXPECT_EQ(c.held_at(5), 5);
}

TEST(Keys, TheExampleOfTheDocs) {
    // At 20 the value is half-way from 100 to 500, so 300; at 65 it is 25 of 50 frames down from
    // 500, so 250.
    Curve c = Curve::parse("0=100;40=500;90|=0", pal);
    EXPECT_EQ(c.value_at(0), 100);
    EXPECT_EQ(c.value_at(20), 300);
    EXPECT_EQ(c.value_at(40), 500);
    EXPECT_EQ(c.value_at(65), 250);
    EXPECT_EQ(c.value_at(90), 0);
    EXPECT_EQ(c.value_at(5000), 0);
}

TEST(Keys, SmoothCurveIgnoresTheKeysSpacing) {
    // MLT's smooth curve through 1, 3000, 3000, 1 peaks at 3374.875 half-way
    // between the middle keys, however far apart the keys are.
    for (const char *text : {"0~=1;10~=3000;20~=3000;30~=1", "0~=1;2~=3000;102~=3000;500~=1"}) {
        SCOPED_TRACE(text);
        Curve c = Curve::parse(text, pal);
        // The frames of the middle keys must add up to an even number, or the division would miss
        // the half-way point: 10 and 20 give 15, 2 and 102 give 52. There the value is (9 * 3000 +
        // 9 * 3000 - 1 - 1) / 16 = 3374.875, which a double holds exactly.
        std::int64_t middle = (c.keys()[1].frame + c.keys()[2].frame) / 2;
        EXPECT_EQ(c.value_at(middle), 3374.875);
    }
}

TEST(Keys, WritesKeysThatReadBackToTheSameValues) {
    for (const char *text : {"0=100;40=500;90|=0", "00:00:01.000~=0.1;00:00:02:03|=-7.25;100=3", "250", "0=4;9=4",
                             // Written without an exponent, which keys don't take.
                             "0~=1;1=300000;30~=1", "0=0.000001;5=123456789012345678901234567890",
                             // Equal keys, but a smooth stretch between them strays in the last bits.
                             "0~=1888888888888888888888888880;3~=1888888888888888888888888888.888716"}) {
        SCOPED_TRACE(text);
        Curve c = Curve::parse(text, pal);
        // Read back with no frame rate, which works only if to_string writes positions as frame
        // numbers: a time would be refused.
        Curve again = Curve::parse(c.to_string(), Rate{});
        // The range runs past the last key of each text, so the value after the keys is checked
        // too. ASSERT stops at the first frame that differs rather than reporting up to 200.
        for (std::int64_t f = 0; f < 200; ++f) ASSERT_EQ(again.value_at(f), c.value_at(f)) << f;
    }
    // At 25 frames a second 00:00:02:03 is 50 + 3 = 53.
    EXPECT_EQ(Curve::parse("00:00:01.000~=0.1;00:00:02:03|=-7.25;100=3", pal).to_string(), "25~=0.1;53|=-7.25;100=3");
    // Linear keys of one value collapse to a bare number. The smooth pair in the table above must
    // not, since its values between the keys differ slightly.
    EXPECT_EQ(Curve::parse("0=4;9=4", pal).to_string(), "4");
    EXPECT_EQ(Curve(300000).to_string(), "300000");
    EXPECT_EQ(Curve(0.1).to_string(), "0.1");
    // The extremes of the plain decimal form: hundreds of digits before the point here, and below
    // it the smallest double, hundreds of places after the point.
    EXPECT_EQ(Curve::parse(Curve(1e300).to_string(), Rate{}).value_at(0), 1e300);
    EXPECT_EQ(Curve::parse(Curve(-5e-324).to_string(), Rate{}).value_at(0), -5e-324);
}

// A bad list built in code throws std::invalid_argument, where the parse tests expect UsageError
// for bad text.
TEST(Keys, RefusesKeysOutOfOrderGivenInCode) {
    // A curve needs at least one key, or it would have no value to give.
    EXPECT_THROW(Curve(std::vector<Key>{}), std::invalid_argument);
    // Frames must rise strictly: equal ones are refused as well.
    EXPECT_THROW(Curve(std::vector<Key>{{5, 1, I::linear}, {5, 2, I::linear}}), std::invalid_argument);
    EXPECT_THROW(Curve(std::vector<Key>{{-1, 1, I::linear}}), std::invalid_argument);
}

TEST(Keys, WholeValueRoundsHalvesAwayFromZeroAndClamps) {
    struct Case {
        double value;
        int min, max, whole;
    };
    // The rows with 1e300 need the clamp to come before the conversion to int, since converting a
    // double outside int's range is undefined. 2.5 and -2.5 tell rounding away from zero from
    // rounding to even, which would give 2 and -2.
    const Case cases[] = {
        {2.5, 0, 10, 3},     {3.5, 0, 10, 4},      {2.4999999, 0, 10, 2}, {99.75, 0, 1000, 100},
        {-2.5, -10, 10, -3}, {-2.4, -10, 10, -2},  {3374.875, 1, 3000, 3000},
        {-120.2, 1, 3000, 1}, {0.5, 1, 3000, 1},   {1e300, 1, 3000, 3000}, {-1e300, 1, 3000, 1},
        {7.0, 0, 7, 7},
    };
    for (const Case &c : cases) EXPECT_EQ(whole_value(c.value, c.min, c.max), c.whole) << c.value;
}

// The last member decides between the keys: with false the curve's operators count, with true the
// value is held whatever the operator.
const Range radius{"radius", 1, 3000, false};
const Range ccw{"ccw", 0, 1, true};
const Range bg{"bg", 0, 7, true};

TEST(Keys, TrackBarRoundsBetweenKeysAndClampsTheOvershoot) {
    // One step up over four frames, so each frame adds 0.25 and the rounding turns at frame 2.
    Setting r = Setting::parse("0=100;4=101", pal, radius);
    EXPECT_EQ(r.raw_at(1), 100.25);
    EXPECT_EQ(r.value_at(1), 100);
    EXPECT_EQ(r.raw_at(2), 100.5);
    EXPECT_EQ(r.value_at(2), 101);  // halves away from zero (MLT's own anim_get_int truncates)
    EXPECT_EQ(r.value_at(3), 101);  // 100.75 (MLT's anim_get_int: 100)

    Setting s = Setting::parse("0~=1;10~=3000;20~=3000;30~=1", pal, radius);
    EXPECT_EQ(s.raw_at(15), 3374.875);
    EXPECT_EQ(s.value_at(15), 3000);  // clamped, not refused
    // The overshoot the other way: (9 + 9 - 3000 - 3000) / 16 = -373.875 half-way. The keys
    // themselves are within the range, so parse accepts them and the clamp acts only on the value
    // at a frame.
    Setting low = Setting::parse("0~=3000;10~=1;20~=1;30~=3000", pal, radius);
    EXPECT_LT(low.raw_at(15), 1);
    EXPECT_EQ(low.value_at(15), 1);
}

TEST(Keys, CheckBoxesAndTheBackgroundAreAlwaysHeld) {
    // The same two keys with each operator in turn, which must make no difference.
    for (const char *text : {"0=0;24=1", "0~=0;24~=1", "0|=0;24|=1"}) {
        SCOPED_TRACE(text);
        Setting s = Setting::parse(text, pal, ccw);
        EXPECT_EQ(s.value_at(0), 0);
        EXPECT_EQ(s.value_at(23), 0);  // linear would give 0.958 here, 1 rounded
        EXPECT_EQ(s.value_at(24), 1);
        EXPECT_EQ(s.value_at(1000), 1);
    }
    Setting b = Setting::parse("10=1;20=7", pal, bg);
    EXPECT_EQ(b.value_at(0), 1);
    // Linear would give 6.4 here, 6 rounded.
    EXPECT_EQ(b.value_at(19), 1);
    EXPECT_EQ(b.value_at(20), 7);
}

TEST(Keys, RefusesKeysOutsideTheRangeNamingTheSettingAndTheKey) {
    // A refusal quotes the key as written, so a time stays a time and is not shown as its frame.
    // Errors in the keys' syntax get the setting's name in front as well, as in the last row.
    const struct {
        const char *text;
        const Range *range;
        const char *message;
    } cases[] = {
        {"0=100;40=5000", &radius, "radius: key '40=5000' is outside the range 1 to 3000"},
        {"00:00:01.000=0;50=10", &radius, "radius: key '00:00:01.000=0' is outside the range 1 to 3000"},
        {"5000", &radius, "radius: value 5000 is outside the range 1 to 3000"},
        {"0=0;24=2", &ccw, "ccw: key '24=2' is outside the range 0 to 1"},
        {"0=0;24=0.5", &ccw, "ccw: key '24=0.5' is not a whole number (ccw takes whole numbers 0 to 1)"},
        {"0=8", &bg, "bg: key '0=8' is outside the range 0 to 7"},
        {"0=1;40$=2", &radius,
         "radius: key '40$=2': unknown operator '$=': use '=' (linear), '|=' (held) or '~=' (smooth)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        try {
            Setting::parse(c.text, pal, *c.range);
            ADD_FAILURE() << "taken";
        } catch (const UsageError &e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    try {
        // The constructor checks the range too, for curves that never were text. With no text to
        // quote, the message builds the key from its frame and value, without quotation marks. The
        // object is made only for its check and dropped at once.
        Setting(Curve(std::vector<Key>{{0, 1, I::linear}, {40, 5000, I::linear}}), radius);
        ADD_FAILURE() << "taken";
    } catch (const UsageError &e) {
        EXPECT_EQ(std::string(e.what()), "radius: key 40=5000 is outside the range 1 to 3000");
    }
}

}  // namespace
}  // namespace velkaro::keys
