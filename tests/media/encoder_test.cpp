// The choice of encoder and its settings: what each flag makes of the
// output (read back with the libraries), each refusal's one line and exit
// status, the libraries' own reasons in the messages, and the thread cap of
// the command's conversions.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include "media/av_common.h"
#include "media/cores.h"
#include "media/media.h"
#include "tests/media/media_clip.h"
#include "tests/media/render_fixture.h"

namespace velkaro::testing {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes, for captured messages and for encoded files searched for text. A
// file that can't be opened gives an empty string.
std::string read_file(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the libraries read back from an output's video stream.
struct VideoStream {
    // Empty when the probe went well; the tests check it before they trust the other fields.
    std::string error;
    std::string codec;    // the codec's name: h264, hevc, ffv1 ...
    std::string pix_fmt;  // as decoded
    int packets = 0;
    int key_packets = 0;
};

// Takes the codec and pixel format from the stream's parameters, then reads the file to its end to
// count the packets of that one stream. Nothing is decoded for the count.
VideoStream probe_video(const std::string &path) {
    VideoStream v;
    AVFormatContext *fmt = nullptr;
    // A failed open frees the context and leaves the pointer null, so this return has nothing to
    // close.
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) {
        v.error = "cannot open " + path;
        return v;
    }
    // The probe goes on after this failure, so that the context is still closed at the end; the
    // error stays set unless there is no video either, which replaces it.
    if (avformat_find_stream_info(fmt, nullptr) < 0) v.error = "no stream info";
    const int index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        v.error = "no video";
    } else {
        const AVCodecParameters *par = fmt->streams[index]->codecpar;
        v.codec = avcodec_get_name(par->codec_id);
        // The name is null for a format the library doesn't know, and a std::string must not be
        // built from null.
        const char *pix = av_get_pix_fmt_name(static_cast<AVPixelFormat>(par->format));
        v.pix_fmt = pix != nullptr ? pix : "";
        AVPacket *pkt = av_packet_alloc();
        // Ends at the first negative result, whether that is the end of the file or a read error;
        // a file that breaks off shows as too few packets.
        while (av_read_frame(fmt, pkt) >= 0) {
            if (pkt->stream_index == index) {
                ++v.packets;
                if (pkt->flags & AV_PKT_FLAG_KEY) ++v.key_packets;
            }
            // Each packet read holds its own reference to the data, also those of other streams,
            // and it has to be dropped before the next read.
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
    }
    avformat_close_input(&fmt);
    return v;
}

struct CommandRun {
    // The exit status, or 128 plus the signal's number when a signal ended the command.
    int status = -1;
    std::string err;
};

class Encoders : public CommandTest {
protected:
    void SetUp() override {
        CommandTest::SetUp();
        // A fatal failure in the base's SetUp only returns from that function, so it has to be
        // asked for here before the clip is made.
        if (HasFatalFailure()) return;
        ClipSpec s;
        s.format = "matroska";
        s.video_codec = "ffv1";
        // The packet counts in the tests below are held against these 30 frames.
        s.frames = 30;
        in_ = at("in.mkv");
        ASSERT_EQ(make_clip(in_, s), "");
        // x265 keeps a few blocks of its own to the end of the process (and
        // its wrapper one more when it refuses a preset); the leak checker
        // of a sanitizer build is not to count them against the command.
        std::ofstream(at("lsan.supp")) << "leak:libx265.so\n";
    }

    // Runs the command in a child process with its messages sent to a file, waits for it to end
    // and reads the file back. Each run overwrites the file of the one before.
    CommandRun run(const std::vector<std::string> &args) const {
        const std::string err_file = at("stderr.txt");
        const pid_t pid = fork();
        if (pid == 0) {
            // The child leaves with _exit, so that it doesn't run the test program's exit handlers
            // or flush its buffers a second time. 126 is none of the statuses the tests expect.
            if (std::freopen(err_file.c_str(), "w", stderr) == nullptr) _exit(126);
            if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
            const char *lsan = std::getenv("LSAN_OPTIONS");
            // Options already in the environment are kept in front, joined by a colon. The summary
            // of suppressions is turned off because it would go to stderr, where the refusal test
            // allows just one line.
            const std::string options = (lsan != nullptr && *lsan != '\0' ? std::string(lsan) + ":" : std::string()) +
                                        "suppressions=" + at("lsan.supp") + ":print_suppressions=0";
            setenv("LSAN_OPTIONS", options.c_str(), 1);
            exec_cli(args);
        }
        int status = 0;
        // The messages are read only after the child has ended, when all of them are in the file.
        waitpid(pid, &status, 0);
        CommandRun r;
        // A crash can't pass for a refusal: signal 11 gives 139, not 2.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.err = read_file(err_file);
        return r;
    }

    // Renders the clip into `out` with the extra flags; true when it went.
    ::testing::AssertionResult render(const std::string &out, std::vector<std::string> flags) const {
        std::vector<std::string> args = {"render", in_, "-o", out, "--quiet", "-y"};
        args.insert(args.end(), flags.begin(), flags.end());
        const CommandRun r = run(args);
        // The status and the messages go into the assertion's text, so a failing case shows why
        // the command stopped.
        if (r.status != 0) return ::testing::AssertionFailure() << "exit " << r.status << ": " << r.err;
        return ::testing::AssertionSuccess();
    }

    std::string in_;
};

TEST_F(Encoders, EachChoiceMakesItsCodecAndPixelFormat) {
    struct Case {
        const char *out;
        std::vector<std::string> flags;
        const char *codec;
        const char *pix_fmt;
    };
    // With no flags the container decides: h264 for .mp4, vp9 for .webm. The pixel format is
    // yuv420p unless a flag asks for another, except for prores_ks, where yuv422p10le is expected
    // without one.
    const Case cases[] = {
        {"default.mp4", {}, "h264", "yuv420p"},
        {"default.webm", {}, "vp9", "yuv420p"},
        {"x264.mkv", {"--vcodec", "libx264", "--preset", "ultrafast", "--crf", "30"}, "h264", "yuv420p"},
        {"x265.mkv", {"--vcodec", "libx265", "--preset", "ultrafast"}, "hevc", "yuv420p"},
        {"x265.mp4", {"--vcodec", "libx265", "--pix-fmt", "yuv420p10le"}, "hevc", "yuv420p10le"},
        {"ffv1.mkv", {"--vcodec", "ffv1", "--pix-fmt", "yuv444p"}, "ffv1", "yuv444p"},
        {"prores.mov", {"--vcodec", "prores_ks", "--encoder-opt", "profile=3"}, "prores", "yuv422p10le"},
        {"vp9.mkv", {"--vcodec", "libvpx-vp9", "--bitrate", "300k"}, "vp9", "yuv420p"},
        {"av1.webm", {"--vcodec", "libaom-av1", "--encoder-opt", "cpu-used=8"}, "av1", "yuv420p"},
        {"mpeg4.mp4", {"--vcodec", "mpeg4", "--bitrate", "800k"}, "mpeg4", "yuv420p"},
        {"x264-444.mp4", {"--pix-fmt", "yuv444p"}, "h264", "yuv444p"},
        {"x264-10.mkv", {"--pix-fmt", "yuv420p10le", "--threads", "2"}, "h264", "yuv420p10le"},
        {"y444.y4m", {"--pix-fmt", "yuv444p"}, "rawvideo", "yuv444p"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.out);
        // A render that failed leaves nothing worth probing, so the test stops here.
        ASSERT_TRUE(render(at(c.out), c.flags));
        const VideoStream v = probe_video(at(c.out));
        ASSERT_EQ(v.error, "");
        EXPECT_EQ(v.codec, c.codec);
        EXPECT_EQ(v.pix_fmt, c.pix_fmt);
        // One packet for each frame of the clip: none lost, doubled or left behind in the encoder
        // at the end.
        EXPECT_EQ(v.packets, 30);
    }
}

TEST_F(Encoders, TheSettingsReachTheEncoder) {
    // x264 writes the settings it ran with into the stream itself.
    ASSERT_TRUE(render(at("fast.mp4"), {"--preset", "ultrafast", "--threads", "1"}));
    ASSERT_TRUE(render(at("plain.mp4"), {"--threads", "3"}));
    const std::string fast = read_file(at("fast.mp4")), plain = read_file(at("plain.mp4"));
    // The ultrafast preset turns CABAC off and the default one leaves it on, so this one word
    // tells whether the preset arrived.
    EXPECT_NE(fast.find("cabac=0"), std::string::npos);
    // The spaces matter: without the leading one the text would also match x264's
    // lookahead_threads=1, and without the trailing one threads=12.
    EXPECT_NE(fast.find(" threads=1 "), std::string::npos);
    EXPECT_NE(plain.find("cabac=1"), std::string::npos);
    EXPECT_NE(plain.find(" threads=3 "), std::string::npos);
    // No flag set this; it is the quality the command's default output is encoded at.
    EXPECT_NE(plain.find(" crf=23.0 "), std::string::npos);

    // Repeated encoder options, each in force.
    ASSERT_TRUE(render(at("intra.mkv"), {"--encoder-opt", "g=1", "--encoder-opt", "x264-params=ref=1"}));
    const std::string intra = read_file(at("intra.mkv"));
    // The libraries' g option is x264's keyint. Finding it together with ref=1 shows that the
    // second --encoder-opt didn't replace the first.
    EXPECT_NE(intra.find(" keyint=1 "), std::string::npos);
    EXPECT_NE(intra.find(" ref=1 "), std::string::npos);
    // A key frame interval of 1 makes every frame a key frame. The default output must have fewer,
    // or this count would prove nothing.
    EXPECT_EQ(probe_video(at("intra.mkv")).key_packets, 30);
    EXPECT_LT(probe_video(at("plain.mp4")).key_packets, 30);

    // A bit rate instead of a quality setting.
    ASSERT_TRUE(render(at("rate.mp4"), {"--bitrate", "64k"}));
    const std::string rate = read_file(at("rate.mp4"));
    EXPECT_NE(rate.find(" rc=abr "), std::string::npos);
    // x264 writes the rate in kilobits, so 64k shows as 64, and rc=abr tells that the rate took
    // the place of the quality setting.
    EXPECT_NE(rate.find(" bitrate=64 "), std::string::npos);
    ASSERT_TRUE(render(at("crf.mp4"), {"--crf", "40"}));
    EXPECT_NE(read_file(at("crf.mp4")).find(" crf=40.0 "), std::string::npos);
}

struct Refusal {
    const char *out;
    std::vector<std::string> flags;
    const char *says;  // part of the one line
};

TEST_F(Encoders, EachRefusalHasOneLineTheReasonAndStatusTwo) {
    const Refusal cases[] = {
        {"a.mkv", {"--vcodec", "nosuch"}, "no video encoder named 'nosuch'"},
        {"a.mkv", {"--vcodec", "aac"}, "aac is not a video encoder"},
        {"a.webm", {"--vcodec", "libx264"}, "webm files cannot hold h264 video (the libx264 encoder's)"},
        {"a.mp4", {"--vcodec", "prores_ks"}, "mp4 files cannot hold prores video"},
        {"a.gif", {"--vcodec", "libx264"}, "--vcodec is for video outputs (.mp4 .mkv .mov .webm), not .gif"},
        {"a.y4m", {"--crf", "20"}, "--crf is for video outputs (.mp4 .mkv .mov .webm), not .y4m"},
        {"a.png", {"--pix-fmt", "rgb48be"}, "--pix-fmt is for video outputs (.mp4 .mkv .mov .webm), not .png"},
        {"a.y4m", {"--pix-fmt", "rgb24"}, "y4m files cannot hold frames in the pixel format rgb24"},
        {"a.mkv", {"--pix-fmt", "nosuch"}, "no pixel format named 'nosuch'"},
        {"a.mkv", {"--pix-fmt", "yuv422p12le"},
         "the libx264 encoder does not take the pixel format yuv422p12le (it takes yuv420p "},
        {"a.mkv", {"--vcodec", "ffv1", "--crf", "3"}, "the ffv1 encoder has no quality setting for --crf"},
        {"a.webm", {"--preset", "fast"}, "the libvpx-vp9 encoder has no presets (--preset)"},
        {"a.mkv", {"--encoder-opt", "nosuch=1"}, "the libx264 encoder has no option 'nosuch' (--encoder-opt nosuch=1)"},
        // The encoder's own reasons.
        {"a.mkv", {"--encoder-opt", "crf=abc"},
         "libx264: Unable to parse option value \"abc\"; Error setting option crf to value abc"},
        {"a.mkv", {"--preset", "fastest"}, "x264: invalid preset 'fastest'"},
        {"a.mkv", {"--vcodec", "libx265", "--preset", "fastest"}, "Error setting preset/tune fastest"},
        {"a.mov", {"--vcodec", "prores_ks", "--encoder-opt", "profile=9"},
         "for parameter 'profile' out of range"},
        {"a.mp4", {"--pix-fmt", "yuv444p", "--encoder-opt", "profile=baseline"},
         "x264: baseline profile doesn't support 4:4:4"},
        {"a.webm", {"--encoder-opt", "deadline=soon"}, "Unable to parse option value \"soon\""},
        {"a.mov", {"--vcodec", "dnxhd"}, "dnxhd: video parameters incompatible with DNxHD"},
    };
    for (const Refusal &c : cases) {
        std::string shown = c.out;
        for (const std::string &f : c.flags) shown += " " + f;
        SCOPED_TRACE(shown);
        // There is no --quiet here, unlike in render(), so the refusal has to be the only line in
        // the ordinary mode too.
        std::vector<std::string> args = {"render", in_, "-o", at(c.out)};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        const CommandRun r = run(args);
        EXPECT_EQ(r.status, 2);
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the message begins with the prefix.
        EXPECT_EQ(r.err.rfind("velkaro: error: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // The first line break must also be the last character, which allows one complete line and
        // nothing after it.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        // The libraries describe any failure inside an external encoder with this phrase; the
        // encoder's own reason has to stand in its place.
        EXPECT_EQ(r.err.find("Generic error"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(at(c.out)));
    }
    // Looked at once, after all the refusals: none may leave a file with "partial" in its name in
    // the test's directory.
    for (const auto &e : fs::directory_iterator(dir_))
        EXPECT_EQ(e.path().filename().string().find("partial"), std::string::npos) << e.path();
}

TEST(LibraryLog, AFailuresReasonIsTheErrorLineLoggedForIt) {
    using namespace media_detail;
    quiet_library_logs();
    forget_library_error();
    // A context of the libraries' own to log against, as the encoders do.
    const AVCodec *codec = avcodec_find_encoder_by_name("ffv1");
    ASSERT_NE(codec, nullptr);
    // The context is never opened. It only gives the logged lines a source, whose name becomes the
    // "ffv1: " in front of each reason.
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    ASSERT_NE(ctx, nullptr);
    struct Case {
        const char *logged;  // nullptr: nothing logged
        int level;
        int err;
        std::string says;
    };
    // The expected texts come from the library itself, so the test doesn't depend on how it words
    // them.
    char strerror_enoent[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(AVERROR(ENOENT), strerror_enoent, sizeof strerror_enoent);
    char strerror_external[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(AVERROR_EXTERNAL, strerror_external, sizeof strerror_external);
    // The reason loses its line break and a final full stop: "Invalid parameter." is reported as
    // "ffv1: Invalid parameter".
    const Case cases[] = {
        {"width not divisible by 2 (97x64)\n", AV_LOG_ERROR, AVERROR_EXTERNAL, "ffv1: width not divisible by 2 (97x64)"},
        {"Invalid parameter.\n", AV_LOG_FATAL, AVERROR(EINVAL), "ffv1: Invalid parameter"},
        // Notes and warnings are no reasons.
        {"just a note\n", AV_LOG_WARNING, AVERROR_EXTERNAL, strerror_external},
        {nullptr, 0, AVERROR_EXTERNAL, strerror_external},
        // A code that says it all keeps its own words.
        {"cannot open\n", AV_LOG_ERROR, AVERROR(ENOENT), strerror_enoent},
    };
    for (const Case &c : cases) {
        // Each case starts with nothing kept, so a line from the case before can't turn up as its
        // reason.
        forget_library_error();
        if (c.logged != nullptr) av_log(ctx, c.level, "%s", c.logged);
        EXPECT_EQ(av_message(c.err), c.says) << (c.logged ? c.logged : "(nothing)");
    }
    // Taken once: the next failure has no stale reason.
    av_log(ctx, AV_LOG_ERROR, "first\n");
    // This call uses up the kept line, so the same code right after it gets only the library's
    // general text.
    EXPECT_EQ(av_message(AVERROR_EXTERNAL), "ffv1: first");
    EXPECT_EQ(av_message(AVERROR_EXTERNAL), strerror_external);
    // An option's value refused: which option, and why.
    forget_library_error();
    av_log(ctx, AV_LOG_ERROR, "Unable to parse option value \"abc\"\n");
    av_log(ctx, AV_LOG_ERROR, "Error setting option crf to value abc.\n");
    // Neither line is enough alone: the first has the reason without the option, the second the
    // option without the reason. They are joined in the order they were logged.
    EXPECT_EQ(av_message(AVERROR(EINVAL)),
              "ffv1: Unable to parse option value \"abc\"; Error setting option crf to value abc");
    // A failed open: the first line kept says why, the last what failed.
    forget_library_error();
    av_log(ctx, AV_LOG_ERROR, "frame size 97x64 not supported\n");
    av_log(ctx, AV_LOG_ERROR, "try 96x64\n");
    av_log(ctx, AV_LOG_ERROR, "init failed\n");
    // Of the three lines the middle one, "try 96x64", is left out.
    EXPECT_EQ(take_library_error(true), "ffv1: frame size 97x64 not supported; init failed");
    EXPECT_EQ(take_library_error(true), "");
    // A line logged on another thread is that thread's.
    std::thread([&] { av_log(ctx, AV_LOG_ERROR, "elsewhere\n"); }).join();
    // The other thread has been joined, so its line was certainly logged before this call, and
    // still it must not show up here.
    EXPECT_EQ(av_message(AVERROR_EXTERNAL), strerror_external);
    avcodec_free_context(&ctx);
}

TEST(WorkerThreads, TheCapLimitsTheBandsOfAConversion) {
    using namespace media_detail;
    // With a cap of 0 the number of bands depends on the machine, so that case's expectation is
    // worked out from this count.
    const int cores = usable_cores();  // the default follows the cores this process may use
    struct Case {
        int cap;
        int h;
        int bands;
    };
    // A cap of 16 still gives 4 bands, the most a conversion is split into. 100 rows stay in one
    // band although the cap allows 3, being too few to split.
    const Case cases[] = {
        {1, 1080, 1}, {2, 1080, 2}, {3, 1080, 3}, {16, 1080, 4}, {0, 1080, std::min(4, cores)}, {3, 100, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cap);
        set_media_worker_threads(c.cap);
        std::mutex m;
        std::vector<std::pair<int, int>> seen;
        std::vector<std::thread::id> threads;
        for_row_bands(c.h, [&](int begin, int end) {
            // The bands call this from several threads at once, and both vectors are shared
            // between them.
            std::lock_guard<std::mutex> lock(m);
            seen.emplace_back(begin, end);
            threads.push_back(std::this_thread::get_id());
        });
        // Bands finish in no fixed order, so they are sorted by their first row before they are
        // followed from top to bottom.
        std::sort(seen.begin(), seen.end());
        ASSERT_EQ(static_cast<int>(seen.size()), c.bands);
        int next = 0;
        for (const auto &[begin, end] : seen) {
            // Each band must begin where the one before it ended: a gap or an overlap shows here,
            // and rows missing at the bottom show in the check after the loop.
            EXPECT_EQ(begin, next);
            EXPECT_EQ(begin % 2, 0);
            EXPECT_GT(end, begin);
            next = end;
        }
        EXPECT_EQ(next, c.h);
        // The bands run on the pool's workers and the caller: never more
        // threads than the cap allows (a caller may take a band itself).
        std::sort(threads.begin(), threads.end());
        // unique drops only neighbours that are equal, hence the sort before it. The count may be
        // below the number of bands, since one thread can run several.
        EXPECT_LE(std::unique(threads.begin(), threads.end()) - threads.begin(), c.bands);
    }
    // The cap holds for the whole process, so it is set back to the default for the tests that run
    // after this one.
    set_media_worker_threads(0);
}

}  // namespace
}  // namespace velkaro::testing
