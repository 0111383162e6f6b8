// What rides inside the video beside the pictures: closed captions on each
// frame and the stream's HDR metadata, through velkaro render to outputs
// whose encoders and containers hold them.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/media/media_clip.h"
#include "tests/media/render_fixture.h"

#ifdef __SANITIZE_ADDRESS__
// x265 keeps a few blocks of its own to the end of the process; the leak
// checker of a sanitizer build is not to count them, here (the clips made
// with it) or in the command.
extern "C" const char *__lsan_default_suppressions() {
    return "leak:libx265.so\n";
}
#endif

namespace velkaro::testing {
namespace {

class SideDataRender : public RenderFixture {
protected:
    void SetUp() override {
        RenderFixture::SetUp();
        if (HasFatalFailure()) return;
        std::ofstream(at("lsan.supp")) << "leak:libx265.so\n";
        if (const char *lsan = std::getenv("LSAN_OPTIONS")) lsan_before_ = lsan;
        const std::string options = (lsan_before_.empty() ? std::string() : lsan_before_ + ":") +
                                    "suppressions=" + at("lsan.supp") + ":print_suppressions=0";
        setenv("LSAN_OPTIONS", options.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("LSAN_OPTIONS");
        if (!lsan_before_.empty()) setenv("LSAN_OPTIONS", lsan_before_.c_str(), 1);
        RenderFixture::TearDown();
    }
    std::string lsan_before_;  // the test run's own options, given back after

    // An H.264 clip whose frames carry captions (all but every third),
    // each frame's bytes its own.
    std::string captioned_clip(const std::string &name, int w, int h, int frames) {
        ClipSpec s;
        s.format = "matroska";
        s.video_codec = "libx264";
        s.w = w;
        s.h = h;
        s.frames = frames;
        s.captions = [](int n) -> std::string {
            if (n % 3 == 2) return "";
            const char cc[] = {'\xfc', static_cast<char>(0x80 + n), static_cast<char>(0xc1 + n % 16),
                               '\xfd', static_cast<char>(0x90 + n % 32), '\x80'};
            return std::string(cc, sizeof cc);
        };
        const std::string path = at(name);
        EXPECT_EQ(make_clip(path, s), "");
        return path;
    }
};

struct CaptionCase {
    const char *name;
    const char *out;                 // the output's name
    std::vector<std::string> args;   // beyond the input and output
    int w, h;
    int first;                       // the source frame the output starts at
    int frames;                      // that it holds
};

TEST_F(SideDataRender, CaptionsStayWithTheirFrames) {
    const CaptionCase cases[] = {
        {"mkv", "out.mkv", {}, 96, 64, 0, 30},
        {"mp4", "out.mp4", {}, 96, 64, 0, 30},
        {"mov", "out.mov", {}, 96, 64, 0, 30},
        // A range found by a seek: the captions of the frames before it are
        // left out with them.
        {"range", "range.mkv", {"--from", "13", "--frames", "11"}, 96, 64, 13, 11},
        // Scaled for the filter and back: the captions do not care.
        {"fit", "fit.mkv", {"--fit"}, 4112, 32, 0, 12},
    };
    for (const CaptionCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = captioned_clip(std::string(c.name) + "-in.mkv", c.w, c.h, c.first + c.frames + 4);
        const std::vector<std::string> source = frame_side_data(in, AV_FRAME_DATA_A53_CC);
        ASSERT_EQ(source.size(), static_cast<size_t>(c.first + c.frames + 4));
        ASSERT_FALSE(source[c.first].empty()) << "the clip carries no captions";

        std::vector<std::string> args = {"render", in, "-o", at(c.out), "--quiet"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        if (c.args.empty() || c.args[0] == "--fit") args.insert(args.end(), {"--frames", std::to_string(c.frames)});
        const CommandResult r = run(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;

        EXPECT_EQ(r.err.find("captions"), std::string::npos) << r.err;
        const std::vector<std::string> got = frame_side_data(at(c.out), AV_FRAME_DATA_A53_CC);
        const std::vector<std::string> want(source.begin() + c.first, source.begin() + c.first + c.frames);
        EXPECT_EQ(got, want);
    }
}

struct NoCaptionsCase {
    const char *out;
    std::vector<std::string> args;
    const char *encoder;  // as the warning names it
};

// An encoder that writes no captions loses them with a word, never silently.
TEST_F(SideDataRender, CaptionsAnEncoderCannotWriteAreToldOf) {
    const std::string in = captioned_clip("in.mkv", 96, 64, 8);
    const NoCaptionsCase cases[] = {
        {"out.webm", {}, "libvpx-vp9"},
        {"ffv1.mkv", {"--vcodec", "ffv1"}, "ffv1"},
        {"off.mkv", {"--encoder-opt", "a53cc=0"}, "libx264"},
    };
    for (const NoCaptionsCase &c : cases) {
        SCOPED_TRACE(c.out);
        std::vector<std::string> args = {"render", in, "-o", at(c.out), "--quiet"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CommandResult r = run(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.err.find("velkaro: warning: the closed captions in the source's video are left out of " + at(c.out) +
                             ": its encoder, " + c.encoder + ", does not write them"),
                  std::string::npos)
            << r.err;
    }
}

struct HdrCase {
    const char *out;
    std::vector<std::string> args;
};

TEST_F(SideDataRender, HdrMetadataOfTheStreamIsKept) {
    ClipSpec s;
    s.format = "matroska";
    s.video_codec = "libx264";
    s.frames = 10;
    s.hdr = true;
    const std::string in = at("hdr.mkv");
    ASSERT_EQ(make_clip(in, s), "");
    const HdrProbe source = probe_hdr(in);
    ASSERT_EQ(source.error, "");
    ASSERT_EQ(source.max_luminance, kHdrMaxLuminance) << "the clip carries no HDR metadata";
    ASSERT_EQ(source.max_cll, kHdrMaxCll);

    const HdrCase cases[] = {
        {"out.mkv", {}},
        {"out.mp4", {}},
        {"out.mov", {}},
        {"out.webm", {}},
        {"ffv1.mkv", {"--vcodec", "ffv1"}},
        {"x265.mkv", {"--vcodec", "libx265", "--pix-fmt", "yuv420p10le"}},
        {"x265.mp4", {"--vcodec", "libx265", "--pix-fmt", "yuv420p10le"}},
    };
    for (const HdrCase &c : cases) {
        SCOPED_TRACE(c.out);
        std::vector<std::string> args = {"render", in, "-o", at(c.out), "--quiet"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CommandResult r = run(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const HdrProbe got = probe_hdr(at(c.out));
        ASSERT_EQ(got.error, "");
        EXPECT_EQ(got.max_luminance, kHdrMaxLuminance);
        EXPECT_EQ(got.max_cll, kHdrMaxCll);
        EXPECT_EQ(got.max_fall, kHdrMaxFall);
    }
}

// HDR metadata that only the bitstream carries (HEVC in MPEG-TS, whose
// container has no place for it) reaches the containers that do hold it.
TEST_F(SideDataRender, HdrMetadataOfTheFramesReachesTheOutputsStream) {
    ClipSpec s;
    s.format = "mpegts";
    s.video_codec = "libx265";
    s.pix_fmt = "yuv420p10le";
    s.frames = 30;
    s.video_options = {{"x265-params", "log-level=error:keyint=10:hdr10=1:repeat-headers=1:"
                                       "master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(" +
                                           std::to_string(kHdrMaxLuminance * 10000) + ",50):max-cll=" +
                                           std::to_string(kHdrMaxCll) + "," + std::to_string(kHdrMaxFall)}};
    const std::string in = at("hdr.ts");
    ASSERT_EQ(make_clip(in, s), "");
    ASSERT_EQ(probe_hdr(in).max_luminance, 0) << "the container holds the HDR metadata itself";
    const std::vector<std::string> frames = frame_side_data(in, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA);
    ASSERT_FALSE(frames.empty());
    ASSERT_FALSE(frames[0].empty()) << "the clip's frames carry no HDR metadata";

    const HdrCase cases[] = {
        {"out.mkv", {}},
        {"out.mp4", {}},
        {"x265.mkv", {"--vcodec", "libx265"}},
        {"range.mkv", {"--from", "12"}},
    };
    for (const HdrCase &c : cases) {
        SCOPED_TRACE(c.out);
        std::vector<std::string> args = {"render", in, "-o", at(c.out), "--quiet"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CommandResult r = run(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const HdrProbe got = probe_hdr(at(c.out));
        ASSERT_EQ(got.error, "");
        EXPECT_EQ(got.max_luminance, kHdrMaxLuminance);
        EXPECT_EQ(got.max_cll, kHdrMaxCll);
        EXPECT_EQ(got.max_fall, kHdrMaxFall);
    }
}

}  // namespace
}  // namespace velkaro::testing
