// `velkaro sheet` writing a picture: the .png holds exactly the sheet's
// pixels, its labels read back, and videos and still pictures as INPUT.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pictures/contact_sheet.h"
#include "pictures/test_card.h"
#include "pixels/convert.h"
#include "tests/support/sheet_labels.h"
#include "tests/support/side_files.h"
#include "tests/media/media_clip.h"

namespace velkaro::testing {
namespace {

// Each test gets a new fixture object from GoogleTest, and with it its own `dir`, so fixed names
// such as "in.mkv" or "sheet.png" can't meet files of another test. The tests run the command,
// decode what it wrote, and check the size before they index into the pixels.
class MediaSheet : public ::testing::Test {
protected:
    CliRun run(const std::vector<std::string> &args) { return run_cli(args, dir); }

    // The labels of a decoded sheet, read where white is ink.
    std::vector<int> labels(const SheetLayout &l, const std::vector<uint8_t> &rgb, int w) {
        std::vector<int> out;
        for (int i = 0; i < l.count; ++i)
            out.push_back(read_label(l, i, [&](int x, int y) {
                // Rows are packed, three bytes a pixel with no padding: at a width of 100, pixel
                // (2, 1) starts at byte 3 * (1 * 100 + 2) = 306. The cast comes before the
                // multiplication so that it is done in size_t and not in int.
                const uint8_t *p = &rgb[3 * (static_cast<size_t>(y) * w + x)];
                return p[0] == 255 && p[1] == 255 && p[2] == 255;
            }));
        return out;
    }

    ScratchDir dir;
};

TEST_F(MediaSheet, PngHoldsExactlyTheSheetsPixels) {
    const std::string png = dir.file("card.png"), raw = dir.file("card.yc48");
    for (const std::string &out : {png, raw}) {
        // Both runs differ only in the output name, so the raw file can serve as the reference for
        // the png.
        const CliRun r = run({"sheet", "-o", out, "--count", "6", "--ring", "--radius", "1500"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    // The last argument is the highest frame number the sheet labels: six pictures 60 frames apart
    // end at 5 * 60 = 300.
    const SheetLayout l = sheet_layout(6, kTestCardWidth, kTestCardHeight, 300);
    int w = 0, h = 0;
    const auto pictures = decode_rgb(png, &w, &h);
    ASSERT_EQ(pictures.size(), 1u);
    ASSERT_EQ(w, l.width);
    ASSERT_EQ(h, l.height);
    const std::vector<Frame> sheet = parse_raw_frames(read_file(raw), l.width, l.height);
    ASSERT_EQ(sheet.size(), 1u);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const PIXEL rgb = yc_to_rgb(sheet[0].at(x, y));
            const uint8_t *p = &pictures[0][3 * (static_cast<size_t>(y) * w + x)];
            // An ASSERT stops at the first differing pixel, where an EXPECT would report each one.
            ASSERT_TRUE(p[0] == rgb.r && p[1] == rgb.g && p[2] == rgb.b) << "pixel " << x << "," << y;
        }
    EXPECT_EQ(labels(l, pictures[0], w), (std::vector<int>{0, 60, 120, 180, 240, 300}));
}

TEST_F(MediaSheet, AVideoShorterThanTheTurnHoldsItsLastFrame) {
    ClipSpec s;
    s.format = "matroska";
    s.video_codec = "ffv1";
    s.frames = 30;
    const std::string in = dir.file("in.mkv");
    ASSERT_EQ(make_clip(in, s), "");
    const std::string out = dir.file("video.png");
    // A turn of 72 frames: 36 and 54 are past the clip's 30.
    const CliRun r = run({"sheet", in, "-o", out, "--count", "4", "--speed", "500"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("has 30 frames"), std::string::npos) << r.err;
    int w = 0, h = 0;
    const auto pictures = decode_rgb(out, &w, &h);
    ASSERT_EQ(pictures.size(), 1u);
    const SheetLayout l = sheet_layout(4, 96, 64, 54);
    ASSERT_EQ(w, l.width);
    ASSERT_EQ(h, l.height);
    // The labels keep the frame numbers asked for, 72 / 4 = 18 apart, even where the clip has run
    // out and its last frame stands in.
    EXPECT_EQ(labels(l, pictures[0], w), (std::vector<int>{0, 18, 36, 54}));
}

TEST_F(MediaSheet, AStillPictureServesEveryFrameNumber) {
    ClipSpec s;
    s.format = "image2";
    s.video_codec = "png";
    s.pix_fmt = "rgb24";
    s.frames = 1;
    const std::string in = dir.file("still.png");
    ASSERT_EQ(make_clip(in, s), "");
    const std::string out = dir.file("sheet.png");
    const CliRun r = run({"sheet", in, "-o", out, "--count", "3"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Frames 120 and 240 lie past the file's single frame too, but for a still picture that
    // deserves no remark.
    EXPECT_EQ(r.err.find("note"), std::string::npos) << r.err;
    int w = 0, h = 0;
    const auto pictures = decode_rgb(out, &w, &h);
    ASSERT_EQ(pictures.size(), 1u);
    const SheetLayout l = sheet_layout(3, 96, 64, 240);
    ASSERT_EQ(w, l.width);
    EXPECT_EQ(labels(l, pictures[0], w), (std::vector<int>{0, 120, 240}));
}

TEST_F(MediaSheet, OnlyASinglePictureIsASheet) {
    for (const char *name : {"sheet%03d.png", "sheet.mp4", "sheet.gif"}) {
        const CliRun r = run({"sheet", "-o", dir.file(name)});
        EXPECT_EQ(r.exit_code, 2) << name;
        EXPECT_NE(r.err.find("one picture"), std::string::npos) << r.err;
    }
    // Checked after all three refusals: a refused name must leave nothing behind, not even an
    // empty file.
    EXPECT_TRUE(dir.names().empty());
}

}  // namespace
}  // namespace velkaro::testing
