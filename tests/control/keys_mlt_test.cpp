// Our keys against libmlt 7.12 itself, whose parser defines the grammar: the
// same strings read through mlt_properties (mlt_animation_parse underneath)
// and mlt_properties_anim_get_double, the same keys and the same doubles at
// every frame, at 25, 30000/1001 and 24 frames a second.
#include <framework/mlt.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/errors.h"
#include "control/keys.h"

namespace velkaro::keys {
namespace {

constexpr Rate rates[] = {{25, 1}, {30000, 1001}, {24, 1}};

// One string read by libmlt at one frame rate.
class MltKeys {
public:
    MltKeys(const std::string &text, Rate rate) : props_(mlt_properties_new()), profile_(mlt_profile_init(nullptr)) {
        profile_->frame_rate_num = rate.num;
        profile_->frame_rate_den = rate.den;
        mlt_properties_set_data(props_, "_profile", profile_, 0, reinterpret_cast<mlt_destructor>(mlt_profile_close),
                                nullptr);
        mlt_properties_set(props_, "k", text.c_str());
        fps_ = static_cast<double>(rate.num) / rate.den;
        at(0);  // reads the keys
    }
    ~MltKeys() { mlt_properties_close(props_); }
    MltKeys(const MltKeys &) = delete;
    MltKeys &operator=(const MltKeys &) = delete;

    double at(std::int64_t frame) { return mlt_properties_anim_get_double(props_, "k", static_cast<int>(frame), 0); }

    // The keys as MLT holds them; none for a string it takes as a plain value.
    std::vector<Key> keys() {
        std::vector<Key> out;
        mlt_animation anim = mlt_properties_get_animation(props_, "k");
        if (!anim) return out;
        for (int i = 0; i < mlt_animation_key_count(anim); ++i) {
            mlt_animation_item_s item{};
            item.property = mlt_property_init();
            mlt_animation_key_get(anim, &item, i);
            Interpolation how = item.keyframe_type == mlt_keyframe_discrete ? Interpolation::held
                                : item.keyframe_type == mlt_keyframe_smooth ? Interpolation::smooth
                                                                            : Interpolation::linear;
            out.push_back(Key{item.frame, mlt_property_get_double(item.property, fps_, nullptr), how});
            mlt_property_close(item.property);
        }
        return out;
    }

private:
    mlt_properties props_;
    mlt_profile profile_;
    double fps_;
};

// The same keys and the same value at every frame up to a little past the
// last key (or, for far keys, round each key and at 400 frames between).
void expect_as_mlt(const std::string &text, Rate rate) {
    SCOPED_TRACE(text + " at " + std::to_string(rate.num) + "/" + std::to_string(rate.den));
    Curve ours = Curve::parse(text, rate);
    MltKeys mlt(text, rate);
    std::vector<Key> theirs = mlt.keys();
    if (theirs.empty()) {
        ASSERT_EQ(ours.keys().size(), 1u);  // a bare number
    } else {
        ASSERT_EQ(ours.keys().size(), theirs.size());
        for (std::size_t i = 0; i < theirs.size(); ++i) {
            EXPECT_EQ(ours.keys()[i].frame, theirs[i].frame) << "key " << i;
            EXPECT_EQ(ours.keys()[i].value, theirs[i].value) << "key " << i;
            EXPECT_EQ(ours.keys()[i].interpolation, theirs[i].interpolation) << "key " << i;
        }
    }
    std::int64_t last = ours.keys().back().frame;
    std::vector<std::int64_t> frames;
    if (last < 3000) {
        for (std::int64_t f = 0; f <= last + 5; ++f) frames.push_back(f);
    } else {
        for (const Key &k : ours.keys())
            for (std::int64_t f = std::max<std::int64_t>(0, k.frame - 3); f <= k.frame + 3; ++f) frames.push_back(f);
        for (int i = 0; i <= 400; ++i) frames.push_back(last * i / 400);
    }
    for (std::int64_t f : frames) {
        if (f > max_frame) continue;  // MLT counts frames in an int
        ASSERT_EQ(ours.value_at(f), mlt.at(f)) << "frame " << f;
    }
}

TEST(KeysAgainstMlt, TableOfStrings) {
    const char *texts[] = {
        "0=100;40=500;90|=0",
        "0=1;10=3000;20=3000;30=1",
        "0~=1;10~=3000;20~=3000;30~=1",
        "0~=1;10~=3000;13~=3000;30~=1",
        "0~=1;10~=3000;20=3000;30~=1;40|=5;50~=9",
        "0|=5;10~=7;20=1",
        "10=5;20=7",
        "10~=5;20~=7",
        "5|=0;7|=1;8|=0;200|=1",
        "0=-1000.5;3=2999.125;17~=-0.001;18~=12;61=12;1000~=0",
        "0=1;1=2;2=4;3=8;4=16;5=32",
        " 0 = 100 ; 40 |= 5 ;",
        "007=+5;8=.5;9=5.;10=-0",
        "3=7",
        "1000",
        "-2.5",
        "0=3;2147483647=5",
        // Times, converted with the rate.
        "00:00:01.000=100;00:00:02.000=200;00:00:03:05=300;00:00:04.5=1;00:01:00:00=8",
        "00:00:00.02=1;00:00:00.5=4;00:00:01.5=5;00:00:02.5=6",
        "00:00:00.06=2;00:00:00.14=3",
        "00:00:00.1=3;00:00:00.18=3",
        "00:00:02.18~=1;00:00:02.3~=2;00:00:04.06|=3;00:00:04.9=4;00:00:05.02=5",
        "00:00:20.000=1;00:00:33:00=2;00:00:34:00=3;00:00:59:00=4;00:01:00.000=5;00:09:59.999=6",
        "0:0:1:3=1;01:00:00:00=2;03:23:55.535=3;100:00:00.000=4",
        "0=0;00:00:00:01~=1;00:00:00:02~=0;00:00:00:03~=1",
    };
    for (Rate rate : rates)
        for (const char *text : texts) expect_as_mlt(text, rate);
}

// Random keys: positions, spacing, operators and values of up to three
// decimals, as an editor writes them.
TEST(KeysAgainstMlt, RandomKeys) {
    std::mt19937 random(24);
    const char *ops[] = {"=", "|=", "~="};
    for (int n = 0; n < 300; ++n) {
        std::string text;
        int frame = static_cast<int>(random() % 20);
        int count = 1 + static_cast<int>(random() % 7);
        for (int k = 0; k < count; ++k) {
            long long value = static_cast<long long>(random() % 8000001) - 4000000;  // thousandths
            char buf[96];
            std::snprintf(buf, sizeof buf, "%s%d%s%s%lld.%03lld", k ? ";" : "", frame, ops[random() % 3],
                          value < 0 ? "-" : "", std::llabs(value) / 1000, std::llabs(value) % 1000);
            text += buf;
            frame += 1 + static_cast<int>(random() % (random() % 4 == 0 ? 400 : 30));
        }
        expect_as_mlt(text, rates[n % 3]);
        if (HasFatalFailure()) return;
    }
}

std::int64_t mlt_frame(const std::string &position, Rate rate) {
    MltKeys mlt(position + "=1", rate);
    std::vector<Key> keys = mlt.keys();
    return keys.size() == 1 ? keys[0].frame : -1;
}

// Every millisecond of the first seconds and random times up to five hours,
// as clock times (fractions of 1 to 3 digits) and timecodes, at each rate;
// and the other rates MLT users have (whole and x/1001).
TEST(KeysAgainstMlt, TimesToFrames) {
    std::mt19937 random(1001);
    const Rate more[] = {{25, 1}, {30000, 1001}, {24, 1}, {24000, 1001}, {60000, 1001}, {50, 1}, {30, 1}, {60, 1}};
    for (Rate rate : more) {
        SCOPED_TRACE(std::to_string(rate.num) + "/" + std::to_string(rate.den));
        std::vector<long long> times;  // milliseconds
        bool main_rate = rate.num == 25 || rate.num == 30000 || (rate.num == 24 && rate.den == 1);
        for (long long ms = 0; ms < (main_rate ? 3000 : 300); ++ms) times.push_back(ms);
        for (int i = 0; i < 300; ++i) times.push_back(static_cast<long long>(random() % (5LL * 3600 * 1000)));
        for (long long ms : times) {
            char clock[64];
            long long s = ms / 1000;
            int digits = 1 + static_cast<int>(ms % 3);  // 1 to 3 digits after the point
            long long fraction = ms % 1000;
            if (digits == 1 && fraction % 100 != 0) digits = 3;
            if (digits == 2 && fraction % 10 != 0) digits = 3;
            long long shown = digits == 1 ? fraction / 100 : digits == 2 ? fraction / 10 : fraction;
            std::snprintf(clock, sizeof clock, "%02lld:%02lld:%02lld.%0*lld", s / 3600, s / 60 % 60, s % 60, digits,
                          shown);
            ASSERT_EQ(Curve::parse(std::string(clock) + "=1", rate).keys()[0].frame, mlt_frame(clock, rate)) << clock;
            int nominal = (rate.num + rate.den - 1) / rate.den;
            char timecode[64];
            std::snprintf(timecode, sizeof timecode, "%02lld:%02lld:%02lld:%02d", s / 3600, s / 60 % 60, s % 60,
                          static_cast<int>(random() % static_cast<unsigned>(nominal)));
            ASSERT_EQ(Curve::parse(std::string(timecode) + "=1", rate).keys()[0].frame, mlt_frame(timecode, rate))
                << timecode;
        }
    }
}

// What MLT reads silently into a meaning nobody wrote, and we refuse.
TEST(KeysAgainstMlt, WhatMltMisreadsIsRefused) {
    const Rate pal{25, 1};
    EXPECT_EQ(mlt_frame("1.5s", pal), 1);   // not 1.5 seconds
    EXPECT_EQ(mlt_frame("4.5", pal), 4);    // not a fraction of a frame
    EXPECT_EQ(mlt_frame("1:00", pal), 25);  // a timecode SS:FF, not a minute
    {
        MltKeys mlt("40$=500", pal);  // an unknown operator, read as linear
        ASSERT_EQ(mlt.keys().size(), 1u);
        EXPECT_EQ(mlt.keys()[0].interpolation, Interpolation::linear);
    }
    {
        MltKeys mlt("abc", pal);  // not a number: 0
        EXPECT_EQ(mlt.at(0), 0);
    }
    {
        MltKeys mlt("-5=3;10=4", pal);  // a negative position
        ASSERT_EQ(mlt.keys().size(), 2u);
        EXPECT_EQ(mlt.keys()[0].frame, -5);
    }
    {
        MltKeys mlt("0=5;10!=3", pal);  // '!=' held, in MLT 7.12 only
        EXPECT_EQ(mlt.keys()[1].interpolation, Interpolation::held);
    }
    {
        MltKeys mlt("10=1;5=2", pal);  // keys out of order: sorted
        EXPECT_EQ(mlt.keys()[0].frame, 5);
    }
    {
        MltKeys mlt("0=50%", pal);  // a percentage: 0.5
        EXPECT_EQ(mlt.at(0), 0.5);
    }
    // The message says which frame MLT would take.
    for (const char *position : {"1.5s", "90s", ".5s", "4.5", "01.5s", "2s", "3.25"}) {
        SCOPED_TRACE(position);
        try {
            Curve::parse(std::string(position) + "=1", pal);
            ADD_FAILURE() << "read";
        } catch (const UsageError &e) {
            std::string said = "(MLT would read it as frame " + std::to_string(mlt_frame(position, pal)) + ")";
            EXPECT_NE(std::string(e.what()).find(said), std::string::npos) << e.what();
        }
    }
    for (const char *text : {"1.5s=5", "4.5=5", "1:00=5", "40$=500", "abc", "-5=3;10=4", "0=5;10!=3", "10=1;5=2",
                             "0=50%", "00:00:01.5000=1", "0=1e3", "0=100abc"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(Curve::parse(text, pal), UsageError);
    }
}

// MLT's own whole value truncates (100.75 becomes 100); ours rounds.
TEST(KeysAgainstMlt, WholeValueRoundsWhereMltTruncates) {
    MltKeys mlt("0=100;4=101", Rate{25, 1});
    mlt_properties props = mlt_properties_new();
    mlt_properties_set(props, "k", "0=100;4=101");
    EXPECT_EQ(mlt_properties_anim_get_int(props, "k", 3, 0), 100);
    mlt_properties_close(props);
    EXPECT_EQ(mlt.at(3), 100.75);
    EXPECT_EQ(Setting::parse("0=100;4=101", Rate{25, 1}, Range{"radius", 1, 3000, false}).value_at(3), 101);
}

}  // namespace
}  // namespace velkaro::keys
