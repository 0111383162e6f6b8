// The settings as keys (control/keyed_settings.h) against the plug-in's own
// definition: each frame's values, the refusals that name the setting, the
// key and the range, a put that leaves the sequence's check box alone, and
// the keys' text for the parts' tags.
#include <gtest/gtest.h>

#include <string>

#include "common/errors.h"
#include "control/keyed_settings.h"
#include "tests/support/plugin_fixture.h"

namespace velkaro {
namespace {

using testing::HostTest;
using testing::plugin;

// The name must be in the setting table, since the look-up's pointer is dereferenced directly.
const SettingSpec &spec(const char *name) { return *find_setting(name); }

TEST(KeyedSettings, EachFramesValuesFromTheKeysTheDefaultsElsewhere) {
    const FILTER_DLL &def = *plugin().definition();
    KeyedSettings s(def, "--");
    EXPECT_TRUE(s.constant());
    // These positions are frame numbers already, so the default rate does; clock times need the
    // real one.
    s.set(spec("radius"), "0=100;10=1100", keys::Rate{});
    s.set(spec("bg"), "0=1;5=6", keys::Rate{});     // held, whatever the operator
    s.set(spec("ccw"), "0=0;3=1;7|=0", keys::Rate{});
    s.set(spec("cut"), "60", keys::Rate{});
    EXPECT_FALSE(s.constant());
    struct Case {
        int frame, radius, bg, cut;
        bool ccw;
    };
    // Radius rises by (1100 - 100) / 10 = 100 a frame, so frame 2 gives 300, and it stays at 1100
    // past the last key. The background jumps from 1 to 6 at frame 5, with nothing between.
    const Case cases[] = {
        {0, 100, 1, 60, false}, {2, 300, 1, 60, false}, {3, 400, 1, 60, true},   {5, 600, 6, 60, true},
        {6, 700, 6, 60, true},  {7, 800, 6, 60, false}, {25, 1100, 6, 60, false},
    };
    for (const Case &c : cases) {
        const FrameSettings v = s.at(c.frame);
        EXPECT_EQ(v.track[TRACK_RADIUS], c.radius) << c.frame;
        EXPECT_EQ(v.track[TRACK_BACKGROUND], c.bg) << c.frame;
        EXPECT_EQ(v.track[TRACK_CUT], c.cut) << c.frame;
        EXPECT_EQ(v.check[CHECK_COUNTER_CLOCKWISE], c.ccw) << c.frame;
        EXPECT_EQ(v.track[TRACK_SPEED], 100) << "the plug-in's default";
        EXPECT_FALSE(v.check[CHECK_RING]);
    }
    // The same keys, however written, give the same text.
    KeyedSettings t(def, "--");
    t.set(spec("bg"), " 0=1 ; 5=6 ;", keys::Rate{});
    t.set(spec("ccw"), "0=0;3=1;7|=0", keys::Rate{});
    // At 25 fps, 0.400 s is frame 10. The settings are given in another order than for s, yet the
    // text comes out in the same one.
    t.set(spec("radius"), "0=100.0;00:00:00.400=1100", keys::Rate{25, 1});
    EXPECT_EQ(t.keys_text(), s.keys_text());
    // cut was set to 60 but is not listed: a bare number has no keys to show.
    EXPECT_EQ(s.keys_text(), "radius=0=100;10=1100 bg=0=1;5=6 ccw=0=0;3=1;7|=0");
}

TEST(KeyedSettings, RefusalsNameTheSettingTheKeyAndTheRange) {
    const FILTER_DLL &def = *plugin().definition();
    struct Case {
        const char *name, *text, *message;
    };
    const Case cases[] = {
        {"radius", "0=100;40=5000", "--radius: key '40=5000' is outside the range 1 to 3000"},
        {"radius", "3001", "--radius 3001 is outside its range 1 to 3000"},
        {"cut", "0=24;5=100", "--cut: key '0=24' is outside the range 25 to 100"},
        {"ccw", "0=0;24=2", "--ccw: key '24=2' is outside the range 0 to 1"},
        {"ccw", "0=0;2=0.5", "--ccw: key '2=0.5' is not a whole number"},
        {"bg", "2.5", "--bg needs a whole number from 0 to 7, not '2.5'"},
        {"speed", "0=1;40$=500", "--speed: key '40$=500': unknown operator '$='"},
    };
    for (const Case &c : cases) {
        KeyedSettings s(def, "--");
        try {
            s.set(spec(c.name), c.text, keys::Rate{});
            ADD_FAILURE() << c.text << " was taken";
        } catch (const UsageError &e) {
            // Position 0 means the message starts with the expected text; more may follow.
            EXPECT_EQ(std::string(e.what()).find(c.message), 0u) << e.what();
        }
        // A valid first key must not be kept when a later one fails, as with 0=100 before 40=5000.
        EXPECT_FALSE(s.given(spec(c.name))) << "a refused setting is left as it was";
    }
}

class KeyedPut : public HostTest {};

TEST_F(KeyedPut, PutsEveryValueAndLeavesTheSequencesCheckBox) {
    KeyedSettings s(host->definition());
    s.set(spec("radius"), "0=100;10=1100", keys::Rate{});
    s.set(spec("ring"), "0=0;4=1", keys::Rate{});
    host->set_check(CHECK_USE_SEQUENCE, true);  // as a loaded sequence leaves it
    host->set_track(TRACK_CUT, 50);             // left from before: back to its default
    // Frame 4 is on ring's second key, and radius is 100 + 4 × 100 = 500. Settings without keys
    // are put too, as their defaults.
    s.put_at(*host, 4);
    EXPECT_EQ(host->track(TRACK_RADIUS), 500);
    EXPECT_EQ(host->track(TRACK_CUT), 100);
    EXPECT_TRUE(host->check(CHECK_RING));
    EXPECT_TRUE(host->check(CHECK_USE_SEQUENCE));
    // Going back a frame clears ring again: the values follow from the frame asked for, not from
    // the previous put.
    s.put_at(*host, 3);
    EXPECT_EQ(host->track(TRACK_RADIUS), 400);
    EXPECT_FALSE(host->check(CHECK_RING));
    EXPECT_TRUE(host->check(CHECK_USE_SEQUENCE));
}

}  // namespace
}  // namespace velkaro
