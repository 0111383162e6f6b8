// `velkaro render` and the picture as the viewer sees it: clips made
// through FFmpeg's libraries with a rotation, colour tags, depth, an odd
// size, interlaced fields or a size past the filter's limit, and what comes
// out.  Frame 0 at the filter's defaults leaves every quadrant at home, so
// the output's pixels can be held against the source's.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "tests/media/media_clip.h"
#include "tests/media/picture_clip.h"

namespace velkaro::testing {
namespace {

namespace fs = std::filesystem;

// Gives a test its own temporary directory, removed when the test ends, and helpers that make a
// clip there and run the command on it. Tests reuse file names from one case to the next, so a
// file left by an earlier case is simply written over.
class PictureRender : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in the string it is handed, so the template must be a writable
        // std::string, and its data() afterwards is the directory's real name. dir_ is set only
        // once that has succeeded.
        std::string tmpl = (fs::temp_directory_path() / "velkaro-picture-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        // The error_code overload keeps a failed removal from throwing; the result is ignored, so
        // cleanup trouble does not fail a test.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string at(const std::string &name) const { return (dir_ / name).string(); }
    // The arguments come by value because --overwrite is appended to them: a loop that renders to
    // the same name for several cases needs it, and the caller's own list stays as it was.
    CommandRun run(std::vector<std::string> args) const {
        args.push_back("--overwrite");
        return run_command(args, dir_.string());
    }
    // Returns a path, so it cannot hold an ASSERT, which needs a function returning void. A clip
    // that could not be made is recorded as a failure and the test goes on with its path.
    std::string clip(const std::string &name, const PictureClip &s) {
        const std::string path = at(name);
        EXPECT_EQ(make_picture_clip(path, s), "");
        return path;
    }

    fs::path dir_;
};

// A macro rather than a helper function, so that the ASSERT returns from the test itself when the
// command fails. It is variadic because the commas inside a braced argument list would otherwise
// split it into several macro arguments, and the do/while makes it a single statement. It calls
// run(), so it works only within the fixture's tests.
#define EXPECT_RENDERS(...)                          \
    do {                                             \
        const CommandRun r_ = run(__VA_ARGS__);      \
        ASSERT_EQ(r_.exit_code, 0) << r_.err;        \
    } while (0)

// The largest difference between two bytes at the same place. Buffers of unequal size give 1000,
// more than two bytes can differ by (255), so a comparison against a small tolerance fails on a
// wrong picture size as well.
int max_difference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    if (a.size() != b.size()) return 1000;
    int most = 0;
    for (size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(a[i] - b[i]));
    return most;
}

// --- rotation --------------------------------------------------------------------

struct RotationCase {
    // Degrees as PictureClip::rotation takes them. Turning by 90 makes a 96x64 clip 64x96 upright,
    // and its top left pixel (0, 0) shows the coded pixel (0, 63), the bottom left one: coded_x
    // gives Y = 0 and coded_y gives h - 1 - X = 63.
    double clockwise;
    bool mirrored;
    // The upright pixel (X, Y) shows the coded pixel (x, y) of a w x h clip.
    int (*coded_x)(int X, int Y, int w, int h);
    // Both functions take the coded width and height, not the upright ones, which are swapped
    // after a quarter turn.
    int (*coded_y)(int X, int Y, int w, int h);
};

TEST_F(PictureRender, ARotatedClipIsTurnedUprightBeforeTheFilterAndComesOutUnrotated) {
    const RotationCase cases[] = {
        {90, false, [](int, int Y, int, int) { return Y; }, [](int X, int, int, int h) { return h - 1 - X; }},
        {180, false, [](int X, int, int w, int) { return w - 1 - X; }, [](int, int Y, int, int h) { return h - 1 - Y; }},
        {270, false, [](int, int Y, int w, int) { return w - 1 - Y; }, [](int X, int, int, int) { return X; }},
        {0, true, [](int X, int, int w, int) { return w - 1 - X; }, [](int, int Y, int, int) { return Y; }},
    };
    for (const RotationCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.clockwise) + (c.mirrored ? " mirrored" : ""));
        PictureClip s;
        s.format = "mp4";
        s.codec = "libx264";
        // With 4:4:4 the chroma planes are as large as the luma, so one coordinate mapping serves
        // all three planes.
        s.pix_fmt = "yuv444p";
        s.codec_options = {{"qp", "0"}, {"preset", "ultrafast"}};  // lossless
        s.rotation = c.clockwise;
        s.mirrored = c.mirrored;
        const std::string in = clip("rotated.mp4", s);
        // Makes sure the clip does carry a display matrix; without one the check that the output
        // has none would prove nothing.
        ASSERT_TRUE(stream_facts(in).rotated);
        // Two outputs from one source: the mp4 can carry a display matrix, so it shows that none
        // was passed on and that the stored size is the upright one, while the y4m supplies the
        // samples to compare.
        EXPECT_RENDERS({"render", in, "-o", at("upright.mp4"), "--frames", "1", "--crf", "0"});
        EXPECT_RENDERS({"render", in, "-o", at("upright.y4m"), "--frames", "1"});
        const StreamFacts out = stream_facts(at("upright.mp4"));
        // Only a quarter turn swaps width and height; 180 degrees and mirroring keep 96x64.
        const bool turned = c.clockwise == 90 || c.clockwise == 270;
        EXPECT_EQ(out.w, turned ? s.h : s.w);
        EXPECT_EQ(out.h, turned ? s.w : s.h);
        EXPECT_FALSE(out.rotated);
        // The mapping needs the source's planes as they are coded, not turned by the display
        // matrix, and the output's as they are stored.
        const Planes src = decode_planes(in), got = decode_planes(at("upright.y4m"));
        ASSERT_EQ(src.error, "");
        ASSERT_EQ(got.error, "");
        // Checked before the loop, which walks three planes at full luma size; halved chroma would
        // be read past its end.
        ASSERT_EQ(got.pix_fmt, "yuv444p");
        for (int p = 0; p < 3; ++p)
            for (int Y = 0; Y < got.h; ++Y)
                for (int X = 0; X < got.w; ++X)
                    ASSERT_EQ(got.at(p, X, Y), src.at(p, c.coded_x(X, Y, s.w, s.h), c.coded_y(X, Y, s.w, s.h)))
                        << "plane " << p << " at " << X << "," << Y;
    }
}

// --- colour ------------------------------------------------------------------------

struct ColourCase {
    const char *what;
    const char *pix_fmt;
    const char *colorspace;  // the matrix tag; empty: none (BT.601)
    const char *range;
    // The largest difference allowed in an R, G or B byte. The 4:2:0 case has 2 instead of 1,
    // since its chroma must also be interpolated up to full size.
    int tolerance;
};

// A picture output of a YUV clip shows what the libraries' own conversion
// of the clip shows, whatever its matrix and range.
TEST_F(PictureRender, APictureOfAYuvClipIsTheLibrariesOwnConversion) {
    const ColourCase cases[] = {
        {"BT.709", "yuv444p", "bt709", "tv", 1},
        {"BT.709 full range", "yuv444p", "bt709", "pc", 1},
        {"BT.2020", "yuv444p", "bt2020nc", "tv", 1},
        {"BT.601", "yuv444p", "smpte170m", "tv", 1},
        {"untagged", "yuv444p", "", "tv", 1},
        {"BT.709 10-bit", "yuv444p10le", "bt709", "tv", 1},
        {"BT.709 4:2:0", "yuv420p", "bt709", "tv", 2},
    };
    for (const ColourCase &c : cases) {
        SCOPED_TRACE(c.what);
        PictureClip s;
        s.pix_fmt = c.pix_fmt;
        s.colorspace = c.colorspace;
        s.primaries = std::string(c.colorspace) == "bt709" ? "bt709" : "";
        s.range = c.range;
        // The largest sample value at the clip's depth. The pattern below is worked out on the
        // 8-bit scale and then stretched: a luma of 40 becomes 40 * 1023 / 255 = 160 at 10 bits.
        const int top = std::string(c.pix_fmt).find("10") != std::string::npos ? 1023 : 255;
        // Strong colours within the nominal ranges (the editor's scale ends
        // there), chroma in straight ramps: any interpolation of halved
        // chroma gives them back alike.
        const bool halved = std::string(c.pix_fmt) == "yuv420p";
        s.sample = [top, halved](int p, int x, int y, int) {
            // Halved chroma planes have half as many columns and rows, so their coordinates are
            // doubled to run the same ramp over the whole picture: Cb ends at 172 in 4:4:4 (x =
            // 95) and at 171 in 4:2:0 (x = 47).
            const int f = halved ? 2 : 1;
            // Luma stays within 40..219, Cb climbs from 30 along x, and Cr falls from 220 along y,
            // so the two chroma planes vary independently and a mix-up of matrix coefficients
            // shows in the result.
            const int v = p == 0 ? 40 + (x * 2 + y) % 180 : p == 1 ? 30 + x * f * 3 / 2 : 220 - y * f * 2;
            return v * top / 255;
        };
        const std::string in = clip("colour.mkv", s);
        EXPECT_RENDERS({"render", in, "-o", at("frame.png")});
        int w = 0, h = 0, lw = 0, lh = 0;
        const auto png = decode_rgb(at("frame.png"), &w, &h);
        // A picture output holds one frame even though the clip has two; this also guards the
        // indexing of png[0] below.
        ASSERT_EQ(png.size(), 1u);
        const std::vector<uint8_t> ref = libraries_rgb(in, 0, &lw, &lh);
        // Only the width is compared here; a wrong height gives buffers of unequal size, which
        // max_difference reports as 1000.
        ASSERT_EQ(w, lw);
        EXPECT_LE(max_difference(png[0], ref), c.tolerance);
        if (std::string(c.colorspace) == "bt709" || std::string(c.colorspace) == "bt2020nc") {
            // The editor's BT.601 would be far off: the comparison tells.
            const std::vector<uint8_t> bt601 = libraries_rgb(in, 0, &lw, &lh, 5 /* BT470BG */);
            // A control on the check above: if the two matrices gave nearly the same picture, a
            // render that ignored the clip's tag would pass unnoticed.
            EXPECT_GT(max_difference(png[0], bt601), 10);
        }
    }
}

// A gif of a BT.709 clip shows its colours too: a few flat colours, so
// the palette holds each exactly.
TEST_F(PictureRender, AGifOfABt709ClipShowsItsOwnColours) {
    PictureClip s;
    s.pix_fmt = "yuv444p";
    s.colorspace = "bt709";
    s.primaries = "bt709";
    s.range = "tv";
    s.frames = 1;
    s.sample = [](int p, int x, int y, int) {
        // Cuts the 96x64 picture into four columns and two rows, numbered 0 to 7. That makes eight
        // colours, with luma from 50 to 190, Cb from 40 to 201 and Cr from 210 down to 77. In
        // 4:4:4 no chroma sample straddles two blocks.
        const int block = (x / 24) + 4 * (y / 32);
        return p == 0 ? 50 + block * 20 : p == 1 ? 40 + block * 23 : 210 - block * 19;
    };
    const std::string in = clip("flat.mkv", s);
    EXPECT_RENDERS({"render", in, "-o", at("flat.gif")});
    int w = 0, h = 0, lw = 0, lh = 0;
    const auto gif = decode_rgb(at("flat.gif"), &w, &h);
    ASSERT_EQ(gif.size(), 1u);
    const std::vector<uint8_t> ref = libraries_rgb(in, 0, &lw, &lh);
    // With only eight colours there is no need for dithering or palette merging, so what remains
    // is the rounding of the conversion itself.
    EXPECT_LE(max_difference(gif[0], ref), 1);
}

struct TagCase {
    const char *ext;
    // The tags given to the source clip and expected unchanged from the output, under the
    // libraries' names.
    const char *colorspace, *primaries, *transfer, *range;
};

// The colour description of a YUV source goes to every video output.
TEST_F(PictureRender, TheColourTagsAreKept) {
    const TagCase cases[] = {
        {".mp4", "bt709", "bt709", "bt709", "tv"},
        {".mkv", "bt709", "bt709", "bt709", "pc"},
        {".webm", "bt709", "bt709", "bt709", "tv"},
        {".mov", "bt2020nc", "bt2020", "smpte2084", "tv"},
        {".mkv", "smpte170m", "smpte170m", "smpte170m", "tv"},
    };
    for (const TagCase &c : cases) {
        SCOPED_TRACE(std::string(c.ext) + " " + c.colorspace + " " + c.range);
        PictureClip s;
        s.colorspace = c.colorspace;
        s.primaries = c.primaries;
        s.transfer = c.transfer;
        s.range = c.range;
        const std::string in = clip("tagged.mkv", s);
        // The extension is the only thing that tells the command which container to write; no
        // codec or colour option is passed.
        const std::string out = at(std::string("tagged-out") + c.ext);
        EXPECT_RENDERS({"render", in, "-o", out});
        const StreamFacts f = stream_facts(out);
        EXPECT_EQ(f.colorspace, c.colorspace);
        EXPECT_EQ(f.primaries, c.primaries);
        EXPECT_EQ(f.transfer, c.transfer);
        EXPECT_EQ(f.range, c.range);
    }
}

// An RGB picture goes through the editor's own BT.601 both ways: a picture
// output of it is the picture itself.
TEST_F(PictureRender, AnRgbPictureComesBackAsItWas) {
    PictureClip s;
    s.format = "image2";
    s.codec = "png";
    s.pix_fmt = "rgb24";
    s.frames = 1;
    // The value jumps by 37 from one x to the next and wraps at 256, so the picture is full of
    // sharp edges and uses the whole byte range; smoothing or clipping to a nominal range would
    // show.
    s.sample = [](int, int x, int y, int) { return (x * 37 + y * 11) % 256; };
    const std::string in = clip("in.png", s);
    EXPECT_RENDERS({"render", in, "-o", at("out.png")});
    int w = 0, h = 0, w2 = 0, h2 = 0;
    const auto a = decode_rgb(in, &w, &h), b = decode_rgb(at("out.png"), &w2, &h2);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    // No tolerance: rounding on the way to the filter and back must cancel out for 8-bit RGB.
    EXPECT_EQ(max_difference(a[0], b[0]), 0);
}

struct BackgroundCase {
    const char *colorspace;
    const char *range;
    // The digit is a sum of primaries: 1 is blue, 2 red and 4 green. So 6 = 4 + 2 is red and green
    // together, 255, 255, 0, and 7 is white.
    const char *bg;
    // The full-strength colour expected after decoding, whatever the matrix and range of the clip.
    uint8_t r, g, b;
};

// The background the plug-in asks the host's rgb2yc for shows as the pure
// colour in a player that honours the output's tags.
TEST_F(PictureRender, TheBackgroundDecodesAsItsPureColourInTheSourcesMatrix) {
    const BackgroundCase cases[] = {
        {"bt709", "tv", "0", 0, 0, 0},       {"bt709", "tv", "1", 0, 0, 255},     {"bt709", "tv", "2", 255, 0, 0},
        {"bt709", "tv", "3", 255, 0, 255},   {"bt709", "tv", "4", 0, 255, 0},     {"bt709", "tv", "5", 0, 255, 255},
        {"bt709", "tv", "6", 255, 255, 0},   {"bt709", "tv", "7", 255, 255, 255}, {"smpte170m", "tv", "1", 0, 0, 255},
        {"bt709", "pc", "1", 0, 0, 255},     {"bt2020nc", "tv", "1", 0, 0, 255},  {"", "tv", "1", 0, 0, 255},
        {"bt2020nc", "tv", "4", 0, 255, 0},
    };
    for (const BackgroundCase &c : cases) {
        SCOPED_TRACE(std::string(c.colorspace) + " " + c.range + " --bg " + c.bg);
        PictureClip s;
        s.colorspace = c.colorspace;
        s.range = c.range;
        const std::string in = clip("bg.mkv", s);
        // Quadrants cut to half their size: the corners are background.
        EXPECT_RENDERS({"render", in, "-o", at("bg-out.mkv"), "--frames", "1", "--cut", "50", "--bg", c.bg,
                        "--crf", "0"});
        // A source without a matrix tag must give an output without one, which reads back as
        // "unknown"; the command may not fill in the matrix it assumed.
        EXPECT_EQ(stream_facts(at("bg-out.mkv")).colorspace, std::string(c.colorspace).empty() ? "unknown" : c.colorspace);
        int w = 0, h = 0;
        const std::vector<uint8_t> rgb = libraries_rgb(at("bg-out.mkv"), 0, &w, &h);
        // The pixel offsets below are built from w, so an empty or differently sized result stops
        // the test here instead of being indexed.
        ASSERT_EQ(w, 96);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                // Three bytes to a pixel and w pixels to a row: (2, 1) starts at (1 * 96 + 2) * 3
                // = 294. The 4x4 corner covers 2x2 chroma samples of the 4:2:0 output, away from
                // any quadrant's edge.
                const uint8_t *px = &rgb[(static_cast<size_t>(y) * w + x) * 3];
                EXPECT_NEAR(px[0], c.r, 2) << x << "," << y;
                EXPECT_NEAR(px[1], c.g, 2) << x << "," << y;
                EXPECT_NEAR(px[2], c.b, 2) << x << "," << y;
            }
    }
}

// --- depth and chroma layout ------------------------------------------------------

struct DepthCase {
    // The clip's pixel format, then the output's extension, then the pixel format the output
    // should have.
    const char *source;
    const char *ext;
    const char *expected;
};

// The table holds formats that pass unchanged and ones that must step down: 12-bit 4:2:0 goes to
// 10 bits in mp4, and 10-bit goes to 8 in y4m. In both of those the chroma layout stays and only
// the depth gives way.
TEST_F(PictureRender, DepthAndChromaLayoutAreKeptWhereTheEncoderCan) {
    const DepthCase cases[] = {
        {"yuv420p10le", ".mp4", "yuv420p10le"}, {"yuv420p10le", ".mkv", "yuv420p10le"},
        {"yuv420p10le", ".webm", "yuv420p10le"}, {"yuv420p12le", ".webm", "yuv420p12le"},
        {"yuv420p12le", ".mp4", "yuv420p10le"}, {"yuv422p", ".mp4", "yuv422p"},
        {"yuv444p", ".mov", "yuv444p"},         {"yuv422p10le", ".webm", "yuv422p10le"},
        {"yuv420p10le", ".y4m", "yuv420p"},     {"yuv444p", ".y4m", "yuv444p"},
    };
    for (const DepthCase &c : cases) {
        SCOPED_TRACE(std::string(c.source) + " to " + c.ext);
        PictureClip s;
        s.pix_fmt = c.source;
        const std::string in = clip("deep.mkv", s);
        const std::string out = at(std::string("deep-out") + c.ext);
        EXPECT_RENDERS({"render", in, "-o", out});
        EXPECT_EQ(stream_facts(out).pix_fmt, c.expected);
    }
}

// A 10-bit ramp comes out with its 10-bit levels, not 8-bit ones.
TEST_F(PictureRender, TenBitLevelsSurviveTheWayThrough) {
    PictureClip s;
    s.pix_fmt = "yuv420p10le";
    // 1024 columns are enough for a ramp that climbs by less than one level per pixel, so the
    // source holds each 10-bit level of the range.
    s.w = 1024;
    s.h = 16;
    s.frames = 1;
    // Luma runs over the nominal 10-bit range, from 64 at x = 0 to 64 + 1023 * 876 / 1023 = 940 at
    // the right edge, 877 levels in all. Chroma stays at the neutral 512.
    s.sample = [](int p, int x, int, int) { return p == 0 ? 64 + x * 876 / 1023 : 512; };
    const std::string in = clip("ramp.mkv", s);
    EXPECT_RENDERS({"render", in, "-o", at("ramp-out.mkv"), "--crf", "0"});
    const Planes got = decode_planes(at("ramp-out.mkv"));
    ASSERT_EQ(got.pix_fmt, "yuv420p10le");
    std::set<int> levels;
    int worst = 0;
    for (int x = 0; x < 1024; ++x) {
        // Row 8 is the middle of the 16 rows. The set counts distinct levels, while worst compares
        // each pixel with the same formula that made the source.
        levels.insert(got.at(0, x, 8));
        worst = std::max(worst, std::abs(got.at(0, x, 8) - (64 + x * 876 / 1023)));
    }
    // The bound leaves room for small encoding losses among the 877 levels yet is far above what 8
    // bits can hold. The count alone could be met by noise, so the next check also ties the levels
    // to their places.
    EXPECT_GT(levels.size(), 700u);  // 8 bits would give 220
    EXPECT_LE(worst, 2);
}

// --- sample aspect, interlace, odd sizes ------------------------------------------

struct FieldCase {
    const char *what;
    // format and codec describe the source clip; ext picks the output.
    const char *format, *codec, *ext;
};

TEST_F(PictureRender, AnInterlacedNonSquareClipKeepsItsAspectAndComesOutProgressiveWithAWarning) {
    const FieldCase cases[] = {
        {"ffv1 in mkv to mp4", "matroska", "ffv1", ".mp4"},
        {"ffv1 in mkv to mkv", "matroska", "ffv1", ".mkv"},
        {"interlaced H.264 to mkv", "matroska", "libx264", ".mkv"},
    };
    for (const FieldCase &c : cases) {
        SCOPED_TRACE(c.what);
        PictureClip s;
        s.format = c.format;
        s.codec = c.codec;
        s.w = 96;
        s.h = 64;
        s.sar_num = 64;
        s.sar_den = 45;
        s.field_order = "tt";
        s.frames = 4;
        const std::string in = clip("dvd.mkv", s);
        const StreamFacts src = stream_facts(in);
        // The source must really read back as interlaced and non-square before the output is
        // judged, or the checks below would say nothing about the render.
        ASSERT_EQ(src.field_order, "tt");
        ASSERT_EQ(src.sar_num, 64);
        const std::string out = at(std::string("dvd-out") + c.ext);
        // Calls run directly because the warning text on stderr is needed after the exit code has
        // been checked.
        const CommandRun r = run({"render", in, "-o", out});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // The four searches pin down the warning's prefix and its key words, not the full
        // sentence, so its wording can change around them.
        EXPECT_NE(r.err.find("velkaro: warning: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("interlaced"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("progressive"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("deinterlace"), std::string::npos) << r.err;
        const StreamFacts facts = stream_facts(out);
        EXPECT_EQ(facts.sar_num, 64);
        EXPECT_EQ(facts.sar_den, 45);
        // Both answers are accepted: a stream may state that it is progressive or say nothing of
        // its fields.
        EXPECT_TRUE(facts.field_order == "progressive" || facts.field_order == "unknown") << facts.field_order;
        EXPECT_NE(facts.field_order, "tt");
    }
    // A progressive clip gets no such warning.
    PictureClip s;
    const CommandRun r = run({"render", clip("plain.mkv", s), "-o", at("plain.mp4")});
    EXPECT_EQ(r.err.find("interlaced"), std::string::npos) << r.err;
}

struct WarningCase {
    const char *what;
    // A whole clip description held by value, so each case can differ in format, size or field
    // order.
    PictureClip clip;
    const char *ext;
    const char *warning;  // what the one warning line holds
};

// Warnings about the picture come under --quiet too; an interlaced DV clip,
// whose stream says nothing of its fields, is told by its frames' own.
TEST_F(PictureRender, PictureWarningsComeUnderQuietAndFromTheFramesOwnFields) {
    PictureClip dv;
    dv.format = "dv";
    dv.codec = "dvvideo";
    // 720x576 is the frame size of 625-line DV; the format allows only fixed sizes, so the default
    // 96x64 would not do.
    dv.w = 720;
    dv.h = 576;
    dv.frames = 2;
    PictureClip interlaced;
    interlaced.field_order = "tt";
    // 97x63 in the default 4:2:0 draws a different warning from the two interlaced cases, showing
    // that --quiet lets more than one kind through.
    PictureClip odd;
    odd.w = 97;
    odd.h = 63;
    const WarningCase cases[] = {
        {"interlaced DV, quiet", dv, ".mkv", "is interlaced"},
        {"interlaced ffv1, quiet", interlaced, ".mkv", "is interlaced"},
        {"an odd size into 4:4:4, quiet", odd, ".mp4", "which many players do not play"},
    };
    int i = 0;
    for (const WarningCase &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string in = clip("in" + std::to_string(i) + (c.clip.format == "dv" ? ".dv" : ".mkv"), c.clip);
        // The counter goes up only here, after the input's name was built, so in0 goes with out0
        // and no case sees another's files.
        const std::string out = at("out" + std::to_string(i++) + c.ext);
        const CommandRun r = run({"render", in, "-o", out, "--quiet"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // rfind with position 0 can match only at the very start, so this demands that stderr
        // begins with the warning, with no other message before it.
        EXPECT_EQ(r.err.rfind("velkaro: warning: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
        // The first newline must be the last character, which means exactly one line. On empty
        // output both sides would be the largest size_t and agree; the check of the prefix above
        // is what rules that case out.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
}

struct OddCase {
    const char *source;
    const char *ext;
    const char *expected;
    // Whether the command must tell the user that the output has turned into 4:4:4.
    bool warns;
};

// A 4:2:0 or 10-bit 4:2:0 clip of 97x63 changes its chroma layout but keeps its depth, so
// yuv420p10le becomes yuv444p10le. A clip already in 4:4:4 has nothing to change and so nothing to
// warn of.
TEST_F(PictureRender, AnOddSizeTheEncoderCannotHalveGoesOutInFourFourFourWithAWarning) {
    const OddCase cases[] = {
        {"yuv444p", ".mp4", "yuv444p", false},
        {"yuv420p", ".mp4", "yuv444p", true},
        {"yuv420p10le", ".mkv", "yuv444p10le", true},
        {"yuv420p", ".webm", "yuv420p", false},  // VP9 takes odd sizes halved
    };
    for (const OddCase &c : cases) {
        SCOPED_TRACE(std::string(c.source) + " to " + c.ext);
        PictureClip s;
        s.pix_fmt = c.source;
        s.w = 97;
        s.h = 63;
        const std::string in = clip("odd.mkv", s);
        const std::string out = at(std::string("odd-out") + c.ext);
        const CommandRun r = run({"render", in, "-o", out});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const StreamFacts facts = stream_facts(out);
        // The size must stay exactly as it was: cropping or padding to an even size would be the
        // other way to satisfy the encoder.
        EXPECT_EQ(facts.w, 97);
        EXPECT_EQ(facts.h, 63);
        EXPECT_EQ(facts.pix_fmt, c.expected);
        // Compares two truth values, so a missing warning and a needless one both fail.
        EXPECT_EQ(r.err.find("many players") != std::string::npos, c.warns) << r.err;
    }
}

// --- past the filter's limit --------------------------------------------------------

struct LimitCase {
    const char *what;
    // The stored size, before the display rotation; out_w and out_h are the upright size.
    int w, h;
    double rotation;
    bool fit;
    int out_w, out_h;  // 0: refused
};

// The limit is 4096x2048 and applies to the upright picture. 3840x2160 fails on its height alone,
// while a stored 2048x4000 clip turned by 90 degrees becomes 4000x2048 and just fits.
TEST_F(PictureRender, FramesPastTheLimitAreRefusedOrWithFitScaledForTheFilterAndBack) {
    const LimitCase cases[] = {
        {"3840x2160 refused", 3840, 2160, 0, false, 0, 0},
        {"3840x2160 with --fit", 3840, 2160, 0, true, 3840, 2160},
        {"stored 2048x4000, shown turned: within the limit", 2048, 4000, 90, false, 4000, 2048},
        {"stored 2160x3840, shown 3840x2160, with --fit", 2160, 3840, 90, true, 3840, 2160},
        {"within the limit, --fit changes nothing", 640, 360, 0, true, 640, 360},
    };
    for (const LimitCase &c : cases) {
        SCOPED_TRACE(c.what);
        PictureClip s;
        s.format = "mp4";
        s.codec = "libx264";
        s.codec_options = {{"preset", "ultrafast"}, {"qp", "0"}};
        s.w = c.w;
        s.h = c.h;
        s.frames = 1;
        s.rotation = c.rotation;
        // Smooth content, so that scaling down and up keeps it closely.
        s.sample = [](int p, int x, int y, int) { return p == 0 ? 60 + (x + y) / 40 % 120 : 128 + (p == 1 ? 20 : -20); };
        const std::string in = clip("large.mp4", s);
        std::vector<std::string> args = {"render", in, "-o", at("large-out.y4m")};
        if (c.fit) args.push_back("--fit");
        const CommandRun r = run(args);
        if (c.out_w == 0) {
            EXPECT_NE(r.exit_code, 0);
            // A refusal must name the limit and offer the option that gets past it.
            EXPECT_NE(r.err.find("4096x2048"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("--fit"), std::string::npos) << r.err;
            continue;
        }
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const StreamFacts facts = stream_facts(at("large-out.y4m"));
        EXPECT_EQ(facts.w, c.out_w);
        EXPECT_EQ(facts.h, c.out_h);
        // For turned clips only the size is checked, since their source planes are in coded
        // orientation and do not line up with the output pixel for pixel.
        if (c.rotation == 0) {
            const Planes src = decode_planes(in), got = decode_planes(at("large-out.y4m"));
            ASSERT_EQ(got.w, src.w);
            long total = 0;
            for (int y = 0; y < got.h; y += 7)
                for (int x = 0; x < got.w; x += 7) total += std::abs(got.at(0, x, y) - src.at(0, x, y));
            // Stepping by 7 from 0 visits size / 7 + 1 positions when the size is not a multiple
            // of 7: 2160 rows give 309, from 0 to 2156. The sizes in the table all meet that
            // condition; one that is a multiple would be counted one too high.
            const double mean = static_cast<double>(total) / ((got.h / 7 + 1) * (got.w / 7 + 1));
            EXPECT_LT(mean, 1.0);
        }
    }
    // Raw frames have no scaler: the limit without the offer.
    std::ofstream(at("big.yc48"), std::ios::binary) << std::string(4100 * 2 * 6, '\0');
    // At six bytes a pixel, 4100x2 is a file of only 49200 bytes, yet its width is past 4096. The
    // message must still name the limit but must not suggest --fit.
    const CommandRun r = run({"render", at("big.yc48"), "--size", "4100x2", "-o", at("raw-out.yc48")});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find("4096x2048"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("--fit"), std::string::npos) << r.err;
}

// --- the samples themselves -------------------------------------------------------

// Samples anywhere in the depth's range, those beyond the nominal one
// (sub-black, super-white, chroma past 16..240) included.
int noise(int p, int x, int y, int n, int depth) {
    // The same arguments give the same value, so a test can repeat the pattern without a seed. The
    // sum is formed in int before the cast: for 96x64 and frame 0 it stays under 92 million, but a
    // y beyond about 1650 would overflow.
    unsigned v = static_cast<unsigned>(p * 7919 + x * 104729 + y * 1299709 + n * 15485863);
    v = v * 2654435761u;
    // The multiplication wraps modulo 2^32 and mixes best into the high bits; folding them down
    // matters because the next line keeps only the low ones, 0..255 at 8 bits or 0..1023 at 10.
    v ^= v >> 15;
    return static_cast<int>(v % (1u << depth));
}

struct SampleCase {
    const char *pix_fmt;
    // Bits per sample, needed to spread the noise over the format's whole range; it must agree
    // with pix_fmt.
    int depth;
    const char *siting;  // empty: unspecified
    const char *ext;
};

// Frame 0 at the defaults leaves every quadrant where it was: a lossless
// output holds the source's samples, luma and chroma, every one.
TEST_F(PictureRender, WhereTheFilterLeavesThePictureEverySampleComesBack) {
    const SampleCase cases[] = {
        {"yuv420p", 8, "", ".y4m"},           {"yuv420p", 8, "left", ".y4m"},
        {"yuv420p", 8, "center", ".y4m"},     {"yuv420p", 8, "topleft", ".y4m"},
        {"yuv420p", 8, "center", ".nut"},     {"yuv422p", 8, "", ".y4m"},
        {"yuv420p10le", 10, "", ".nut"},      {"yuv420p10le", 10, "topleft", ".nut"},
        {"yuv422p10le", 10, "", ".nut"},      {"yuv422p10le", 10, "center", ".nut"},
        {"yuv444p", 8, "", ".nut"},           {"yuv420p12le", 12, "center", ".nut"},
        {"yuv411p", 8, "", ".nut"},           {"yuv411p", 8, "left", ".nut"},
        {"yuv410p", 8, "", ".nut"},           {"yuv410p", 8, "center", ".nut"},
    };
    for (const SampleCase &c : cases)
        for (const char *range : {"tv", "pc"}) {
            SCOPED_TRACE(std::string(c.pix_fmt) + " " + c.siting + " " + range + " to " + c.ext);
            PictureClip s;
            s.pix_fmt = c.pix_fmt;
            s.range = range;
            s.chroma_location = c.siting;
            s.frames = 1;
            // A plain local copy, because a lambda can capture a variable by value but not a
            // member reached through the reference c.
            const int depth = c.depth;
            s.sample = [depth](int p, int x, int y, int n) { return noise(p, x, y, n, depth); };
            const std::string in = clip("samples.mkv", s);
            const std::string out = at(std::string("samples-out") + c.ext);
            EXPECT_RENDERS({"render", in, "-o", out, "--frames", "1"});
            const Planes src = decode_planes(in), got = decode_planes(out);
            ASSERT_EQ(got.error, "");
            // Equal formats mean equal plane counts and layouts, which the loop relies on when it
            // indexes got with src's positions.
            ASSERT_EQ(got.pix_fmt, src.pix_fmt);
            for (size_t p = 0; p < src.plane.size(); ++p) {
                // Differences are counted per plane, so a failure gives one line saying how many
                // samples are wrong instead of thousands of messages.
                int differ = 0;
                for (size_t i = 0; i < src.plane[p].size(); ++i) differ += src.plane[p][i] != got.plane[p][i];
                EXPECT_EQ(differ, 0) << "plane " << p;
            }
        }
}

// Where the filter moves a quadrant by a whole number of chroma samples, its
// chroma comes back as the source's, moved.  Luma (random, so that each
// pixel tells where it came from) finds each quadrant's move.
TEST_F(PictureRender, ChromaMovedByWholeSamplesComesBackMoved) {
    for (const char *siting : {"left", "center", "topleft"}) {
        SCOPED_TRACE(siting);
        PictureClip s;
        s.w = 96;
        s.h = 64;
        s.frames = 12;
        s.chroma_location = siting;
        // The frame number is fixed at 0, so all twelve source frames show the same picture, and a
        // change between output frames comes from the filter alone.
        s.sample = [](int p, int x, int y, int) { return noise(p, x, y, 0, 8); };
        const std::string in = clip("moved.mkv", s);
        const std::string out = at("moved-out.nut");
        EXPECT_RENDERS({"render", in, "-o", out});
        int checked = 0;
        // Starts at 1, since frame 0 leaves the quadrants at home and has no move to look for.
        for (int n = 1; n < s.frames; ++n) {
            const Planes src = decode_planes(in, n), got = decode_planes(out, n);
            ASSERT_EQ(got.error, "");
            // Each quadrant's move: where its middle 8 x 8 luma went.
            for (int q = 0; q < 4; ++q) {
                // The top left corner of the 8x8 block in the middle of quadrant q, numbered left
                // to right and then down. In 96x64, quadrant 0 gives (20, 12) and quadrant 3 gives
                // (68, 44).
                const int qx = (q % 2) * s.w / 2 + s.w / 4 - 4, qy = (q / 2) * s.h / 2 + s.h / 4 - 4;
                int dx = 0, dy = 0;
                bool found = false;
                // Tries each place in the output where an 8x8 block fits and stops at the first
                // exact match. With 64 random bytes to agree on, a chance match is out of the
                // question.
                for (int ty = 0; ty + 8 <= s.h && !found; ++ty)
                    for (int tx = 0; tx + 8 <= s.w && !found; ++tx) {
                        bool all = true;
                        for (int k = 0; k < 64 && all; ++k)
                            all = got.at(0, tx + k % 8, ty + k / 8) == src.at(0, qx + k % 8, qy + k / 8);
                        if (all) {
                            found = true;
                            dx = tx - qx;
                            dy = ty - qy;
                        }
                    }
                // Skips a quadrant whose middle was not found whole, one that did not move, and
                // one moved by an odd number of pixels: that is half a chroma sample, where the
                // chroma has to be interpolated and cannot equal the source's.
                if (!found || (dx == 0 && dy == 0) || dx % 2 != 0 || dy % 2 != 0) continue;
                // Every chroma sample whose four pixels show this quadrant.
                for (int j = 0; j < s.h / 2; ++j)
                    for (int i = 0; i < s.w / 2; ++i) {
                        // The chroma sample's place in the source. A move of dx = 6 pixels is 3
                        // chroma samples; dx and dy are even here, so the division is exact for
                        // negative moves too.
                        const int si = i - dx / 2, sj = j - dy / 2;
                        if (si < 0 || sj < 0 || si >= s.w / 2 || sj >= s.h / 2) continue;
                        bool mine = true;
                        // One 4:2:0 chroma sample covers 2x2 pixels. If even one of them shows
                        // another quadrant or the background, the chroma there may be a blend, so
                        // the sample is left out.
                        for (int k = 0; k < 4 && mine; ++k) {
                            const int x = 2 * i + k % 2, y = 2 * j + k / 2;
                            const int sx = x - dx, sy = y - dy;
                            // Doubling and dividing gives 0 for the first half and 1 for the
                            // second: source pixel (50, 10) yields 100 / 96 = 1 and 20 / 64 = 0,
                            // quadrant 1. The luma must match as well, since the position alone
                            // does not prove that this quadrant is on top.
                            mine = (sx * 2 / s.w) + 2 * (sy * 2 / s.h) == q && got.at(0, x, y) == src.at(0, sx, sy);
                        }
                        if (!mine) continue;
                        ASSERT_EQ(got.at(1, i, j), src.at(1, si, sj)) << "frame " << n << " cb at " << i << "," << j;
                        ASSERT_EQ(got.at(2, i, j), src.at(2, si, sj)) << "frame " << n << " cr at " << i << "," << j;
                        ++checked;
                    }
            }
        }
        // So many samples are skipped above that the loop could pass without comparing anything. A
        // whole quadrant holds 24 x 16 = 384 chroma samples, so 500 cannot come from a single
        // quadrant in a single frame.
        EXPECT_GT(checked, 500);
    }
}

// --- chroma siting and range tags ---------------------------------------------------

struct SitingCase {
    const char *source;   // the source's chroma location; empty: unspecified
    const char *ext;
    const char *tag;      // the output's, as read back
};

// The outputs get no siting option, so the tag read back can come only from the source or, where
// the source has none, from the default.
TEST_F(PictureRender, TheChromaSitingIsKeptInEveryOutput) {
    const SitingCase cases[] = {
        {"topleft", ".mp4", "topleft"}, {"topleft", ".mkv", "topleft"}, {"center", ".mkv", "center"},
        {"left", ".mp4", "left"},       {"topleft", ".y4m", "topleft"}, {"left", ".y4m", "left"},
        {"center", ".y4m", "center"},   {"topleft", ".webm", "topleft"},
        // Not said: taken as left, and left unsaid where the format can
        // (H.264 reads as left when its stream says nothing).
        {"", ".nut", "unspecified"},    {"", ".mkv", "left"},   {"", ".y4m", "left"},
    };
    for (const SitingCase &c : cases) {
        SCOPED_TRACE(std::string(c.source) + " to " + c.ext);
        PictureClip s;
        s.chroma_location = c.source;
        const std::string in = clip("sited.mkv", s);
        const std::string out = at(std::string("sited-out") + c.ext);
        EXPECT_RENDERS({"render", in, "-o", out});
        EXPECT_EQ(stream_facts(out).chroma_location, c.tag);
    }
    // A y4m says it in its header, as FFmpeg writes it, and is read back so.
    const std::pair<const char *, const char *> headers[] = {
        {"topleft", "C420paldv"}, {"left", "C420mpeg2"}, {"center", "C420jpeg"}};
    for (const auto &h : headers) {
        PictureClip s;
        s.chroma_location = h.first;
        // The same file names serve all three headers, each round writing over the last.
        EXPECT_RENDERS({"render", clip("sited.mkv", s), "-o", at("sited.y4m")});
        std::ifstream f(at("sited.y4m"), std::ios::binary);
        std::string line;
        // A y4m file starts with one line of text that ends at the first newline, so getline stops
        // before the frame data.
        std::getline(f, line);
        // The leading space ties the match to the start of a header field.
        EXPECT_NE(line.find(std::string(" ") + h.second), std::string::npos) << line;
        // The y4m just written now serves as the source, so the tag in the mkv must have been read
        // from that header.
        EXPECT_RENDERS({"render", at("sited.y4m"), "-o", at("sited-again.mkv")});
        EXPECT_EQ(stream_facts(at("sited-again.mkv")).chroma_location, h.first);
    }
}

// A source that does not say its range is written saying nothing of it, in
// every container alike; only VP9, whose every frame states one, says the
// limited range it was read as.
TEST_F(PictureRender, AnUntaggedRangeStaysUntaggedInEveryOutput) {
    PictureClip s;
    const std::string in = clip("untagged.mkv", s);
    // Confirms that the clip's own container and codec did not add a range, which would turn the
    // cases below into a test of a tagged source.
    ASSERT_EQ(stream_facts(in).range, "unknown");
    const std::pair<const char *, const char *> cases[] = {
        {".mp4", "unknown"}, {".mkv", "unknown"}, {".y4m", "unknown"}, {".nut", "unknown"}, {".webm", "tv"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        const std::string out = at(std::string("untagged-out") + c.first);
        EXPECT_RENDERS({"render", in, "-o", out});
        EXPECT_EQ(stream_facts(out).range, c.second);
    }
}

// Scaled for the filter and back (--fit), sub-black and super-white are
// still there.
TEST_F(PictureRender, WithFitSubBlackAndSuperWhiteSurviveTheScaling) {
    PictureClip s;
    // Wider than the limit of 4096, so --fit has to scale down and back up; the 64 rows keep the
    // file small.
    s.w = 4200;
    s.h = 64;
    s.frames = 1;
    s.range = "tv";
    // Both planes change value in the middle of the picture: luma at 2100 of 4200 columns, chroma
    // at 1050 of 2100. On the 8-bit limited scale 4 is below black (16) and 250 above white (235),
    // while 8 and 248 lie outside chroma's 16..240.
    s.sample = [](int p, int x, int, int) { return p == 0 ? (x < 2100 ? 4 : 250) : (x < 1050 ? 8 : 248); };
    const std::string in = clip("wide.mkv", s);
    EXPECT_RENDERS({"render", in, "-o", at("wide-out.nut"), "--fit"});
    const Planes got = decode_planes(at("wide-out.nut"));
    ASSERT_EQ(got.error, "");
    ASSERT_EQ(got.w, 4200);
    // The columns keep well away from the edge at 2100, where scaling blends the two sides.
    // Halving x, and taking row 16 instead of 32, finds the same spot in the 4:2:0 chroma.
    for (int x : {200, 1000, 1800}) {
        EXPECT_NEAR(got.at(0, x, 32), 4, 1) << x;
        EXPECT_NEAR(got.at(1, x / 2, 16), 8, 1) << x;
    }
    for (int x : {2400, 3200, 4000}) {
        EXPECT_NEAR(got.at(0, x, 32), 250, 1) << x;
        // The right half reads Cr where the left read Cb, so between them both chroma planes are
        // checked, one at each extreme.
        EXPECT_NEAR(got.at(2, x / 2, 16), 248, 1) << x;
    }
}

}  // namespace
}  // namespace velkaro::testing
