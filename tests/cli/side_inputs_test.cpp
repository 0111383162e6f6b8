// End to end: `velkaro render --mask/--seq` and `velkaro info` on small raw
// files made here.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/inputs_fixture.h"

namespace velkaro::testing {
namespace {

constexpr int kW = 16, kH = 8, kFrames = 3;

class CliSideInputsTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < kFrames; ++i) frames.push_back(patterned_frame(kW, kH, 0, i));
        input = dir.write("in.yc48", raw_frames(frames));
        output = dir.file("out.yc48");
    }

    // Runs the command on the shared input, with the test's own flags placed last. The size is
    // spelt out as text, so it has to change together with kW and kH.
    CliRun render(std::vector<std::string> extra) {
        std::vector<std::string> args = {"render", input, "--size", "16x8", "-o", output};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_cli(args, dir);
    }

    // What our stand-in for the editor gives for the same frames with the same side input.
    std::vector<Frame> through_host(int button, const std::string &path, bool use_sequence, int radius = 1000) {
        standin_reset();
        EditorHost host(plugin());
        host.set_track(TRACK_RADIUS, radius);
        host.set_check(CHECK_USE_SEQUENCE, use_sequence);
        host.open_source(input);
        host.start();
        host.init_window();
        // Button 0 means no side input. Otherwise the dialog handler has to be in place before the
        // press, as the press is what makes the plug-in ask for a file. The handler holds the path
        // by reference, which works because the host does not outlive this call.
        if (button != 0) {
            host.on_load_dialog = [&path](const LoadDialogRequest &) { return LoadDialogAnswer(path); };
            host.press_button(button);
        }
        host.set_saving(true);
        std::vector<Frame> out;
        for (int i = 0; i < kFrames; ++i) {
            // A copy, since processing changes the frame in place and the fixture's frames serve
            // as input for the next call too.
            Frame f = frames[static_cast<size_t>(i)];
            host.process(f, i, kFrames);
            out.push_back(f);
        }
        return out;
    }

    ::testing::AssertionResult output_is(const std::vector<Frame> &want) {
        // The frame count is compared first, so the loop can index both lists by the same number.
        // The first differing frame ends the check and is named in the failure.
        const std::vector<Frame> got = parse_raw_frames(read_file(output), kW, kH);
        if (got.size() != want.size()) return ::testing::AssertionFailure() << got.size() << " frames";
        for (size_t i = 0; i < got.size(); ++i) {
            auto r = same_pixels(got[i], want[i]);
            if (!r) return r << " in frame " << i;
        }
        return ::testing::AssertionSuccess();
    }

    // Only the input and the side files: no output, no half-written file.
    void expect_no_output() {
        // Matches the output name anywhere in a file name, so a partial file that adds a prefix or
        // suffix to it is caught as well.
        for (const std::string &n : dir.names()) {
            EXPECT_EQ(n.find("out.yc48"), std::string::npos) << n;
        }
    }

    ScratchDir dir;
    std::vector<Frame> frames;
    std::string input, output;
};

// Standard error of a render with nothing to say: its closing line only.
std::string besides_closing_line(const std::string &err) {
    // The count in this text is kFrames written out, and must follow it.
    const std::string closing = "velkaro: 3 frames in ";
    const size_t at = err.find(closing);
    // The closing line is cut off only if it is the last one: the first newline after it must be
    // the final character. In any other case the whole text comes back, so a comparison with the
    // expected messages fails and shows everything.
    if (at == std::string::npos || err.back() != '\n' || err.find('\n', at) != err.size() - 1) return err;
    return err.substr(0, at);
}

Bmp left_light() {
    // Lights the left half and the whole of row 2, so the mask differs both from left to right and
    // from top to bottom.
    return mask_bmp(kW, kH, [](int x, int y) { return x < 8 || y == 2 ? kLight : kDark; });
}

TEST_F(CliSideInputsTest, MaskIsAppliedToEveryFrame) {
    const std::string mask = dir.write("mask.bmp", left_light().bytes());
    const CliRun r = render({"--mask", mask});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(besides_closing_line(r.err), "");
    EXPECT_TRUE(output_is(through_host(40101, mask, false)));
    // Guards against a mask that changes nothing: without this, a command that ignored the flag
    // could pass if the mask had no visible effect.
    EXPECT_FALSE(output_is(through_host(0, "", false)));
}

TEST_F(CliSideInputsTest, SequenceIsAppliedWithItsCheckBox) {
    // One radius for each frame, none equal to the 500 given on the command line, so falling back
    // to that value would show in the comparison.
    const std::string seq = dir.write("seq.csv", "0,1000\n1,3000\n2,200\n");
    const CliRun r = render({"--seq", seq, "--radius", "500"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(besides_closing_line(r.err), "");
    EXPECT_TRUE(output_is(through_host(40103, seq, true, 500)));
    EXPECT_FALSE(output_is(through_host(0, "", false, 500)));
}

TEST_F(CliSideInputsTest, MaskAndSequenceTogether) {
    const std::string mask = dir.write("mask.bmp", left_light().bytes());
    const std::string seq = dir.write("seq.csv", "0,2000\n");
    const CliRun r = render({"--seq", seq, "--mask", mask});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<Frame> plain = through_host(0, "", false);
    EXPECT_FALSE(output_is(plain));
    EXPECT_FALSE(output_is(through_host(40101, mask, false)));
    EXPECT_FALSE(output_is(through_host(40103, seq, true)));
}

TEST_F(CliSideInputsTest, EmptySequenceWarnsAndKeepsTheRadius) {
    // A heading with no data rows: the load succeeds with a warning naming the file, and the
    // picture is that of a plain render at radius 700.
    const std::string seq = dir.write("empty.csv", "frame,radius\n");
    const CliRun r = render({"--seq", seq, "--radius", "700"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("warning"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(seq), std::string::npos) << r.err;
    EXPECT_TRUE(output_is(through_host(0, "", false, 700)));
}

TEST_F(CliSideInputsTest, RefusedLoadsPrintTheMessageInUtf8AndWriteNothing) {
    Bmp eight = left_light();
    eight.bits = 8;
    // A width of 6 is not a multiple of 4, which is what the second case needs.
    Bmp odd = mask_bmp(6, 2, [](int, int) { return kDark; });
    const std::string missing_mask = dir.file("ないマスク.bmp");
    const std::string missing_seq = dir.file("ない.csv");
    struct Case {
        std::vector<std::string> args;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{"--mask", dir.write("8.bmp", eight.bytes())}, "このBMPファイルは未対応です。 24bitRGB形式のみ対応です。"},
        {{"--mask", dir.write("odd.bmp", odd.bytes())}, "横幅が4の倍数のBMPしか読めないのごめん"},
        {{"--mask", missing_mask}, "マスク用BMPファイルが開けません[" + missing_mask + "]"},
        {{"--seq", missing_seq}, "シーケンスデータ(CSV)ファイルが開けません[" + missing_seq + "]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const CliRun r = render(c.args);
        EXPECT_NE(r.exit_code, 0);
        const size_t caption = r.err.find("ベルカロフィルタ");
        const size_t text = r.err.find(c.text);
        ASSERT_NE(caption, std::string::npos) << r.err;
        ASSERT_NE(text, std::string::npos) << r.err;
        EXPECT_LT(caption, text);
        // The user's file, never the one the plug-in was handed.
        EXPECT_EQ(r.err.find("/proc/"), std::string::npos) << r.err;
        expect_no_output();
    }
}

TEST_F(CliSideInputsTest, RefusedLoadsSayWhatWasWrongInTheCommandsOwnWords) {
    Bmp eight = left_light();
    eight.bits = 8;
    Bmp rle = left_light();
    rle.compression = 1;
    const std::string missing = dir.file("ないマスク.bmp");
    const std::string missing_seq = dir.file("ない.csv");
    struct Case {
        std::string flag, path;
        std::string plugin_text, own_line;
    };
    // Each case pairs the plug-in's message with the start of the command's own explanation. 642
    // is 4 * 160 + 2, hence the suggested neighbours 640 and 644. The PNG case is the 8 signature
    // bytes followed by 60 zeros.
    const std::vector<Case> cases = {
        {"--mask", dir.write("642.bmp", mask_bmp(642, 1, [](int, int) { return kDark; }).bytes()),
         "横幅が4の倍数のBMPしか読めないのごめん",
         "642.bmp is 642 pixels wide; the filter takes only widths that are a multiple of 4: crop or extend it to "
         "640 or 644 pixels"},
        {"--mask", dir.write("8.bmp", eight.bytes()), "このBMPファイルは未対応です。",
         "8.bmp has 8 bits a pixel (a picture with a palette); the filter takes only 24-bit uncompressed BMP pictures: "
         "save it as a 24-bit BMP (no palette, no alpha, no compression)"},
        {"--mask", dir.write("rle.bmp", rle.bytes()), "このBMPファイルは未対応です。",
         "rle.bmp is a compressed BMP (RLE8)"},
        {"--mask", dir.write("empty.bmp", ""), "このBMPファイルは未対応です。", "empty.bmp is empty"},
        {"--mask", dir.write("png.bmp", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(60, '\0')),
         "このBMPファイルは未対応です。", "png.bmp is a PNG picture, not a BMP"},
        {"--mask", missing, "マスク用BMPファイルが開けません[" + missing + "]",
         missing + " does not exist: check the name and the folder"},
        {"--seq", missing_seq, "シーケンスデータ(CSV)ファイルが開けません[" + missing_seq + "]",
         missing_seq + " does not exist: check the name and the folder"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const CliRun r = render({c.flag, c.path});
        EXPECT_EQ(r.exit_code, 1);
        // The plug-in's message, the command's line, then the error.
        const size_t text = r.err.find(c.plugin_text);
        // The leading newline ties the match to the start of a line. Explanations that begin with
        // a slash already hold the full path; the others get the scratch folder put in front.
        const size_t own = r.err.find("\nvelkaro: " + (c.own_line[0] == '/' ? "" : dir.path() + "/") + c.own_line);
        const size_t error = r.err.find("velkaro: error: the filter did not load the ");
        ASSERT_NE(text, std::string::npos) << r.err;
        ASSERT_NE(own, std::string::npos) << r.err;
        ASSERT_NE(error, std::string::npos) << r.err;
        EXPECT_LT(text, own);
        EXPECT_LT(own, error);
        EXPECT_EQ(r.err.find("/proc/"), std::string::npos) << r.err;
        expect_no_output();
    }
}

TEST_F(CliSideInputsTest, AMaskCutShortWarnsAndIsTakenAsThePluginTakesIt) {
    // A row is 16 * 3 = 48 bytes and needs no padding, so the cut keeps the 54 header bytes, three
    // whole rows and 5 bytes of a fourth: 54 + 144 + 5 = 203. The partial row is not counted,
    // hence "3 of 8" in the warning.
    const std::string whole = left_light().bytes();
    // Rows go bottom first: the top five are missing and count as dark.
    const std::string mask = dir.write("short.bmp", whole.substr(0, 54 + 3 * kW * 3 + 5));
    const CliRun r = render({"--mask", mask});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(besides_closing_line(r.err),
              "velkaro: warning: " + mask + " is cut short: 3 of 8 rows are in the file; the rest count as dark\n");
    EXPECT_TRUE(output_is(through_host(40101, mask, false)));
    // The uncut mask must give another picture, which proves that the lost rows matter here.
    EXPECT_FALSE(output_is(through_host(40101, dir.write("whole.bmp", whole), false)));
}

TEST_F(CliSideInputsTest, PathTooLongForTheFilterIsRefused) {
    // The name alone is 304 characters, so the path is over the limit whatever the scratch folder
    // is called. No such file is created; the refusal has to quote the limit, 259.
    const std::string path = dir.path() + "/" + std::string(300, 'a') + ".csv";
    const CliRun r = render({"--seq", path});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find("259"), std::string::npos) << r.err;
    expect_no_output();
}

TEST_F(CliSideInputsTest, FilterThatNeverAskedForItsFileIsAFailure) {
    const std::string mask = dir.write("mask.bmp", left_light().bytes());
    // Uses a different plug-in, which never requests the mask. Rendering on without it would
    // silently drop what the user asked for, so the command must fail and leave no output.
    const CliRun r = render({"--mask", mask, "--plugin", VELKARO_REFUSING_PLUGIN});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find("did not ask"), std::string::npos) << r.err;
    expect_no_output();
}

TEST_F(CliSideInputsTest, InfoListsTheButtons) {
    const CliRun r = run_cli({"info"}, dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Whole lines are matched, spacing included, so a change in the layout of the listing fails
    // here too.
    for (const char *line : {"40101  ﾏｽｸBMP読込  at 206,108  size 104x18  font ＭＳ Ｐゴシック 12, weight 500",
                             "40102  ﾏｽｸBMP取消  at 206,128  size 104x18  font ＭＳ Ｐゴシック 12, weight 500",
                             "40103  半径CSV読込  at 206,148  size 104x18  font ＭＳ Ｐゴシック 12, weight 500"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
}

TEST_F(CliSideInputsTest, HelpNamesTheFlags) {
    const CliRun r = run_cli({"--help"}, dir);
    EXPECT_NE(r.out.find("--mask FILE"), std::string::npos);
    EXPECT_NE(r.out.find("--seq FILE"), std::string::npos);
}

}  // namespace
}  // namespace velkaro::testing
