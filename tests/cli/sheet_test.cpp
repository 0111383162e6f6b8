// `velkaro sheet`: which frames of a turn it shows, how the grid is laid
// out, the labels read back from the pixels, and the command end to end on
// raw frames (exact pixels) with its refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/limits.h"
#include "pictures/contact_sheet.h"
#include "pictures/test_card.h"
#include "pixels/convert.h"
#include "tests/support/sheet_labels.h"
#include "tests/support/side_files.h"
#include "tests/support/plugin_fixture.h"

namespace velkaro::testing {
namespace {

bool same(const PIXEL_YC &a, const PIXEL_YC &b) {
    return a.y == b.y && a.cb == b.cb && a.cr == b.cr;
}

// Reads back the number drawn in cell i by telling the shared reader which pixels have exactly the
// ink colour. The call is qualified on purpose: an unqualified one would find this function first,
// which hides the shared one of the same name.
int read_label(const SheetLayout &l, int i, const Frame &sheet) {
    const PIXEL_YC ink = sheet_ink();
    return velkaro::testing::read_label(l, i, [&](int x, int y) { return same(sheet.at(x, y), ink); });
}

// A turn lasts 36000 / speed frames, and picture i of count stands at i / count of it, rounded to
// the nearest frame with halves going up. At speed 7 with 3 pictures the step is 5142.86 / 3 =
// 1714.29, which gives 0, 1714 and 3429.
TEST(SheetFrames, EvenlyOverOneTurnRoundedToTheNearestFrame) {
    struct Case {
        int count, speed;
        std::vector<int> want;
    };
    const std::vector<Case> cases = {
        {12, 100, {0, 30, 60, 90, 120, 150, 180, 210, 240, 270, 300, 330}},
        {4, 100, {0, 90, 180, 270}},
        {1, 100, {0}},
        {4, 200, {0, 45, 90, 135}},
        {3, 500, {0, 24, 48}},
        {3, 7, {0, 1714, 3429}},     // a turn of 5142.86 frames
        {8, 300, {0, 15, 30, 45, 60, 75, 90, 105}},
        {6, 1, {0, 6000, 12000, 18000, 24000, 30000}},
        {4, 240, {0, 38, 75, 113}},  // 37.5 and 112.5 round up
        {72, 500, {}},               // every frame of the turn: checked below
    };
    for (const Case &c : cases) {
        const std::vector<int> got = sheet_frame_numbers(c.count, c.speed);
        ASSERT_EQ(got.size(), static_cast<size_t>(c.count));
        // An empty list leaves the numbers themselves to the check after the loop; here only their
        // count is compared.
        if (!c.want.empty()) {
            EXPECT_EQ(got, c.want) << c.count << " at speed " << c.speed;
        }
    }
    // At speed 500 a turn has 36000 / 500 = 72 frames, so 72 pictures are exactly one frame apart.
    std::vector<int> all;
    for (int n = 0; n < 72; ++n) all.push_back(n);
    EXPECT_EQ(sheet_frame_numbers(72, 500), all);
}

TEST(SheetFrames, DistinctUpToTheFramesOfOneTurn) {
    for (int speed : {1, 3, 7, 99, 100, 101, 240, 333, 499, 500}) {
        const int most = sheet_max_count(speed);
        EXPECT_EQ(most, 36000 / speed);
        const int count = most < kSheetMaxCount ? most : kSheetMaxCount;
        const std::vector<int> n = sheet_frame_numbers(count, speed);
        for (size_t i = 1; i < n.size(); ++i) ASSERT_LT(n[i - 1], n[i]) << "speed " << speed << " at " << i;
        // The last frame stays short of the full turn (which looks like frame 0).
        EXPECT_LT(static_cast<double>(n.back()), 36000.0 / speed) << speed;
    }
}

TEST(SheetLayoutTest, GridAndTilesOfCommonSizes) {
    struct Case {
        int count, w, h;
        int columns, rows, factor, tile_w, tile_h;
    };
    // The factor is the smallest whole divisor that brings the picture within the tile limits,
    // found before the tile's size is truncated: 4096 / 17 is 240.94, still too wide, so the
    // factor is 18 and the tile 227 wide. A width of 240 stays whole while 241 is halved to 120.
    const Case cases[] = {
        {12, 640, 480, 4, 3, 3, 213, 160},
        {6, 640, 480, 3, 2, 3, 213, 160},
        {4, 640, 480, 2, 2, 3, 213, 160},
        {8, 640, 480, 4, 2, 3, 213, 160},
        {3, 640, 480, 3, 1, 3, 213, 160},
        {1, 640, 480, 1, 1, 3, 213, 160},
        {12, 1920, 1080, 4, 3, 8, 240, 135},
        {12, 4096, 2048, 4, 3, 18, 227, 113},
        {5, 240, 180, 3, 2, 1, 240, 180},
        {5, 241, 100, 3, 2, 2, 120, 50},
        {16, 16, 8, 4, 4, 1, 16, 8},
    };
    for (const Case &c : cases) {
        const SheetLayout l = sheet_layout(c.count, c.w, c.h, 330);
        EXPECT_EQ(l.columns, c.columns) << c.count << " of " << c.w << "x" << c.h;
        EXPECT_EQ(l.rows, c.rows) << c.count << " of " << c.w << "x" << c.h;
        EXPECT_EQ(l.factor, c.factor) << c.w << "x" << c.h;
        EXPECT_EQ(l.tile_w, c.tile_w) << c.w << "x" << c.h;
        EXPECT_EQ(l.tile_h, c.tile_h) << c.w << "x" << c.h;
    }
}

TEST(SheetLayoutTest, CellsFitTheSheetWithoutOverlapAndHoldTheirLabels) {
    for (int count : {1, 2, 5, 12, 30, 100})
        for (auto [w, h] : {std::pair{640, 480}, std::pair{17, 13}, std::pair{4096, 2048}, std::pair{1, 1}}) {
            // At speed 1 a turn is 36000 frames, so 35999 is the greatest number a sheet of one
            // turn can carry, and five figures the widest label.
            const SheetLayout l = sheet_layout(count, w, h, 35999);
            ASSERT_GE(l.columns * l.rows, count);
            // The rows before the last must hold fewer than count pictures: 5 pictures in 3
            // columns and 2 rows give 3 < 5.
            EXPECT_LT((l.rows - 1) * l.columns, count) << "an empty row";
            EXPECT_LE(l.tile_w, kSheetTileMaxWidth);
            EXPECT_LE(l.tile_h, kSheetTileMaxHeight);
            // A cell may be wider than its tile: a 1x1 picture still needs room for five figures.
            EXPECT_GE(l.cell_w, l.tile_w);
            // Five figures and the pads fit the cell.
            EXPECT_LE(l.label_x(0) + (5 * kSheetFigureAdvance - 1) * l.label_scale, l.cell_x(0) + l.cell_w);
            EXPECT_LE(l.label_y(0) + kSheetFigureHeight * l.label_scale, l.cell_y(0) + l.cell_h);
            for (int i = 0; i < count; ++i) {
                // These four bounds leave at least one pixel of background on each side, since
                // cell_x + cell_w is already the first column past the cell. The check of row 0 in
                // EveryCellHoldsItsFrameAndItsNumber relies on that.
                EXPECT_GE(l.cell_x(i), 1);
                EXPECT_GE(l.cell_y(i), 1);
                EXPECT_LT(l.cell_x(i) + l.cell_w, l.width);
                EXPECT_LT(l.cell_y(i) + l.cell_h, l.height);
                // The strict comparison asks for a gap of at least one pixel between neighbours,
                // not merely for no overlap.
                if (i % l.columns) {
                    EXPECT_GT(l.cell_x(i), l.cell_x(i - 1) + l.cell_w);
                }
                if (i >= l.columns) {
                    EXPECT_GT(l.cell_y(i), l.cell_y(i - l.columns) + l.cell_h);
                }
            }
        }
}

TEST(SheetShrink, MeanOfEachBlockTruncatedTowardZero) {
    Frame f(5, 3);  // the last column and row make no whole block of 2
    // 999 marks the left-over column and row, so a block that reached into them would be far off.
    // The sums of the whole blocks, 7 and 101 for y and -1 and -11 for cb, don't divide by 4,
    // which makes the rounding visible.
    const short ys[3][5] = {{0, 1, 10, 20, 999}, {2, 4, 30, 41, 999}, {999, 999, 999, 999, 999}};
    const short cbs[3][5] = {{-1, 0, -3, -3, 999}, {0, 0, -3, -2, 999}, {999, 999, 999, 999, 999}};
    // cr is the negative of y, so the same sums are divided with both signs. The cast is needed
    // because the minus yields an int, which braces won't narrow to short.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) f.at(x, y) = PIXEL_YC{ys[y][x], cbs[y][x], static_cast<short>(-ys[y][x])};
    const Frame s = shrink_frame(f, 2);
    ASSERT_EQ(s.w, 2);
    ASSERT_EQ(s.h, 1);
    // Rounding down, as an arithmetic right shift does, would turn the means -1/4, -7/4, -11/4 and
    // -101/4 into -1, -2, -3 and -26, so these values tell the two apart.
    EXPECT_TRUE(same(s.at(0, 0), PIXEL_YC{1, 0, -1}));     // 7/4, -1/4, -7/4
    EXPECT_TRUE(same(s.at(1, 0), PIXEL_YC{25, -2, -25}));  // 101/4, -11/4, -101/4
    EXPECT_TRUE(same_pixels(shrink_frame(f, 1), f));
}

TEST(SheetBuild, EveryCellHoldsItsFrameAndItsNumber) {
    // The numbers are out of order and unevenly spaced, so a label must come from this list and
    // not from the cell's place. Between them they use all ten digits.
    const std::vector<int> numbers = {0, 7, 45, 1234, 98765, 10};
    std::vector<Frame> frames;
    for (size_t i = 0; i < numbers.size(); ++i) frames.push_back(patterned_frame(60, 40, 0, static_cast<int>(i)));
    // The layout is given the greatest number, 98765, and not the last one, because its cells must
    // hold the widest label.
    const SheetLayout l = sheet_layout(6, 60, 40, 98765);
    const Frame sheet = build_sheet(l, frames, numbers);
    ASSERT_EQ(sheet.w, l.width);
    ASSERT_EQ(sheet.h, l.height);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(read_label(l, i, sheet), numbers[static_cast<size_t>(i)]) << "cell " << i;
        const Frame tile = shrink_frame(frames[static_cast<size_t>(i)], l.factor);
        for (int y = 0; y < l.tile_h; ++y)
            for (int x = 0; x < l.tile_w; ++x)
                ASSERT_TRUE(same(sheet.at(l.tile_x(i) + x, l.tile_y(i) + y), tile.at(x, y)))
                    << "cell " << i << " at " << x << "," << y;
    }
    // Between the cells, the background.
    for (int x = 0; x < sheet.w; ++x) EXPECT_TRUE(same(sheet.at(x, 0), sheet_background()));
}

#ifndef _WIN32
// The command itself, on raw frames: the sheet's pixels exactly.
class SheetCommand : public ::testing::Test {
protected:
    CliRun run(const std::vector<std::string> &args) { return run_cli(args, dir); }
    ScratchDir dir;
};

TEST_F(SheetCommand, RawFramesGiveTheFilterOutputAtTheChosenFramesAndHoldTheLastOne) {
    // Three frames; at speed 250 a turn is 144 frames, so frames 36, 72 and
    // 108 are past the end and show the last one.
    const std::vector<Frame> in = {patterned_frame(40, 30, 0, 1), patterned_frame(40, 30, 0, 2),
                                   patterned_frame(40, 30, 0, 3)};
    const std::string input = dir.write("in.yc48", raw_frames(in));
    const std::string out = dir.file("sheet.yc48");
    const CliRun r = run({"sheet", input, "--size", "40x30", "-o", out, "--count", "4", "--speed", "250", "--blend",
                          "--radius", "1300"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("has 3 frames"), std::string::npos) << r.err;

    const std::vector<int> numbers = {0, 36, 72, 108};
    // The expected pixels come from a separate run of the plug-in in the editor host. Its tracks
    // and check repeat --speed, --radius and --blend above, so a change on one side needs the same
    // change on the other.
    EditorHost host(plugin());
    host.set_track(TRACK_SPEED, 250);
    host.set_track(TRACK_RADIUS, 1300);
    host.set_check(CHECK_BLEND, true);
    host.open_source(input);
    host.start();
    std::vector<Frame> frames;
    for (int n : numbers) {
        // The filter works in place, so each picture starts from a fresh copy. Frames past the end
        // take the last input's pixels but are processed under their own number.
        Frame f = in[n == 0 ? 0 : 2];
        host.process(f, n);
        frames.push_back(f);
    }
    const SheetLayout l = sheet_layout(4, 40, 30, 108);
    const std::vector<Frame> got = parse_raw_frames(read_file(out), l.width, l.height);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(same_pixels(got[0], build_sheet(l, frames, numbers)));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(read_label(l, i, got[0]), numbers[static_cast<size_t>(i)]);
}

TEST_F(SheetCommand, WithoutInputTwelveFramesOfTheTestCard) {
    const std::string out = dir.file("card.yc48");
    const CliRun r = run({"sheet", "-o", out});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The defaults are 12 pictures at speed 100: a turn of 360 frames, a step of 30 and a last
    // number of 11 * 30 = 330.
    const SheetLayout l = sheet_layout(12, kTestCardWidth, kTestCardHeight, 330);
    const std::vector<Frame> got = parse_raw_frames(read_file(out), l.width, l.height);
    ASSERT_EQ(got.size(), 1u);
    // Six bytes a pixel, for three 16-bit components. The cast comes first so that the whole
    // product is computed as size_t.
    ASSERT_EQ(read_file(out).size(), static_cast<size_t>(l.width) * l.height * 6);
    EXPECT_EQ(l.columns, 4);
    EXPECT_EQ(l.rows, 3);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(read_label(l, i, got[0]), 30 * i) << "cell " << i;
    // Frame 0 with the defaults is the card itself; frame 90 is not.
    const Frame card = shrink_frame(test_card_frame(), l.factor);
    auto tile_is_card = [&](int i) {
        for (int y = 0; y < l.tile_h; ++y)
            for (int x = 0; x < l.tile_w; ++x)
                if (!same(got[0].at(l.tile_x(i) + x, l.tile_y(i) + y), card.at(x, y))) return false;
        return true;
    };
    EXPECT_TRUE(tile_is_card(0));
    // Guards against a sheet that copies the unfiltered card into its cells, which tile 0 alone
    // couldn't reveal.
    EXPECT_FALSE(tile_is_card(3));
}

TEST_F(SheetCommand, BadRequestsAreRefusedAndWriteNothing) {
    const std::string in = dir.write("in.yc48", raw_frames({patterned_frame(16, 8)}));
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    const std::string out = dir.file("s.yc48");
    // A count of 73 lies within 1 to 100 but exceeds the 36000 / 500 = 72 frames of a turn, so
    // that limit can be judged only together with the speed.
    const std::vector<Case> cases = {
        {{"sheet"}, "needs an output"},
        {{"sheet", "-o", out, "--count", "0"}, "--count needs a value from 1 to 100"},
        {{"sheet", "-o", out, "--count", "101"}, "--count needs a value from 1 to 100"},
        {{"sheet", "-o", out, "--count", "six"}, "--count needs a whole number"},
        {{"sheet", "-o", out, "--count", "73", "--speed", "500"}, "more than the 72 frames of one turn"},
        {{"sheet", "-o", out, "--speed", "501"}, "outside its range"},
        {{"sheet", in, in, "--size", "16x8", "-o", out}, "one INPUT"},
        {{"sheet", "-o", out, "--frames", "3"}, "--frames is for render"},
        {{"sheet", in, "-o", out}, "--size"},
        {{"sheet", dir.file("missing.yc48"), "--size", "16x8", "-o", out}, "missing.yc48"},
        {{"sheet", "-o", dir.file("s.mp4")}, "one picture"},
        {{"sheet", in, "--size", "16x8", "-o", in}, "overwrite the input"},
        {{"sheet", "-o", out, "--mask", dir.file("none.bmp")}, ""},
    };
    for (const Case &c : cases) {
        const CliRun r = run(c.args);
        EXPECT_NE(r.exit_code, 0) << c.args.back();
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(read_file(out), "") << c.args.back();
    }
    // The listing finds what reading the output can't: an empty file left behind, or one under
    // another name such as s.mp4.
    std::vector<std::string> names = dir.names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"in.yc48"}));
}

TEST_F(SheetCommand, AnExistingOutputIsReplacedOnlyWithOverwrite) {
    const std::string out = dir.write("s.yc48", "keep");
    CliRun r = run({"sheet", "-o", out, "--count", "2"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("exists already"), std::string::npos) << r.err;
    // The refusal has to come before the output is opened for writing, or the old bytes would be
    // gone.
    EXPECT_EQ(read_file(out), "keep");
    r = run({"sheet", "-o", out, "--count", "2", "--overwrite"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const SheetLayout l = sheet_layout(2, kTestCardWidth, kTestCardHeight, 180);
    // The exact size shows that the old content was replaced, neither extended nor left in part.
    EXPECT_EQ(read_file(out).size(), static_cast<size_t>(l.width) * l.height * 6);
}
#endif

}  // namespace
}  // namespace velkaro::testing
