// The radius sequence: which entries a file gives, how the frame pass uses
// them, and the loader's failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor/text.h"
#include "tests/support/inputs_fixture.h"

namespace velkaro::testing {
namespace {

// Each test here starts with the sequence switched on. An override replaces the base class's
// SetUp, so that has to be called by hand, and first.
class SequenceTest : public InputsTest {
protected:
    void SetUp() override {
        InputsTest::SetUp();
        use_sequence();
    }
};

struct Lookup {
    int frame;
    int radius;
};

struct SequenceCase {
    const char *what;
    std::string text;
    std::vector<Lookup> lookups;
};

TEST_F(SequenceTest, FilesGiveTheirEntries) {
    // The entry in force is the last one in file order whose frame isn't after the current one,
    // not the one with the nearest frame. With "100,3000" and then "0,1000", frame 100 passes both
    // and gets 1000. Frames before any entry get kTrackRadius. The wrapped 3000000000 is negative,
    // hence before frame 0, so its 300 holds there.
    const std::vector<SequenceCase> cases = {
        {"two lines", "0,1000\n100,3000\n", {{0, 1000}, {99, 1000}, {100, 3000}, {250, 3000}}},
        {"the later line wins", "100,3000\n0,1000\n", {{0, 1000}, {99, 1000}, {100, 1000}, {250, 1000}}},
        {"before the first entry the track bar", "10,2000\n", {{9, kTrackRadius}, {10, 2000}}},
        {"a decimal point separates", "12.5,300\n", {{11, kTrackRadius}, {12, 5}}},
        {"no sign", "-5,300\n", {{4, kTrackRadius}, {5, 300}}},
        {"one number is skipped", "10\n", {{10, kTrackRadius}, {50, kTrackRadius}}},
        {"a third number is ignored", "10,20,30\n", {{9, kTrackRadius}, {10, 20}, {30, 20}}},
        {"letters-only header skipped", "frame,radius\n0,700\n", {{0, 700}}},
        {"x1,y2 is an entry", "x1,y2\n", {{0, kTrackRadius}, {1, 2}}},
        {"blanks and tabs separate", "  3 \t 1500  \n", {{2, kTrackRadius}, {3, 1500}}},
        {"CRLF line ends", "0,600\r\n4,900\r\n", {{0, 600}, {4, 900}}},
        {"no line end at the end", "0,800", {{0, 800}}},
        {"frame run wraps: 3000000000 is -1294967296", "3000000000,300\n", {{0, 300}}},
        {"frame run wraps: 4294967301 is 5", "4294967301,300\n", {{4, kTrackRadius}, {5, 300}}},
        {"value run wraps: 4294968296 is 1000", "0,4294968296\n", {{0, 1000}}},
        {"long runs wrap again and again", "0,99999999999999999999999999999999999999999\n0,2500\n", {{0, 2500}}},
        // 505 blanks, then "1,2,345,678": the first 511 characters end inside
        // 345, so the rest of the line is parsed as a line of its own.
        {"long lines come in pieces", std::string(505, ' ') + "1,2,345,678\n", {{0, kTrackRadius}, {1, 2}, {5, 678}}},
    };
    for (const SequenceCase &c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one host, so each load must also replace the entries of the case before.
        const ButtonPress p = load_sequence(c.text);
        ASSERT_TRUE(p.result);
        ASSERT_EQ(p.dialogs, 1);
        ASSERT_TRUE(p.message_boxes.empty());
        for (const Lookup &l : c.lookups) EXPECT_TRUE(radius_at(l.frame, l.radius));
    }
}

TEST_F(SequenceTest, ValueZeroPutsEveryQuadrantOnTheCentre) {
    load_sequence("0,0\n");
    // All four quadrants centred on the frame centre: the last one drawn
    // (bottom left) is what shows there.
    const Frame out = render(0, 32, 16);
    const Frame src = patterned_frame(32, 16);
    // (8, 12) is the centre of the bottom left quadrant of a 32 x 16 frame: 32 / 4 and 16 * 3 / 4.
    EXPECT_EQ(out.at(16, 8).y, src.at(8, 12).y);
}

TEST_F(SequenceTest, UntickedCheckBoxLeavesTheTrackBarInForce) {
    load_sequence("0,2000\n");
    host->set_check(CHECK_USE_SEQUENCE, false);
    const Frame a = render(3, 32, 16);
    host->set_check(CHECK_USE_SEQUENCE, true);
    host->set_track(TRACK_RADIUS, kTrackRadius);
    // Unless the entry changes the picture at this frame, the match below would prove nothing
    // about the check box.
    EXPECT_FALSE(same_pixels(a, render(3, 32, 16)));
    host->set_check(CHECK_USE_SEQUENCE, false);
    EXPECT_TRUE(same_pixels(a, render(3, 32, 16)));
}

// The second file has no digits at all. That is a successful load without a message, and 2000 must
// be gone from frame 0 afterwards.
TEST_F(SequenceTest, FileWithoutEntriesEmptiesTheTable) {
    load_sequence("0,2000\n");
    const ButtonPress p = load_sequence("frame;radius\n\nnone here\n");
    EXPECT_TRUE(p.result);
    EXPECT_TRUE(p.message_boxes.empty());
    EXPECT_TRUE(radius_at(0, kTrackRadius));
}

// All entries are for frame 0, where the last one stored wins, so one entry too many would turn
// the radius from 1000 into 300.
TEST_F(SequenceTest, OnlyTheFirst65536EntriesAreKept) {
    std::string text;
    text.reserve(65537 * 8);
    for (int i = 0; i < 65536; ++i) text += "0,1000\n";
    text += "0,300\n";  // the 65,537th: never stored
    load_sequence(text);
    EXPECT_TRUE(radius_at(0, 1000));
}

TEST_F(SequenceTest, FileThatCannotBeOpenedShowsItsPathAndKeepsTheTable) {
    load_sequence("0,2000\n");
    const std::string missing = dir.file("ない.csv");
    const ButtonPress p = press_with(kSeqLoad, missing);
    ASSERT_EQ(p.message_boxes.size(), 1u);
    // Compared as raw bytes, since the path goes into the code page 932 text unchanged. The 5B
    // after 81 is the second half of a character, not the bracket that opens the path.
    EXPECT_EQ(p.message_boxes[0].text,
              "\x83\x56\x81\x5B\x83\x50\x83\x93\x83\x58\x83\x66\x81\x5B\x83\x5E\x28\x43\x53\x56\x29\x83\x74\x83\x40"
              "\x83\x43\x83\x8B\x82\xAA\x8A\x4A\x82\xAF\x82\xDC\x82\xB9\x82\xF1[" +
                  missing + "]");
    EXPECT_EQ(cp932_to_utf8(p.message_boxes[0].caption), "ベルカロフィルタ");
    EXPECT_EQ(p.message_boxes[0].owner, host->settings_window());
    // Type 0 is MB_OK: a single OK button and no icon.
    EXPECT_EQ(p.message_boxes[0].type, 0u);
    EXPECT_TRUE(radius_at(0, 2000));
}

// Frame 0 had 2000 before the stop, so getting the track bar's radius there shows that no entry
// outlived it.
TEST_F(SequenceTest, RestartedFilterHasAnEmptyTable) {
    load_sequence("0,2000\n");
    host->stop();
    host->start();
    EXPECT_TRUE(radius_at(0, kTrackRadius));
}

}  // namespace
}  // namespace velkaro::testing
