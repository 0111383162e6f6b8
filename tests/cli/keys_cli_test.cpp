// Keys through the command: frame n of a keyed render is frame n of a fixed
// render at the value the keys give frame n (linear, held and smooth keys, a
// check box and the background, at keys and between them); bad keys are
// refused with exit status 2 and nothing written; a settings file renders
// as its flags do.  Raw .yc48 outputs, compared byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/media/render_fixture.h"
#include "tests/support/files.h"
#include "tests/support/plugin_fixture.h"

namespace velkaro::testing {
namespace {

// The sizes go with the "40x28" that render() passes, so change them together. Eleven frames
// number 0 to 10, which makes a key at position 10 fall on the last frame.
constexpr int kW = 40, kH = 28, kFrames = 11;
// Six bytes a pixel: 40 * 28 * 6 = 6720 bytes a frame. Frames lie end to end with nothing between
// them, so frame n starts at byte n * 6720.
constexpr size_t kFrameBytes = static_cast<size_t>(kW) * kH * 6;

class Keys : public RenderFixture {
protected:
    void SetUp() override {
        RenderFixture::SetUp();
        std::vector<Frame> in;
        for (int i = 0; i < kFrames; ++i) in.push_back(patterned_frame(kW, kH, 0, i));
        write_yc48(at("in.yc48"), in);
    }

    // Renders the raw input with `flags` into `out`; the command's result.
    CommandResult render(const std::string &out, const std::vector<std::string> &flags) const {
        // --overwrite lets the loops below write the same output name case after case. A test
        // about files that already exist must call run() itself instead.
        std::vector<std::string> args = {"render", at("in.yc48"), "--size", "40x28", "-o", at(out), "--overwrite",
                                         "--quiet"};
        // The caller's flags come last, after the input and the common ones.
        args.insert(args.end(), flags.begin(), flags.end());
        return run(args);
    }

    // Makes the parent folders first, so a name such as "sub/keyed.json" works. The stream is a
    // temporary that closes at the end of its statement, so the text is on disk before a command
    // reads it; binary mode keeps each "\n" a single byte.
    void write(const std::string &name, const std::string &text) const {
        std::filesystem::create_directories(std::filesystem::path(at(name)).parent_path());
        std::ofstream(at(name), std::ios::binary) << text;
    }
};

// Frame n's 6720 bytes, or an empty string when the output is too short to hold the frame whole.
// Empty can't equal a rendered frame, so a short output fails the comparison instead of making
// substr throw.
std::string frame_of(const std::string &bytes, int n) {
    return bytes.size() >= (static_cast<size_t>(n) + 1) * kFrameBytes ? bytes.substr(static_cast<size_t>(n) * kFrameBytes, kFrameBytes)
                                                                      : std::string();
}

// One frame of a keyed render to check, with the plain flags expected to reproduce it.
struct AtFrame {
    int frame;
    std::vector<std::string> fixed;  // the fixed flags that give the keyed frame
};

// One keyed render, checked at a few chosen frames: on keys, between them and past the last one.
struct KeyedCase {
    const char *what;
    std::vector<std::string> keyed;
    std::vector<AtFrame> frames;
};

// Each case is rendered once with keys. Then, for each listed frame, the same source is rendered
// with plain values for that one frame, and the two must agree to the byte. The expected pixels
// thus come from the command itself, and only the values in the table are worked out by hand.
TEST_F(Keys, FrameNOfAKeyedRenderIsTheFixedRenderAtTheKeysValue) {
    // One entry: radius 2000 from frame 5 on.
    write("seq.csv", "5,2000\n");
    const std::string seq = at("seq.csv");
    // Linear keys 0=100;8=900 give frame 3 the radius 100 + 3 * 800 / 8 = 400, and frame 10 keeps
    // the last key's 900. A held key keeps its value up to the next key, so 4|=900 still rules at
    // frame 8. With --start 50, frame 5 has speed 200, half-way from 100 to 300; counted from 50
    // it would lie past the last key and have 300. Of the several settings, frame 2 has cut 100 -
    // 2 * 5 = 90 and radius 500 + 2 * 100 = 700.
    const KeyedCase cases[] = {
        {"linear", {"--radius", "0=100;8=900"},
         {{0, {"--radius", "100"}}, {3, {"--radius", "400"}}, {5, {"--radius", "600"}}, {8, {"--radius", "900"}},
          {10, {"--radius", "900"}}}},
        // 1000 + 5 * 101 / 2 = 1252.5: halves away from zero.
        {"linear, a half", {"--radius", "0=1000;2=1101"}, {{1, {"--radius", "1051"}}, {2, {"--radius", "1101"}}}},
        {"held", {"--radius", "0|=100;4|=900;9=300"},
         {{3, {"--radius", "100"}}, {4, {"--radius", "900"}}, {8, {"--radius", "900"}}, {9, {"--radius", "300"}}}},
        // MLT's curve through 100, 900, 100 spaced as if evenly: 281.25 at
        // frame 1, 550 half-way.
        {"smooth", {"--radius", "0~=100;4~=900;8~=100"},
         {{1, {"--radius", "281"}}, {2, {"--radius", "550"}}, {4, {"--radius", "900"}}, {6, {"--radius", "550"}},
          {8, {"--radius", "100"}}}},
        // Keys that overshoot the range are clamped to it: 1, 3000, 3000, 1
        // passes 3000 between the two keys of 3000.
        {"smooth past the range", {"--radius", "0~=1;3~=3000;6~=3000;9~=1"}, {{4, {"--radius", "3000"}}}},
        {"a check box switches at its key", {"--ccw=0=0;5=1"},
         {{4, {}}, {5, {"--ccw"}}, {9, {"--ccw"}}}},
        {"the background is held, whatever the operator", {"--bg", "0=1;6=7", "--radius", "1400"},
         {{5, {"--bg", "1", "--radius", "1400"}}, {6, {"--bg", "7", "--radius", "1400"}}}},
        {"positions count the source's frames, not the numbers --start gives",
         {"--speed", "0=100;10=300", "--start", "50"},
         {{5, {"--speed", "200", "--start", "50"}}, {10, {"--speed", "300", "--start", "50"}}}},
        // The sequence's entries win for the frames they reach (from frame
        // 5 on), the keys before them.
        {"radius keys and a sequence", {"--radius", "0=100;10=1100", "--seq", seq},
         {{3, {"--radius", "400", "--seq", seq}}, {4, {"--radius", "500"}}, {5, {"--radius", "2000"}},
          {9, {"--radius", "2000"}}}},
        {"several settings at once", {"--cut", "0=100;10=50", "--swing=0=0;3=1", "--radius", "0=500;10=1500"},
         {{2, {"--cut", "90", "--radius", "700"}}, {3, {"--cut", "85", "--radius", "800", "--swing"}}}},
    };
    for (const KeyedCase &c : cases) {
        SCOPED_TRACE(c.what);
        const CommandResult keyed = render("keyed.yc48", c.keyed);
        ASSERT_EQ(keyed.exit_code, 0) << keyed.err;
        const std::string bytes = file_bytes(at("keyed.yc48"));
        // All 11 frames, 73920 bytes, must be there before any is cut out.
        ASSERT_EQ(bytes.size(), kFrameBytes * kFrames);
        for (const AtFrame &f : c.frames) {
            std::vector<std::string> flags = f.fixed;
            // One frame only, so the fixed output is exactly the 6720 bytes that frame_of()
            // returns.
            flags.insert(flags.end(), {"--from", std::to_string(f.frame), "--frames", "1"});
            const CommandResult fixed = render("fixed.yc48", flags);
            ASSERT_EQ(fixed.exit_code, 0) << fixed.err;
            // Comparing inside EXPECT_TRUE keeps a failure to the frame number; EXPECT_EQ would
            // print both frames' raw bytes.
            EXPECT_TRUE(frame_of(bytes, f.frame) == file_bytes(at("fixed.yc48"))) << "frame " << f.frame;
        }
    }
}

// A bare --ccw stands directly before the input's path. If the flag took the next word as its
// value, the input would be lost.
TEST_F(Keys, ACheckBoxFlagWithoutAnEqualsSignStillTicksItBeforeTheInput) {
    // Calls run() directly because render() puts the input ahead of the flags.
    ASSERT_EQ(run({"render", "--ccw", at("in.yc48"), "--size", "40x28", "-o", at("a.yc48"), "--quiet"}).exit_code, 0);
    ASSERT_EQ(render("b.yc48", {"--ccw=1"}).exit_code, 0);
    ASSERT_EQ(render("c.yc48", {}).exit_code, 0);
    EXPECT_TRUE(file_bytes(at("a.yc48")) == file_bytes(at("b.yc48")));
    // The unticked render must differ, or the equality above would also hold for a flag that did
    // nothing.
    EXPECT_FALSE(file_bytes(at("a.yc48")) == file_bytes(at("c.yc48")));
}

// Frames 4, 5 and 6 have the radii 500, 600 and 700, as in the whole render. Keys counted from the
// start of the range would give 100, 200 and 300.
TEST_F(Keys, AKeyedRangeTakesTheKeysOfItsOwnFrames) {
    ASSERT_EQ(render("whole.yc48", {"--radius", "0=100;10=1100"}).exit_code, 0);
    const CommandResult r = render("part.yc48", {"--radius", "0=100;10=1100", "--from", "4", "--frames", "3"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Skips four frames (26880 bytes) of the whole and takes the next three.
    EXPECT_TRUE(file_bytes(at("part.yc48")) == file_bytes(at("whole.yc48")).substr(4 * kFrameBytes, 3 * kFrameBytes));
}

// Each case must end with status 2, a message that points at the mistake, and neither the output
// nor the settings file made.
TEST_F(Keys, BadKeysAreRefusedWithStatus2NamingTheKeyAndNothingIsWritten) {
    write("unknown.json", R"({"radus": 500})");
    write("range.json", R"({"radius": "0=100;40=5000"})");
    write("kind.json", R"({"radius": [1, 2]})");
    struct Case {
        std::vector<std::string> flags;
        // A part of the expected message; the rest of the error text is free to change.
        const char *says;
    };
    // Key 40 lies past the source's last frame, 10, yet the complaint is about the value 5000 or
    // the operator, not the position. The name none.json is never written, which makes it the
    // unreadable file.
    const Case cases[] = {
        {{"--radius", "0=100;40=5000"}, "--radius: key '40=5000' is outside the range 1 to 3000"},
        {{"--radius", "0=100;40$=500"}, "key '40$=500': unknown operator '$='"},
        {{"--radius", "0=100;1.5s=500"}, "for that time write the clock time 00:00:01.500"},
        {{"--radius", "0=100;abc"}, "key 'abc' has no '='"},
        {{"--radius", "10=100;5=500"}, "give the keys in order of position"},
        {{"--ccw=0=0;24=2"}, "--ccw: key '24=2' is outside the range 0 to 1"},
        {{"--ccw=yes"}, "--ccw= takes 0, 1 or keys"},
        {{"--bg", "0=1;5=2.5"}, "--bg: key '5=2.5' is not a whole number"},
        {{"--speed", "fast"}, "--speed needs a whole number, not 'fast'"},
        // Raw frames carry no frame rate: times have nothing to count by.
        {{"--radius", "0=100;00:00:01.000=500"}, "a time needs the source's frame rate"},
        {{"--settings", at("unknown.json")}, "unknown member \"radus\"; did you mean \"radius\"?"},
        {{"--settings", at("range.json")}, "key '40=5000' is outside the range 1 to 3000"},
        {{"--settings", at("kind.json")}, "\"radius\" needs a number, a boolean or a string of keys"},
        {{"--settings", at("none.json")}, "cannot read the settings file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> flags = c.flags;
        // Asks for a saved settings file in every case, so the refusal has to come before that
        // write as well.
        flags.insert(flags.end(), {"--save-settings", at("saved.json")});
        const CommandResult r = render("out.yc48", flags);
        EXPECT_EQ(r.exit_code, 2) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // All cases share these two names, so one case that wrote a file would make the later ones
        // fail too. Look at the first failure.
        EXPECT_FALSE(std::filesystem::exists(at("out.yc48")));
        EXPECT_FALSE(std::filesystem::exists(at("saved.json")));
    }
}

// No input is named, so the render makes its own test card, which has the frame rate that the raw
// input lacks.
TEST_F(Keys, ATimeTheSourcesRateCantHaveIsRefusedBeforeTheOutputIsMade) {
    // The test card runs at 30 frames a second: frame 40 of a second is none.
    const CommandResult r = run({"render", "-o", at("card.yc48"), "--frames", "2", "--radius", "0=100;00:00:01:40=500"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("has frame 40, not below the frame rate"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(at("card.yc48")));
    // A clock time at 30 frames a second: 00:00:00.200 is frame 6.
    ASSERT_EQ(run({"render", "-o", at("timed.yc48"), "--frames", "8", "--radius", "0=100;00:00:00.200=700"}).exit_code, 0);
    // The radius climbs by 100 a frame and reaches 700 at frame 6. Eight frames take in the climb
    // and one frame past the key.
    ASSERT_EQ(run({"render", "-o", at("framed.yc48"), "--frames", "8", "--radius", "0=100;6=700"}).exit_code, 0);
    EXPECT_TRUE(file_bytes(at("timed.yc48")) == file_bytes(at("framed.yc48")));
}

// Renders with a settings file and with the flags that say the same, and compares the bytes. It
// then saves the settings, renders from the saved copy, and checks how an existing copy is
// treated.
TEST_F(Keys, ASettingsFileRendersAsItsFlagsDo) {
    write("sub/pulse.csv", "0,900\n6,1500\n");
    // Members relative to the settings file's folder; the page's own state
    // is passed over.
    write("sub/keyed.json", R"({"radius": "0=100;8=900", "ccw": true, "cut": 80, "speed": 250,
                                "swing": "0=0;4=1", "seq": "pulse.csv", "preview": {"marks": [1, 2]}})");
    struct Case {
        const char *what;
        std::vector<std::string> file;
        std::vector<std::string> flags;
    };
    // The file names the sequence as "pulse.csv" beside itself; the flags need its full path.
    const std::string seq = at("sub/pulse.csv");
    // The JSON members as flags: true becomes a bare --ccw, numbers become words, and a string of
    // keys goes over unchanged.
    const std::vector<std::string> same = {"--radius", "0=100;8=900", "--ccw", "--cut", "80", "--speed", "250",
                                           "--swing=0=0;4=1", "--seq", seq};
    // Where a flag and the file set the same member, the later on the command line wins: --cut 60
    // after the file gives 60, before it the file's 80.
    const Case cases[] = {
        {"the file alone", {"--settings", at("sub/keyed.json")}, same},
        {"a flag after it wins", {"--settings", at("sub/keyed.json"), "--cut", "60"},
         {"--radius", "0=100;8=900", "--ccw", "--cut", "60", "--speed", "250", "--swing=0=0;4=1", "--seq", seq}},
        {"a flag before it loses", {"--cut", "60", "--settings", at("sub/keyed.json")}, same},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(render("flags.yc48", c.flags).exit_code, 0);
        const CommandResult r = render("file.yc48", c.file);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(file_bytes(at("file.yc48")) == file_bytes(at("flags.yc48")));
    }
    // What --save-settings writes renders the same again, from anywhere.
    ASSERT_EQ(render("flags.yc48", {"--settings", at("sub/keyed.json"), "--save-settings", at("saved.json")}).exit_code, 0);
    const CommandResult again = render("again.yc48", {"--settings", at("saved.json")});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    // By now flags.yc48 holds the render that saved the settings, so this compares the saved copy
    // with the very run that wrote it.
    EXPECT_TRUE(file_bytes(at("again.yc48")) == file_bytes(at("flags.yc48")));
    const std::string saved = file_bytes(at("saved.json"));
    // Keys are saved as their text, not as the value at some frame.
    EXPECT_NE(saved.find("\"radius\": \"0=100;8=900\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"ccw\": true"), std::string::npos) << saved;
    // The relative name is saved as a full path, which is what lets the copy work from another
    // folder.
    EXPECT_NE(saved.find("\"seq\": \"" + seq + "\""), std::string::npos) << saved;

    // An existing file is replaced only with --overwrite, and then only
    // once the render is done.
    const CommandResult kept = run({"render", at("in.yc48"), "--size", "40x28", "-o", at("new.yc48"),
                                    "--save-settings", at("saved.json"), "--quiet"});
    // new.yc48 does not exist yet, so the refusal can only be about saved.json. render() would not
    // do here, since it passes --overwrite.
    EXPECT_EQ(kept.exit_code, 2);
    EXPECT_NE(kept.err.find("exists: give --overwrite"), std::string::npos) << kept.err;
    EXPECT_FALSE(std::filesystem::exists(at("new.yc48")));
    // The refused run must leave the earlier file's bytes as they were.
    EXPECT_EQ(file_bytes(at("saved.json")), saved);

    // info says what the file holds.
    const CommandResult info = run({"info", "--settings", at("sub/keyed.json")});
    ASSERT_EQ(info.exit_code, 0) << info.err;
    EXPECT_NE(info.out.find("radius   0=100;8=900  (2 keys, frames 0 to 8, from 100 to 900)"), std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("seq      " + seq), std::string::npos) << info.out;
}

}  // namespace
}  // namespace velkaro::testing
