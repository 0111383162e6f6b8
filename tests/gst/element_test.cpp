// The GStreamer element in pipelines of this process: its frames against
// the velkaro command's for the same frames and settings, byte for byte,
// and its life in a pipeline (seeks, a tee of two elements, settings
// changed while playing, caps that change, a refused mask, frames past the
// filter's limit).
#include <gtest/gtest.h>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/controller/gstdirectcontrolbinding.h>
#include <gst/controller/gstinterpolationcontrolsource.h>
#include <gst/controller/gsttriggercontrolsource.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control/side_file_reasons.h"
#include "tests/support/files.h"
#include "tests/support/side_files.h"

#ifdef __SANITIZE_ADDRESS__
// GLib's own start-up keeps a block it never frees, allocated in its
// library constructor before anything of ours runs: known by the loader's
// frame below it, which the slow unwinder reaches through GLib's frames.
extern "C" const char *__asan_default_options() {
    return "fast_unwind_on_malloc=0";
}
extern "C" const char *__lsan_default_suppressions() {
    return "leak:_dl_init\n";
}
#endif

namespace velkaro::testing {
namespace {

constexpr int kW = 128, kH = 72;  // rows of every plane tightly packed, at every depth
constexpr int kFrames = 12;

// --- y4m files and tightly packed frames ------------------------------------------

struct Chroma {
    const char *y4m;        // the y4m tag
    const char *gst;        // GStreamer's format
    const char *rawparse;   // rawvideoparse's name of it
    int sub_w, sub_h;       // chroma halved across, down
    int bytes;              // a sample
};
const Chroma k420{"420jpeg", "I420", "i420", 1, 1, 1};
const Chroma k422{"422", "Y42B", "y42b", 1, 0, 1};
const Chroma k444{"444", "Y444", "y444", 0, 0, 1};
const Chroma k420p10{"420p10", "I420_10LE", "i420-10le", 1, 1, 2};

size_t frame_bytes(const Chroma &c, int w, int h) {
    const size_t cw = static_cast<size_t>((w + c.sub_w) >> c.sub_w), ch = static_cast<size_t>((h + c.sub_h) >> c.sub_h);
    return (static_cast<size_t>(w) * h + 2 * cw * ch) * static_cast<size_t>(c.bytes);
}

// Frames whose every sample differs from its neighbours, in the legal
// range, and another on each frame.
std::vector<std::string> pattern_frames(const Chroma &c, int w, int h, int count, int seed = 0) {
    std::vector<std::string> out;
    for (int f = 0; f < count; ++f) {
        std::string bytes(frame_bytes(c, w, h), '\0');
        const size_t samples = bytes.size() / static_cast<size_t>(c.bytes);
        for (size_t i = 0; i < samples; ++i) {
            const unsigned v = 16 + (static_cast<unsigned>(i * 7 + f * 13 + seed * 29 + (i / 97) * 3) % 220);
            if (c.bytes == 1) {
                bytes[i] = static_cast<char>(v);
            } else {
                const unsigned v10 = v * 4 + (static_cast<unsigned>(i) & 3);
                bytes[2 * i] = static_cast<char>(v10 & 0xff);
                bytes[2 * i + 1] = static_cast<char>(v10 >> 8);
            }
        }
        out.push_back(std::move(bytes));
    }
    return out;
}

std::string y4m(const Chroma &c, int w, int h, const std::vector<std::string> &frames) {
    std::string s = "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " F25:1 Ip A1:1 C" + c.y4m + "\n";
    for (const std::string &f : frames) s += "FRAME\n" + f;
    return s;
}

std::string joined(const std::vector<std::string> &frames) {
    std::string s;
    for (const std::string &f : frames) s += f;
    return s;
}

// The frames of a y4m file; its header's size and chroma give their size.
std::vector<std::string> y4m_frames(const std::string &bytes) {
    std::vector<std::string> out;
    const size_t eol = bytes.find('\n');
    if (eol == std::string::npos) return out;
    const std::string header = bytes.substr(0, eol);
    int w = 0, h = 0;
    Chroma c = k420;
    size_t at = 0;
    while ((at = header.find(' ', at)) != std::string::npos) {
        ++at;
        const std::string tag = header.substr(at, header.find(' ', at) - at);
        if (tag[0] == 'W') w = std::atoi(tag.c_str() + 1);
        if (tag[0] == 'H') h = std::atoi(tag.c_str() + 1);
        if (tag.rfind("C422", 0) == 0) c = k422;
        if (tag.rfind("C444", 0) == 0) c = k444;
        if (tag.rfind("C420p10", 0) == 0) c = k420p10;
    }
    const size_t size = frame_bytes(c, w, h);
    size_t p = eol + 1;
    while (p < bytes.size()) {
        const size_t fe = bytes.find('\n', p);
        if (fe == std::string::npos || bytes.compare(p, 5, "FRAME") != 0 || fe + 1 + size > bytes.size()) {
            ADD_FAILURE() << "a broken y4m frame at byte " << p;
            break;
        }
        out.push_back(bytes.substr(fe + 1, size));
        p = fe + 1 + size;
    }
    return out;
}

std::vector<std::string> split(const std::string &bytes, size_t size) {
    std::vector<std::string> out;
    for (size_t p = 0; p + size <= bytes.size(); p += size) out.push_back(bytes.substr(p, size));
    return out;
}

// --- pipelines -------------------------------------------------------------------

struct Messages {
    std::vector<std::string> errors, warnings;
    bool eos = false;
};

std::string text_of(GstMessage *m) {
    GError *e = nullptr;
    gchar *debug = nullptr;
    if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR)
        gst_message_parse_error(m, &e, &debug);
    else
        gst_message_parse_warning(m, &e, &debug);
    std::string s = e != nullptr ? e->message : "";
    g_clear_error(&e);
    g_free(debug);
    return s;
}

// Every message up to EOS or an error (or the bus quiet for `wait`).
Messages drain(GstElement *pipeline, GstClockTime wait = 60 * GST_SECOND) {
    Messages got;
    GstBus *bus = gst_element_get_bus(pipeline);
    for (;;) {
        GstMessage *m = gst_bus_timed_pop_filtered(
            bus, wait, static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_WARNING | GST_MESSAGE_EOS));
        if (m == nullptr) break;
        const GstMessageType t = GST_MESSAGE_TYPE(m);
        if (t == GST_MESSAGE_WARNING) got.warnings.push_back(text_of(m));
        if (t == GST_MESSAGE_ERROR) got.errors.push_back(text_of(m));
        if (t == GST_MESSAGE_EOS) got.eos = true;
        gst_message_unref(m);
        if (t != GST_MESSAGE_WARNING) break;
    }
    gst_object_unref(bus);
    return got;
}

// A pipeline described as gst-launch-1.0 takes it, run to its end.
Messages run(const std::string &description) {
    GError *error = nullptr;
    GstElement *p = gst_parse_launch(description.c_str(), &error);
    if (p == nullptr) {
        ADD_FAILURE() << description << ": " << (error ? error->message : "?");
        g_clear_error(&error);
        return {};
    }
    g_clear_error(&error);
    gst_element_set_state(p, GST_STATE_PLAYING);
    Messages got = drain(p);
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(p);
    return got;
}

// A frame of a sample as tightly packed planes.
std::string packed(GstSample *sample) {
    GstVideoInfo info;
    GstCaps *caps = gst_sample_get_caps(sample);
    if (caps == nullptr || !gst_video_info_from_caps(&info, caps)) return "";
    GstVideoFrame vf;
    if (!gst_video_frame_map(&vf, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) return "";
    std::string out;
    for (guint p = 0; p < GST_VIDEO_FRAME_N_PLANES(&vf); ++p) {
        const auto *data = static_cast<const char *>(GST_VIDEO_FRAME_PLANE_DATA(&vf, p));
        const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&vf, p);
        const int comp = static_cast<int>(p);
        const int rows = GST_VIDEO_FRAME_COMP_HEIGHT(&vf, comp);
        const int row_bytes = GST_VIDEO_FRAME_COMP_WIDTH(&vf, comp) * GST_VIDEO_FRAME_COMP_PSTRIDE(&vf, comp);
        for (int y = 0; y < rows; ++y) out.append(data + static_cast<ptrdiff_t>(y) * stride, static_cast<size_t>(row_bytes));
    }
    gst_video_frame_unmap(&vf);
    return out;
}

// A buffer of the caps' layout from tightly packed planes.
GstBuffer *buffer_of(const GstVideoInfo &info, const std::string &bytes, GstClockTime pts) {
    GstBuffer *buf = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
    GstVideoFrame vf;
    GstVideoInfo in = info;
    gst_video_frame_map(&vf, &in, buf, GST_MAP_WRITE);
    size_t at = 0;
    for (guint p = 0; p < GST_VIDEO_FRAME_N_PLANES(&vf); ++p) {
        auto *data = static_cast<char *>(GST_VIDEO_FRAME_PLANE_DATA(&vf, p));
        const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&vf, p);
        const int comp = static_cast<int>(p);
        const int rows = GST_VIDEO_FRAME_COMP_HEIGHT(&vf, comp);
        const auto row_bytes =
            static_cast<size_t>(GST_VIDEO_FRAME_COMP_WIDTH(&vf, comp) * GST_VIDEO_FRAME_COMP_PSTRIDE(&vf, comp));
        for (int y = 0; y < rows; ++y, at += row_bytes)
            bytes.copy(data + static_cast<ptrdiff_t>(y) * stride, row_bytes, at);
    }
    gst_video_frame_unmap(&vf);
    GST_BUFFER_PTS(buf) = pts;
    GST_BUFFER_DURATION(buf) = GST_SECOND / 25;
    return buf;
}

std::string caps_of(const std::string &format, int w, int h, const std::string &more = ",colorimetry=bt601") {
    return "video/x-raw,format=" + format + ",width=" + std::to_string(w) + ",height=" + std::to_string(h) +
           ",framerate=25/1,pixel-aspect-ratio=1/1,interlace-mode=progressive" + more;
}

// The caps of frames the command reads from a y4m file of `c`: a C420jpeg
// file's chroma centred, the others' as video sites it, as caps that say
// nothing of it are read.
std::string caps_of(const Chroma &c, int w, int h) {
    return caps_of(c.gst, w, h, std::string(",colorimetry=bt601") + (&c == &k420 ? ",chroma-site=jpeg" : ""));
}

// appsrc ! velkaro ! appsink, driven a frame at a time.
class Feed {
public:
    explicit Feed(const std::string &settings, const std::string &sink_settings = "",
                  const std::string &sink = "appsink") {
        GError *error = nullptr;
        pipeline_ = gst_parse_launch(("appsrc name=in format=time handle-segment-change=true ! velkaro name=v " + settings + " ! " + sink +
                                      " name=out sync=false " + sink_settings)
                                         .c_str(),
                                     &error);
        g_clear_error(&error);
        src_ = gst_bin_get_by_name(GST_BIN(pipeline_), "in");
        sink_ = gst_bin_get_by_name(GST_BIN(pipeline_), "out");
        element = gst_bin_get_by_name(GST_BIN(pipeline_), "v");
        gst_element_set_state(pipeline_, GST_STATE_PLAYING);
    }
    ~Feed() {
        if (segment_ != nullptr) gst_segment_free(segment_);
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(src_);
        gst_object_unref(sink_);
        gst_object_unref(element);
        gst_object_unref(pipeline_);
    }

    void set_caps(const Chroma &c, int w, int h) { set_caps(caps_of(c, w, h)); }

    void set_caps(const std::string &description) {
        GstCaps *caps = gst_caps_from_string(description.c_str());
        gst_video_info_from_caps(&info_, caps);
        gst_app_src_set_caps(GST_APP_SRC(src_), caps);
        gst_caps_unref(caps);
    }

    void push_only(const std::string &bytes, GstClockTime pts) {
        GstBuffer *buf = buffer_of(info_, bytes, pts);
        if (segment_ == nullptr) {
            gst_app_src_push_buffer(GST_APP_SRC(src_), buf);
            return;
        }
        // A sample carries the segment it plays in.
        GstCaps *caps = gst_video_info_to_caps(&info_);
        GstSample *sample = gst_sample_new(buf, caps, segment_, nullptr);
        gst_app_src_push_sample(GST_APP_SRC(src_), sample);
        gst_sample_unref(sample);
        gst_caps_unref(caps);
        gst_buffer_unref(buf);
    }

    // The frames from now on play in this segment.
    void set_segment(const GstSegment &segment) {
        if (segment_ != nullptr) gst_segment_free(segment_);
        segment_ = gst_segment_copy(&segment);
    }

    // One frame in, and what came out (empty: nothing within a while).
    std::string push(const std::string &bytes, GstClockTime pts) {
        push_only(bytes, pts);
        GstSample *s = gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), 20 * GST_SECOND);
        if (s == nullptr) return "";
        std::string out = packed(s);
        gst_sample_unref(s);
        return out;
    }

    Messages end() {
        gst_app_src_end_of_stream(GST_APP_SRC(src_));
        return drain(pipeline_);
    }

    // EOS, and every frame not yet pulled up to it (appsink holds EOS back
    // until they are).
    std::vector<std::string> end_and_pull(Messages *messages) {
        gst_app_src_end_of_stream(GST_APP_SRC(src_));
        std::vector<std::string> out;
        while (GstSample *s = gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), 20 * GST_SECOND)) {
            out.push_back(packed(s));
            gst_sample_unref(s);
        }
        *messages = drain(pipeline_);
        return out;
    }

    // appsrc's own queue empty: every frame pushed is in the element or past it.
    void wait_until_sent() {
        while (gst_app_src_get_current_level_buffers(GST_APP_SRC(src_)) > 0) g_usleep(1000);
    }

    // A buffer of the caps set in, and the sample that came out (null:
    // nothing within a while).
    GstSample *push_buffer(GstBuffer *buf) {
        gst_app_src_push_buffer(GST_APP_SRC(src_), buf);
        return gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), 20 * GST_SECOND);
    }
    const GstVideoInfo &info() const { return info_; }

    GstPad *element_sink() const { return gst_element_get_static_pad(element, "sink"); }
    GstElement *pipeline() const { return pipeline_; }

    // The messages up to an error.
    Messages until_error() { return drain(pipeline_); }

    GstElement *element = nullptr;

private:
    GstElement *pipeline_ = nullptr, *src_ = nullptr, *sink_ = nullptr;
    GstVideoInfo info_{};
    GstSegment *segment_ = nullptr;
};

GstClockTime at_frame(int n) {
    return gst_util_uint64_scale(static_cast<guint64>(n), GST_SECOND, 25);
}

bool contains(const std::vector<std::string> &texts, const std::string &part) {
    for (const std::string &t : texts)
        if (t.find(part) != std::string::npos) return true;
    return false;
}

class ElementTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gst_init(nullptr, nullptr);
        GError *error = nullptr;
        GstPlugin *p = gst_plugin_load_file(VELKARO_GST_PLUGIN, &error);
        ASSERT_NE(p, nullptr) << (error ? error->message : "");
        gst_object_unref(p);
    }

    // The command's frames of `frames` with `args` (its settings flags).
    std::vector<std::string> command(const Chroma &c, const std::vector<std::string> &frames,
                                     const std::vector<std::string> &args, int w = kW, int h = kH) {
        const std::string in = dir.write("cmd-in.y4m", y4m(c, w, h, frames));
        const std::string out = dir.file("cmd-out.y4m");
        std::vector<std::string> all = {"render", in, "-o", out, "--quiet", "--overwrite"};
        all.insert(all.end(), args.begin(), args.end());
        const CliRun r = run_cli(all, dir);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return y4m_frames(slurp(out));
    }

    ScratchDir dir;
};

// --- the command's pictures -----------------------------------------------------------

TEST_F(ElementTest, EightBitFramesAreTheCommandsByteForByte) {
    for (const Chroma *c : {&k420, &k422, &k444}) {
        SCOPED_TRACE(c->y4m);
        const auto frames = pattern_frames(*c, kW, kH, kFrames);
        const std::string in = dir.write(std::string("in-") + c->gst + ".y4m", y4m(*c, kW, kH, frames));
        const std::string out = dir.file(std::string("g-") + c->gst + ".y4m");
        // y4mdec calls the chroma of every y4m file centred ("jpeg"), but a
        // C422 file's is co-sited on the left pixel, as the y4m format has
        // it and FFmpeg (and so the command) reads it: the caps are put
        // right before the element, which takes them as they are.
        const std::string site = c == &k422 ? " ! capssetter caps=video/x-raw,chroma-site=mpeg2" : "";
        const Messages m = run("filesrc location=" + in + " ! y4mdec" + site +
                               " ! velkaro speed=150 ring=true ! y4menc ! filesink location=" + out);
        ASSERT_TRUE(m.errors.empty()) << m.errors[0];
        const auto got = y4m_frames(slurp(out));
        const auto want = command(*c, frames, {"--speed", "150", "--ring"});
        ASSERT_EQ(got.size(), static_cast<size_t>(kFrames));
        ASSERT_EQ(want.size(), got.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_TRUE(got[i] == want[i]) << "frame " << i;
            // Frame 0 has the quadrants at home.
            if (i > 0) {
                EXPECT_FALSE(got[i] == frames[i]) << "frame " << i << " went through unchanged";
            }
        }
    }
}

// y4menc writes each buffer's bytes as they are: behind y4mdec, whose rows
// have no padding at widths whose rows the default strides pad, the
// element's buffers keep that layout, so that wherever `identity` in its
// place gives a file whose every frame decodes, the element's does too, with
// the command's frames.  (At width 2, GStreamer 1.22's y4menc writes one
// frame whatever is before it.)
TEST_F(ElementTest, Y4mAtOddWidthsThroughY4mencDecodesEveryFrame) {
    const int h = 10, count = 3;
    for (const int w : {2, 6, 322, 854, 1366, 4094}) {
        SCOPED_TRACE(w);
        const auto frames = pattern_frames(k420, w, h, count);
        const std::string in = dir.write("odd-in.y4m", y4m(k420, w, h, frames));
        // Every frame whole, each of the size of the header's picture.
        auto whole_frames = [&](const std::string &bytes) {
            const size_t header = bytes.find('\n') + 1;
            return bytes.size() == header + static_cast<size_t>(count) * (6 + frame_bytes(k420, w, h));
        };
        const std::string ref = dir.file("odd-identity.y4m");
        ASSERT_TRUE(run("filesrc location=" + in + " ! y4mdec ! identity ! y4menc ! filesink location=" + ref)
                        .errors.empty());
        if (!whole_frames(slurp(ref))) continue;
        const std::string out = dir.file("odd-out.y4m");
        const Messages m = run("filesrc location=" + in + " ! y4mdec ! velkaro speed=150 ! y4menc ! filesink location=" + out);
        ASSERT_TRUE(m.errors.empty()) << m.errors[0];
        const std::string bytes = slurp(out);
        EXPECT_TRUE(whole_frames(bytes)) << "frames of other sizes: " << bytes.size() << " bytes";
        const auto got = y4m_frames(bytes);
        const auto want = command(k420, frames, {"--speed", "150"}, w, h);
        ASSERT_EQ(got.size(), static_cast<size_t>(count));
        ASSERT_EQ(want.size(), got.size());
        for (size_t f = 0; f < got.size(); ++f) EXPECT_TRUE(got[f] == want[f]) << "frame " << f;
    }
}

TEST_F(ElementTest, TenBitFramesAreTheCommandsByteForByte) {
    const auto frames = pattern_frames(k420p10, kW, kH, kFrames);
    const std::string raw = dir.write("in.raw", joined(frames));
    const std::string out = dir.file("g.raw");
    const Messages m = run("filesrc location=" + raw + " ! rawvideoparse format=" + k420p10.rawparse +
                           " width=" + std::to_string(kW) + " height=" + std::to_string(kH) +
                           " framerate=25/1 colorimetry=bt601"
                           // The command reads a C420p10 file's chroma as video's own
                           // (on the left pixel), rawvideoparse says nothing but its
                           // default: the same frames, told the same.
                           " ! capssetter caps=video/x-raw,chroma-site=mpeg2"
                           " ! velkaro speed=150 ring=true ! filesink location=" + out);
    ASSERT_TRUE(m.errors.empty()) << m.errors[0];
    const auto got = split(slurp(out), frame_bytes(k420p10, kW, kH));
    // The command's render of the same frames in an ffv1 .mkv, decoded to raw.
    const std::string in = dir.write("in10.y4m", y4m(k420p10, kW, kH, frames));
    const std::string mkv = dir.file("v.mkv"), decoded = dir.file("v.raw");
    const CliRun r = run_cli({"render", in, "-o", mkv, "--quiet", "--speed", "150", "--ring", "--vcodec", "ffv1",
                              "--pix-fmt", "yuv420p10le"},
                             dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string ffmpeg = "ffmpeg -loglevel error -y -i " + mkv + " -f rawvideo -pix_fmt yuv420p10le " + decoded;
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg to decode the command's render";
    ASSERT_EQ(std::system(ffmpeg.c_str()), 0);
    const auto want = split(slurp(decoded), frame_bytes(k420p10, kW, kH));
    ASSERT_EQ(got.size(), static_cast<size_t>(kFrames));
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == want[i]) << "frame " << i;
}

// --- H.264 as users decode it -----------------------------------------------------

bool have(const char *program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

bool have_element(const char *name) {
    GstElementFactory *f = gst_element_factory_find(name);
    if (f == nullptr) return false;
    gst_object_unref(f);
    return true;
}

// A libx264 .mp4 of `frames` frames with no colour tags at all, as phones,
// screen recorders and most editors write them at SD sizes.
std::string untagged_h264(const ScratchDir &dir, const std::string &name, int w, int h, int frames, int fps = 25) {
    const std::string out = dir.file(name);
    const std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" +
                            std::to_string(h) + ":rate=" + std::to_string(fps) + " -frames:v " +
                            std::to_string(frames) + " -c:v libx264 -preset ultrafast -pix_fmt yuv420p " + out;
    return std::system(cmd.c_str()) == 0 ? out : "";
}

// The user's natural pipeline, the decoder straight into the element,
// gives the command's frames of the same untagged file, byte for byte, at
// SD and HD sizes (GStreamer reads the caps of an untagged SD frame as
// centred chroma, whatever chroma site they name; the element reads what
// they name, and what they leave unsaid by the command's rule).  At odd
// widths every frame reaches y4menc whole.
TEST_F(ElementTest, UntaggedH264DecodedStraightIntoTheElementGivesTheCommandsFrames) {
    if (!have("ffmpeg") || !have_element("avdec_h264")) GTEST_SKIP() << "no ffmpeg with libx264, or no avdec_h264";
    const struct {
        int w, h;
    } sizes[] = {{640, 360}, {1280, 720}, {322, 240}, {854, 480}, {1366, 64}, {4094, 32}};
    for (const auto &size : sizes) {
        SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h));
        const std::string mp4 = untagged_h264(dir, "clip.mp4", size.w, size.h, 6);
        ASSERT_FALSE(mp4.empty());
        const std::string out = dir.file("g.y4m"), want_file = dir.file("c.y4m");
        const Messages m = run("filesrc location=" + mp4 +
                               " ! qtdemux ! h264parse ! avdec_h264 ! velkaro speed=150 ring=true ! y4menc ! "
                               "filesink location=" + out);
        ASSERT_TRUE(m.errors.empty()) << m.errors[0];
        const CliRun r =
            run_cli({"render", mp4, "-o", want_file, "--quiet", "--overwrite", "--speed", "150", "--ring"}, dir);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const auto got = y4m_frames(slurp(out)), want = y4m_frames(slurp(want_file));
        ASSERT_EQ(got.size(), 6u);
        ASSERT_EQ(want.size(), got.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == want[i]) << "frame " << i;
    }
}

// --- the frame number -----------------------------------------------------------------

TEST_F(ElementTest, AFlushingSeekGivesTheFramesOfARangeFromThere) {
    const auto frames = pattern_frames(k420, kW, kH, kFrames);
    const std::string raw = dir.write("in.raw", joined(frames));
    GError *error = nullptr;
    GstElement *p = gst_parse_launch(("filesrc location=" + raw + " ! rawvideoparse width=" + std::to_string(kW) +
                                      " height=" + std::to_string(kH) +
                                      " framerate=25/1 colorimetry=bt601 ! velkaro ! appsink name=out sync=false")
                                         .c_str(),
                                     &error);
    ASSERT_NE(p, nullptr);
    g_clear_error(&error);
    GstElement *sink = gst_bin_get_by_name(GST_BIN(p), "out");
    gst_element_set_state(p, GST_STATE_PAUSED);
    ASSERT_EQ(gst_element_get_state(p, nullptr, nullptr, 20 * GST_SECOND), GST_STATE_CHANGE_SUCCESS);
    // Two frames played, then a flushing seek to frame 7.
    gst_element_set_state(p, GST_STATE_PLAYING);
    for (int i = 0; i < 2; ++i) {
        GstSample *s = gst_app_sink_pull_sample(GST_APP_SINK(sink));
        ASSERT_NE(s, nullptr);
        gst_sample_unref(s);
    }
    ASSERT_TRUE(gst_element_seek_simple(p, GST_FORMAT_TIME,
                                        static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                        at_frame(7)));
    std::vector<std::string> got;
    while (GstSample *s = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
        got.push_back(packed(s));
        gst_sample_unref(s);
    }
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(p);
    const auto want = command(k420, frames, {"--from", "7"});
    ASSERT_EQ(got.size(), static_cast<size_t>(kFrames - 7));
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == want[i]) << "frame " << 7 + i;
}

TEST_F(ElementTest, NumbersFollowTheTimeStampsAndCountOnWithoutThem) {
    const auto frames = pattern_frames(k420, kW, kH, kFrames);
    const auto want = command(k420, frames, {"--start", "100"});
    Feed feed("start=100");
    feed.set_caps(k420, kW, kH);
    // Frames 0 and 5 by their times (the ones between left out), then two
    // without a time stamp: 6 and 7; then frame 3 again by its time.
    EXPECT_TRUE(feed.push(frames[0], at_frame(0)) == want[0]);
    EXPECT_TRUE(feed.push(frames[5], at_frame(5)) == want[5]);
    EXPECT_TRUE(feed.push(frames[6], GST_CLOCK_TIME_NONE) == want[6]);
    EXPECT_TRUE(feed.push(frames[7], GST_CLOCK_TIME_NONE) == want[7]);
    EXPECT_TRUE(feed.push(frames[9], at_frame(9)) == want[9]);
    const Messages m = feed.end();
    EXPECT_TRUE(m.errors.empty());
    EXPECT_TRUE(m.eos);
}

// Two buffers of one time stamp are two frames, as in the command: the
// second gets the number after the first's.
TEST_F(ElementTest, TwoBuffersWithOneTimeStampAreTwoFrames) {
    const auto frames = pattern_frames(k420, kW, kH, 4);
    const auto want = command(k420, frames, {"--speed", "250"});
    Feed feed("speed=250");
    feed.set_caps(k420, kW, kH);
    const GstClockTime times[] = {at_frame(0), at_frame(1), at_frame(1), at_frame(3)};
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(feed.push(frames[static_cast<size_t>(i)], times[i]) == want[static_cast<size_t>(i)]) << i;
    EXPECT_TRUE(feed.end().errors.empty());
}

// After an accurate seek between two frames' times, the decoder hands the
// frame shown there stamped with the seek's time: it keeps its number, as
// `velkaro render --from 5.025s` numbers it (5.025 s at 30 fps is inside
// frame 150), and the next frame is 151.
TEST_F(ElementTest, AnAccurateSeekInsideAFrameGivesThatFrame) {
    if (!have("ffmpeg") || !have_element("avdec_h264")) GTEST_SKIP() << "no ffmpeg with libx264, or no avdec_h264";
    const int w = 64, h = 36;
    const std::string mp4 = untagged_h264(dir, "seek.mp4", w, h, 156, 30);
    ASSERT_FALSE(mp4.empty());
    const std::string all = dir.file("all.y4m");
    const CliRun r = run_cli({"render", mp4, "-o", all, "--quiet", "--overwrite"}, dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto want = y4m_frames(slurp(all));
    ASSERT_EQ(want.size(), 156u);
    GError *error = nullptr;
    GstElement *p = gst_parse_launch(("filesrc location=" + mp4 +
                                      " ! qtdemux ! h264parse ! avdec_h264 ! velkaro ! appsink name=out sync=false")
                                         .c_str(),
                                     &error);
    ASSERT_NE(p, nullptr);
    g_clear_error(&error);
    GstElement *sink = gst_bin_get_by_name(GST_BIN(p), "out");
    gst_element_set_state(p, GST_STATE_PAUSED);
    ASSERT_EQ(gst_element_get_state(p, nullptr, nullptr, 20 * GST_SECOND), GST_STATE_CHANGE_SUCCESS);
    ASSERT_TRUE(gst_element_seek_simple(p, GST_FORMAT_TIME,
                                        static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                        5025 * GST_MSECOND));
    gst_element_set_state(p, GST_STATE_PLAYING);
    std::vector<std::string> got;
    while (GstSample *s = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
        got.push_back(packed(s));
        gst_sample_unref(s);
    }
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(p);
    ASSERT_EQ(got.size(), 6u);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == want[150 + i]) << "frame " << 150 + i;
}

TEST_F(ElementTest, ReversePlaybackNumbersEachFrameByItsTime) {
    const auto frames = pattern_frames(k420, kW, kH, kFrames);
    const auto want = command(k420, frames, {});
    Feed feed("");
    feed.set_caps(k420, kW, kH);
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    segment.rate = -1.0;
    segment.start = 0;
    segment.stop = at_frame(kFrames);
    segment.time = 0;
    feed.set_segment(segment);
    for (int i = kFrames - 1; i >= kFrames - 4; --i)
        EXPECT_TRUE(feed.push(frames[static_cast<size_t>(i)], at_frame(i)) == want[static_cast<size_t>(i)]) << i;
    EXPECT_TRUE(feed.end().errors.empty());
}

// --- two elements, settings while playing -------------------------------------------

// (In an address-sanitizer build the two share the one copy there is.)
TEST_F(ElementTest, ATeeIntoTwoElementsGivesEachItsOwnSettings) {
    const auto frames = pattern_frames(k420, kW, kH, kFrames);
    const std::string in = dir.write("in.y4m", y4m(k420, kW, kH, frames));
    const std::string mask = dir.write("m.bmp", mask_bmp(kW, kH, [](int x, int) { return x < kW / 2 ? kLight : kDark; }).bytes());
    const std::string a = dir.file("a.y4m"), b = dir.file("b.y4m");
    const Messages m = run("filesrc location=" + in + " ! y4mdec ! tee name=t t. ! queue ! velkaro speed=150 ring=true ! y4menc ! filesink location=" + a +
                           " t. ! queue ! velkaro bg=3 blend=true mask=" + mask + " ! y4menc ! filesink location=" + b);
    ASSERT_TRUE(m.errors.empty()) << m.errors[0];
    const auto want_a = command(k420, frames, {"--speed", "150", "--ring"});
    const auto want_b = command(k420, frames, {"--bg", "3", "--blend", "--mask", mask});
    EXPECT_TRUE(y4m_frames(slurp(a)) == want_a);
    EXPECT_TRUE(y4m_frames(slurp(b)) == want_b);
    EXPECT_FALSE(want_a == want_b);
}

// The copies of the plug-in mapped into this process now: each copy of its
// own maps the file's code once.
int plugin_copies_mapped() {
    std::FILE *maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr) return -1;
    char line[4096];
    int n = 0;
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        const std::string l = line;
        if (l.find(" r-xp ") != std::string::npos && l.find("/Velkaro.so") != std::string::npos) ++n;
    }
    std::fclose(maps);
    return n;
}

// More elements than the process can load copies of the plug-in for: they
// share the copies of the process's pool, each element's frames still the
// command's with its own settings, and no more copies are loaded than the
// pool's limit of 8.
TEST_F(ElementTest, TwentyElementsInOnePipelineShareTheProcesssCopies) {
    constexpr int kElements = 20;
    const auto frames = pattern_frames(k444, kW, kH, kFrames);
    const std::string in = dir.write("in.y4m", y4m(k444, kW, kH, frames));
    const std::string out = dir.file("g.y4m");
    std::string chain;
    std::vector<std::vector<std::string>> args;
    for (int i = 0; i < kElements; ++i) {
        const int speed = 50 + 23 * i;
        chain += " ! velkaro speed=" + std::to_string(speed) + (i % 3 == 0 ? " ring=true" : "") +
                 (i % 4 == 1 ? " bg=" + std::to_string(i % 8) : "");
        std::vector<std::string> a = {"--speed", std::to_string(speed)};
        if (i % 3 == 0) a.push_back("--ring");
        if (i % 4 == 1) a.insert(a.end(), {"--bg", std::to_string(i % 8)});
        args.push_back(a);
    }
    int most = 0;
    std::atomic<bool> done{false};
    std::thread watch([&] {
        while (!done) {
            most = std::max(most, plugin_copies_mapped());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const Messages m = run("filesrc location=" + in + " ! y4mdec" + chain + " ! y4menc ! filesink location=" + out);
    done = true;
    watch.join();
    most = std::max(most, plugin_copies_mapped());
    ASSERT_TRUE(m.errors.empty()) << m.errors[0];
    // The command once for each element, on the one before's frames.
    std::string from = in;
    for (int i = 0; i < kElements; ++i) {
        const std::string to = dir.file("cmd-" + std::to_string(i) + ".y4m");
        std::vector<std::string> all = {"render", from, "-o", to, "--quiet", "--overwrite"};
        all.insert(all.end(), args[static_cast<size_t>(i)].begin(), args[static_cast<size_t>(i)].end());
        const CliRun r = run_cli(all, dir);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        from = to;
    }
    const auto got = y4m_frames(slurp(out));
    const auto want = y4m_frames(slurp(from));
    ASSERT_EQ(got.size(), static_cast<size_t>(kFrames));
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == want[i]) << "frame " << i;
    EXPECT_GE(most, 1);
    EXPECT_LE(most, 8);
    std::printf("copies of the plug-in loaded at most: %d\n", most);
}

TEST_F(ElementTest, ASettingChangedWhilePlayingTakesEffectAtTheNextFrame) {
    const auto frames = pattern_frames(k420, kW, kH, kFrames);
    const auto slow = command(k420, frames, {});
    const auto fast = command(k420, frames, {"--speed", "300", "--circle"});
    Feed feed("");
    feed.set_caps(k420, kW, kH);
    for (int i = 0; i < kFrames; ++i) {
        if (i == 5) g_object_set(feed.element, "speed", 300, "circle", TRUE, nullptr);
        EXPECT_TRUE(feed.push(frames[static_cast<size_t>(i)], at_frame(i)) == (i < 5 ? slow : fast)[static_cast<size_t>(i)])
            << "frame " << i;
    }
    EXPECT_TRUE(feed.end().errors.empty());
}

// --- settings over time ---------------------------------------------------------------

// Frames at which the keys' values tell: from frame 30 on at speed 300, a
// radius of 1550 and of 1551 give other pictures at 320 x 180, so `start`
// moves the stream's frames 0 to 4 there (the keys count the stream's
// frames, never the filter's).
constexpr int kKeyW = 320, kKeyH = 180, kKeyFrames = 5;
const std::vector<std::string> kKeyBase = {"--speed", "300", "--start", "29"};

// A control source on a setting, as GStreamer's controller drives it.
struct ControlCase {
    const char *name;
    const char *property;
    std::function<GstControlSource *()> source;
    std::vector<std::string> command_keys;  // the command's flags of the same keys
    bool absolute = true;                   // the values bound as they are, or mapped from 0..1 onto the range
};

GstControlSource *timed_source(GstControlSource *cs, const std::vector<std::pair<int, double>> &keys) {
    for (const auto &[frame, value] : keys)
        gst_timed_value_control_source_set(GST_TIMED_VALUE_CONTROL_SOURCE(cs), at_frame(frame), value);
    return cs;
}

GstControlSource *interpolation(GstInterpolationMode mode, const std::vector<std::pair<int, double>> &keys) {
    GstControlSource *cs = gst_interpolation_control_source_new();
    g_object_set(cs, "mode", mode, nullptr);
    return timed_source(cs, keys);
}

// GStreamer's own control sources through a binding of the values as they
// are: frame n of the element equals frame n of the command with the same
// keys.  The linear keys give the radius 1550.5 at frame 1, which is 1551
// by our rule (GStreamer's own integer would be 1550, halves to even); a
// trigger source switches a check box at its key.
TEST_F(ElementTest, ControlSourcesOnThePropertiesGiveTheCommandsKeyedFrames) {
    const ControlCase cases[] = {
        {"linear radius", "radius", [] { return interpolation(GST_INTERPOLATION_MODE_LINEAR, {{0, 1549}, {2, 1552}}); },
         {"--radius", "0=1549;2=1552"}},
        {"held radius", "radius", [] { return interpolation(GST_INTERPOLATION_MODE_NONE, {{0, 1549}, {2, 1552}}); },
         {"--radius", "0|=1549;2|=1552"}},
        {"trigger ccw", "ccw", [] { return timed_source(gst_trigger_control_source_new(), {{0, 0}, {2, 1}}); },
         {"--ccw=0=0;2=1"}},
        // 0..1 over the radius's 1..3000: 1500.5 at frame 2.
        {"mapped linear radius", "radius",
         [] { return interpolation(GST_INTERPOLATION_MODE_LINEAR, {{0, 0}, {4, 1}}); }, {"--radius", "0=1;4=3000"},
         false},
    };
    const auto frames = pattern_frames(k420, kKeyW, kKeyH, kKeyFrames);
    for (const ControlCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = kKeyBase;
        args.insert(args.end(), c.command_keys.begin(), c.command_keys.end());
        const auto want = command(k420, frames, args, kKeyW, kKeyH);
        ASSERT_EQ(want.size(), static_cast<size_t>(kKeyFrames));
        Feed feed("speed=300 start=29");
        GstControlSource *cs = c.source();
        GstControlBinding *binding =
            c.absolute ? gst_direct_control_binding_new_absolute(GST_OBJECT(feed.element), c.property, cs)
                       : gst_direct_control_binding_new(GST_OBJECT(feed.element), c.property, cs);
        ASSERT_TRUE(gst_object_add_control_binding(GST_OBJECT(feed.element), binding));
        gst_object_unref(cs);
        feed.set_caps(k420, kKeyW, kKeyH);
        for (int i = 0; i < kKeyFrames; ++i)
            EXPECT_TRUE(feed.push(frames[static_cast<size_t>(i)], at_frame(i)) == want[static_cast<size_t>(i)])
                << "frame " << i;
        EXPECT_TRUE(feed.end().errors.empty());
    }
    // The keys tell: the fixed radius of the first frame differs at frame 1.
    const auto fixed = command(k420, frames, {"--speed", "300", "--start", "29", "--radius", "1550"}, kKeyW, kKeyH);
    const auto keyed = command(k420, frames, {"--speed", "300", "--start", "29", "--radius", "0=1549;2=1552"}, kKeyW, kKeyH);
    EXPECT_FALSE(fixed[1] == keyed[1]);
}

// The `keys` property takes the command's keys for any setting, the
// background and smooth keys too, in a pipeline as gst-launch-1.0 runs it;
// bad keys stop the pipeline with the key named.
TEST_F(ElementTest, TheKeysPropertyGivesTheCommandsKeyedFrames) {
    const auto frames = pattern_frames(k420, kKeyW, kKeyH, kKeyFrames);
    const std::string in = dir.write("keys-in.y4m", y4m(k420, kKeyW, kKeyH, frames));
    const std::string out = dir.file("keys-out.y4m");
    const Messages m = run("filesrc location=" + in + " ! y4mdec ! velkaro speed=300 start=29 radius=2000 "
                           "keys=\"radius=0~=1549;2~=1552;4~=1400 ccw=0=0;3=1 bg=0=0;1|=5 cut=0=60;4=90\" ! "
                           "y4menc ! filesink location=" + out);
    ASSERT_TRUE(m.errors.empty()) << m.errors[0];
    std::vector<std::string> args = kKeyBase;
    for (const char *a : {"--radius", "0~=1549;2~=1552;4~=1400", "--ccw=0=0;3=1", "--bg", "0=0;1|=5", "--cut", "0=60;4=90"})
        args.push_back(a);
    const auto want = command(k420, frames, args, kKeyW, kKeyH);
    const auto got = y4m_frames(slurp(out));
    ASSERT_EQ(got.size(), static_cast<size_t>(kKeyFrames));
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == want[i]) << "frame " << i;

    struct Bad {
        const char *keys, *named;
    };
    for (const Bad &b : {Bad{"radius=0=100;4=bad", "4=bad"}, Bad{"radius=0=100;4=5000", "5000"},
                         Bad{"ccw=0=0;2=0.5", "ccw"}, Bad{"colour=0=1", "colour"}, Bad{"radius=0=1 radius=2=3", "twice"}}) {
        SCOPED_TRACE(b.keys);
        const Messages bad = run("filesrc location=" + in + " ! y4mdec ! velkaro keys=\"" + b.keys + "\" ! fakesink");
        ASSERT_FALSE(bad.errors.empty());
        EXPECT_NE(bad.errors[0].find(b.named), std::string::npos) << bad.errors[0];
    }
}

// The Python example of docs/gstreamer.md, run as its readers run it: its
// frames are the command's with the same settings and keys.
TEST_F(ElementTest, ThePythonExampleOfTheGuideGivesTheCommandsKeyedFrames) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "Python cannot load an element built with the address sanitizer";
#endif
    const char *python = "/usr/bin/python3";
    const std::string probe = std::string(python) + " -c 'import gi; gi.require_version(\"GstController\", \"1.0\")' 2>/dev/null";
    if (std::system(probe.c_str()) != 0) GTEST_SKIP() << "no python3-gst-1.0";
    const std::string guide = slurp(VELKARO_GST_GUIDE);
    const size_t open = guide.find("```python\n");
    ASSERT_NE(open, std::string::npos) << "no Python example in the guide";
    const size_t begin = open + 10, end = guide.find("```", begin);
    ASSERT_NE(end, std::string::npos);
    const std::string script = dir.write("keyed.py", guide.substr(begin, end - begin));
    const auto frames = pattern_frames(k420, kKeyW, kKeyH, kKeyFrames);
    const std::string in = dir.write("py-in.y4m", y4m(k420, kKeyW, kKeyH, frames));
    const std::string out = dir.file("py-out.y4m"), log = dir.file("py.log");
    const std::string cmd = std::string("GST_PLUGIN_PATH=") + VELKARO_GST_PLUGIN_DIR + " GST_REGISTRY=" +
                            dir.file("py-registry.bin") + " " + python + " " + script + " " + in + " " + out + " >" +
                            log + " 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << slurp(log);
    const auto want = command(k420, frames, {"--speed", "300", "--start", "29", "--bg", "3", "--radius", "0=1549;2=1552"},
                              kKeyW, kKeyH);
    const auto got = y4m_frames(slurp(out));
    ASSERT_EQ(got.size(), static_cast<size_t>(kKeyFrames));
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == want[i]) << "frame " << i;
}

// --- frames in flight ---------------------------------------------------------------

// The element converts a frame in on the input's thread, passes it through
// the plug-in on a thread of its own and converts it out on another: frames
// pushed without waiting keep the settings, caps and numbers they came in
// with, and EOS lets none of them go missing.  Frames of 264 rows convert
// in bands.
TEST_F(ElementTest, FramesInFlightKeepTheirSettingsCapsAndNumbersUpToEos) {
    const int w = 160, h = 264;
    const auto first = pattern_frames(k420, w, h, 8);
    const auto second = pattern_frames(k422, w, h, 4, 1);
    const auto slow = command(k420, first, {}, w, h);
    const auto fast = command(k420, first, {"--speed", "300", "--circle"}, w, h);
    const auto fast_422 = command(k422, second, {"--speed", "300", "--circle", "--start", "8"}, w, h);
    Feed feed("");
    // The settings change as frame 4 comes in, on the streaming thread,
    // while the frames before it are still in flight.
    GstPad *sink = feed.element_sink();
    gst_pad_add_probe(
        sink, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad *pad, GstPadProbeInfo *info, gpointer) {
            if (GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info)) == at_frame(4))
                g_object_set(GST_PAD_PARENT(pad), "speed", 300, "circle", TRUE, nullptr);
            return GST_PAD_PROBE_OK;
        },
        nullptr, nullptr);
    gst_object_unref(sink);
    feed.set_caps(k420, w, h);
    for (int i = 0; i < 8; ++i) feed.push_only(first[static_cast<size_t>(i)], at_frame(i));
    // y4m's 4:2:2 is co-sited, as the command reads it.
    feed.set_caps(caps_of("Y42B", w, h, ",colorimetry=bt601,chroma-site=mpeg2"));
    for (int i = 0; i < 4; ++i) feed.push_only(second[static_cast<size_t>(i)], at_frame(8 + i));
    Messages m;
    const auto got = feed.end_and_pull(&m);
    ASSERT_TRUE(m.errors.empty()) << m.errors[0];
    EXPECT_TRUE(m.eos);
    ASSERT_EQ(got.size(), 12u);
    for (size_t i = 0; i < 12; ++i) {
        const std::string &want = i < 4 ? slow[i] : i < 8 ? fast[i] : fast_422[i - 8];
        EXPECT_TRUE(got[i] == want) << "frame " << i;
    }
}

TEST_F(ElementTest, ADrainQueryReturnsOnceEveryFrameIsOut) {
    // A decoder asks before it changes its pool; fakesink answers at once
    // (appsink would wait for its frames to be pulled).
    const auto frames = pattern_frames(k420, kW, kH, 6);
    Feed feed("", "", "fakesink");
    std::atomic<int> out{0};
    GstPad *src = gst_element_get_static_pad(feed.element, "src");
    gst_pad_add_probe(
        src, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad *, GstPadProbeInfo *, gpointer count) {
            ++*static_cast<std::atomic<int> *>(count);
            return GST_PAD_PROBE_OK;
        },
        &out, nullptr);
    gst_object_unref(src);
    feed.set_caps(k420, kW, kH);
    for (int i = 0; i < 6; ++i) feed.push_only(frames[static_cast<size_t>(i)], at_frame(i));
    feed.wait_until_sent();
    GstPad *sink = feed.element_sink();
    GstQuery *q = gst_query_new_drain();
    EXPECT_TRUE(gst_pad_query(sink, q));
    EXPECT_EQ(out.load(), 6);
    gst_query_unref(q);
    gst_object_unref(sink);
    EXPECT_TRUE(feed.end().errors.empty());
}

TEST_F(ElementTest, StoppingWhileDownstreamHoldsTheFramesEndsPromptly) {
    // The sink takes one frame and no more: the element's out thread waits
    // on it, the input waits for a free slot.  Stopping must end them.
    const auto frames = pattern_frames(k420, kW, kH, 12);
    auto feed = std::make_unique<Feed>("", "max-buffers=1 drop=false");
    feed->set_caps(k420, kW, kH);
    for (int i = 0; i < 12; ++i) feed->push_only(frames[static_cast<size_t>(i)], at_frame(i));
    g_usleep(200 * 1000);
    std::promise<GstStateChangeReturn> stopped;
    std::thread stopper([&] { stopped.set_value(gst_element_set_state(feed->pipeline(), GST_STATE_NULL)); });
    std::future<GstStateChangeReturn> result = stopped.get_future();
    if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the pipeline did not stop";
        std::_Exit(1);  // a hung streaming thread cannot be joined
    }
    stopper.join();
    EXPECT_EQ(result.get(), GST_STATE_CHANGE_SUCCESS);
    feed.reset();
}

TEST_F(ElementTest, APipelineStoppedAndPlayedAgainFiltersAsBefore) {
    // The element's thread stops with the pipeline and starts again with it.
    const auto frames = pattern_frames(k420, kW, kH, 3);
    const auto want = command(k420, frames, {"--ring"});
    Feed feed("ring=true");
    feed.set_caps(k420, kW, kH);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        if (round > 0) {
            ASSERT_EQ(gst_element_set_state(feed.pipeline(), GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
            ASSERT_NE(gst_element_set_state(feed.pipeline(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        }
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(feed.push(frames[static_cast<size_t>(i)], at_frame(i)) == want[static_cast<size_t>(i)]) << i;
    }
    EXPECT_TRUE(feed.end().errors.empty());
}

// --- the plug-in's refusals, caps, sizes ----------------------------------------------

// A mask whose name is flipped between a picture and a pipe while the
// element loads it: the element opens the name once, without waiting on a
// pipe, checks the file it opened and has the plug-in read that same file.
// So each run either filters every frame with the picture or stops with
// the refusal of a file that is not a regular one, and never hangs (before,
// the plug-in opened the name again, and waited on the pipe for a writer
// that never came, and so did the pipeline's set_state(NULL)).
TEST_F(ElementTest, AMaskSwappedForAPipeAfterItWasCheckedNeverHangs) {
    const auto frames = pattern_frames(k420, kW, kH, kFrames);
    const std::string in = dir.write("in.y4m", y4m(k420, kW, kH, frames));
    const std::string picture =
        dir.write("m.bmp", mask_bmp(kW, kH, [](int x, int y) { return (x + y) % 7 < 3 ? kLight : kDark; }).bytes());
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string name = dir.file("mask"), link_tmp = dir.file("mask.new");
    ASSERT_EQ(symlink(picture.c_str(), name.c_str()), 0);
    const auto want = command(k420, frames, {"--mask", picture});
    std::atomic<bool> stop{false};
    std::thread flip([&] {
        for (bool to_pipe = true; !stop; to_pipe = !to_pipe) {
            unlink(link_tmp.c_str());
            if (symlink((to_pipe ? fifo : picture).c_str(), link_tmp.c_str()) == 0) rename(link_tmp.c_str(), name.c_str());
        }
    });
    int filtered = 0, refused = 0;
    for (int round = 0; round < 6; ++round) {
        const std::string out = dir.file("out.y4m");
        std::remove(out.c_str());
        auto running = std::async(std::launch::async, [&] {
            return run("filesrc location=" + in + " ! y4mdec ! velkaro mask=" + name + " ! y4menc ! filesink location=" + out);
        });
        if (running.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            // Whatever waits on the pipe is let go, to report the hang.
            for (int i = 0; i < 1000 && running.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready; ++i) {
                const int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                if (w >= 0) close(w);
            }
            stop = true;
            flip.join();
            FAIL() << "the pipeline hung on the mask's pipe";
        }
        const Messages m = running.get();
        if (!m.errors.empty()) {
            EXPECT_TRUE(contains(m.errors, "not a regular file")) << m.errors[0];
            ++refused;
            continue;
        }
        ++filtered;
        EXPECT_TRUE(y4m_frames(slurp(out)) == want) << "frames filtered with another mask than the picture";
    }
    stop = true;
    flip.join();
    std::printf("runs that filtered %d, refused %d\n", filtered, refused);
}

// A radius sequence the filter can make nothing of (a picture, a large
// sparse file) is loaded, as the command loads it, with the command's
// warning on the bus, once.
TEST_F(ElementTest, ASequenceWithoutAUsableLinePostsTheCommandsWarning) {
    const std::string picture = dir.write("seq.bmp", mask_bmp(kW, kH, [](int, int) { return kDark; }).bytes());
    const std::string sparse = dir.file("sparse.csv");
    {
        std::FILE *f = std::fopen(sparse.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(ftruncate(fileno(f), 64 << 20), 0);
        std::fclose(f);
    }
    const auto frames = pattern_frames(k420, kW, kH, 2);
    for (const std::string &seq : {picture, sparse}) {
        SCOPED_TRACE(seq);
        Feed feed("seq=" + seq);
        feed.set_caps(k420, kW, kH);
        EXPECT_FALSE(feed.push(frames[0], at_frame(0)).empty());
        EXPECT_FALSE(feed.push(frames[1], at_frame(1)).empty());
        const Messages m = feed.end();
        EXPECT_TRUE(m.errors.empty()) << m.errors[0];
        ASSERT_EQ(m.warnings.size(), 1u);
        EXPECT_NE(m.warnings[0].find("has no line with a frame number and a radius"), std::string::npos)
            << m.warnings[0];
        EXPECT_NE(m.warnings[0].find(seq), std::string::npos) << m.warnings[0];
    }
}

TEST_F(ElementTest, ARefusedMaskStopsThePipelineWithThePluginsMessage) {
    const std::string bad = dir.write("bad.bmp", "not a picture at all");
    Feed feed("mask=" + bad);
    feed.set_caps(k420, kW, kH);
    feed.push_only(pattern_frames(k420, kW, kH, 1)[0], 0);
    const Messages m = feed.until_error();
    ASSERT_FALSE(m.errors.empty());
    // The plug-in's caption and text, with the path it was given, and the
    // command's own line.
    EXPECT_TRUE(contains(m.errors, "ベルカロフィルタ")) << m.errors[0];
    EXPECT_TRUE(contains(m.errors, bad)) << m.errors[0];
    const std::string text = "not a picture at all";
    const MaskVerdict v = judge_mask(reinterpret_cast<const unsigned char *>(text.data()), text.size(), text.size(), bad);
    ASSERT_TRUE(v.refused);
    EXPECT_TRUE(contains(m.errors, v.reason)) << m.errors[0];
}

// The element loads its plug-in as it starts, before any frame; one that
// cannot be loaded still stops the pipeline at the first frame, once, with
// the reason.
TEST_F(ElementTest, APluginThatCannotBeLoadedStopsThePipelineWithTheReason) {
    const std::string missing = dir.file("none.so");
    const std::string text = dir.write("text.so", "not a shared object");
    const struct {
        std::string plugin, reason;
    } cases[] = {
        {missing, "no plug-in file " + missing},
        {text, text},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.plugin);
        Feed feed("plugin=" + c.plugin);
        feed.set_caps(k420, kW, kH);
        feed.push_only(pattern_frames(k420, kW, kH, 1)[0], 0);
        const Messages m = feed.until_error();
        ASSERT_EQ(m.errors.size(), 1u);
        EXPECT_TRUE(contains(m.errors, c.reason)) << m.errors[0];
    }
}

TEST_F(ElementTest, CapsChangingMidStreamAreFilteredInTheirNewForm) {
    const auto first = pattern_frames(k420, kW, kH, 4);
    const auto second = pattern_frames(k444, 96, 48, 4, 1);
    const auto want_first = command(k420, first, {"--ring"});
    const auto want_second = command(k444, second, {"--ring", "--start", "4"}, 96, 48);
    Feed feed("ring=true");
    feed.set_caps(k420, kW, kH);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(feed.push(first[static_cast<size_t>(i)], at_frame(i)) == want_first[static_cast<size_t>(i)]) << i;
    feed.set_caps(k444, 96, 48);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(feed.push(second[static_cast<size_t>(i)], at_frame(4 + i)) == want_second[static_cast<size_t>(i)]) << i;
    EXPECT_TRUE(feed.end().errors.empty());
}

// --- QoS ---------------------------------------------------------------------------

struct QosRun {
    guint64 rendered = 0, late = 0;           // at the sink
    guint64 processed = 0, dropped = 0;       // the filter's last QoS message
    int messages = 0;
};

// A pipeline run to its end, with the sink's counts and the QoS messages
// of the element named `filter`.
QosRun run_qos(const std::string &description) {
    QosRun got;
    GError *error = nullptr;
    GstElement *p = gst_parse_launch(description.c_str(), &error);
    g_clear_error(&error);
    if (p == nullptr) {
        ADD_FAILURE() << description;
        return got;
    }
    gst_element_set_state(p, GST_STATE_PLAYING);
    GstBus *bus = gst_element_get_bus(p);
    for (;;) {
        GstMessage *m = gst_bus_timed_pop_filtered(
            bus, 60 * GST_SECOND,
            static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS | GST_MESSAGE_QOS));
        if (m == nullptr) break;
        const GstMessageType t = GST_MESSAGE_TYPE(m);
        if (t == GST_MESSAGE_QOS && std::string(GST_OBJECT_NAME(GST_MESSAGE_SRC(m))) == "filter") {
            GstFormat format;
            guint64 processed = 0, dropped = 0;
            gst_message_parse_qos_stats(m, &format, &processed, &dropped);
            got.processed = processed;
            got.dropped = dropped;
            ++got.messages;
        }
        if (t == GST_MESSAGE_ERROR) ADD_FAILURE() << text_of(m);
        gst_message_unref(m);
        if (t != GST_MESSAGE_QOS) break;
    }
    gst_object_unref(bus);
    GstElement *sink = gst_bin_get_by_name(GST_BIN(p), "sink");
    GstStructure *stats = nullptr;
    g_object_get(sink, "stats", &stats, nullptr);
    if (stats != nullptr) {
        gst_structure_get_uint64(stats, "rendered", &got.rendered);
        gst_structure_get_uint64(stats, "dropped", &got.late);
        gst_structure_free(stats);
    }
    gst_object_unref(sink);
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(p);
    return got;
}

// Behind a downstream a little too slow for the frame rate, and from a
// live source, the element drops late frames where they enter, before any
// work on them, as GStreamer's own filters do: at least as many frames
// reach the screen as through videoflip in its place, and its QoS messages
// count the frames it processed and dropped.
TEST_F(ElementTest, QosDropsLateFramesWhereTheyEnterAsVideoflipDoes) {
    struct Case {
        const char *what;
        const char *source;
        const char *downstream;
    };
    const Case cases[] = {
        {"a slow downstream", "videotestsrc num-buffers=90", "identity sleep-time=36000 ! "},
        {"a live source", "videotestsrc num-buffers=90 is-live=true", "identity sleep-time=36000 ! "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto pipeline = [&](const std::string &filter) {
            return std::string(c.source) + " ! video/x-raw,format=I420,width=320,height=180,framerate=30/1 ! " +
                   filter + " name=filter ! " + c.downstream + "fakesink name=sink sync=true qos=true";
        };
        const QosRun flip = run_qos(pipeline("videoflip method=horizontal-flip"));
        const QosRun ours = run_qos(pipeline("velkaro speed=150"));
        std::printf("%s: videoflip rendered %llu, late %llu; velkaro rendered %llu, late %llu, processed %llu, "
                    "dropped %llu in %d messages\n",
                    c.what, static_cast<unsigned long long>(flip.rendered), static_cast<unsigned long long>(flip.late),
                    static_cast<unsigned long long>(ours.rendered), static_cast<unsigned long long>(ours.late),
                    static_cast<unsigned long long>(ours.processed), static_cast<unsigned long long>(ours.dropped),
                    ours.messages);
        // Both reach about what the downstream can take (30 x 33.3 / 36 ms
        // of the frames); the timing of one run against another's varies by
        // a frame or two in either's favour.
        // (A sanitizer's debug build is slower than the frames' rate.)
#ifndef __SANITIZE_ADDRESS__
        EXPECT_GE(ours.rendered + 3, flip.rendered);
        EXPECT_LE(ours.late, flip.late + 3) << "frames filtered to be thrown away late at the sink";
#endif
        // The QoS messages, one for each frame dropped, count what the
        // element did up to then.
        ASSERT_GT(ours.messages, 0) << "no frame dropped";
        EXPECT_EQ(ours.dropped, static_cast<guint64>(ours.messages));
        EXPECT_GT(ours.processed, ours.dropped);
        EXPECT_LE(ours.processed + ours.dropped, 90u);
    }
}

TEST_F(ElementTest, FramesPastTheLimitPassThroughWithOneWarning) {
    const int w = 4100, h = 16;
    const auto big = pattern_frames(k420, w, h, 3);
    Feed feed("");
    feed.set_caps(k420, w, h);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(feed.push(big[static_cast<size_t>(i)], at_frame(i)) == big[static_cast<size_t>(i)]) << i;
    // Back within the limit, the filter works again.
    const auto small = pattern_frames(k420, kW, kH, 1);
    feed.set_caps(k420, kW, kH);
    EXPECT_FALSE(feed.push(small[0], at_frame(3)) == small[0]);
    const Messages m = feed.end();
    EXPECT_TRUE(m.errors.empty()) << m.errors[0];
    ASSERT_EQ(m.warnings.size(), 1u);
    EXPECT_NE(m.warnings[0].find("4096x2048"), std::string::npos) << m.warnings[0];
}

TEST_F(ElementTest, InterlacedFramesAreFilteredWholeWithOneWarning) {
    const auto frames = pattern_frames(k420, kW, kH, 4);
    const auto want = command(k420, frames, {});
    Feed feed("");
    const std::string caps = caps_of(k420, kW, kH);
    feed.set_caps(std::string(caps).replace(caps.find("progressive"), 11, "interleaved"));
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(feed.push(frames[static_cast<size_t>(i)], at_frame(i)) == want[static_cast<size_t>(i)]) << i;
    const Messages m = feed.end();
    ASSERT_EQ(m.warnings.size(), 1u);
    EXPECT_NE(m.warnings[0].find("interlaced"), std::string::npos) << m.warnings[0];
}

TEST_F(ElementTest, AVariableRateCountsTheFramesFromTheStreamsStart) {
    const auto frames = pattern_frames(k420, kW, kH, 5);
    const auto want = command(k420, frames, {"--start", "20"});
    Feed feed("start=20");
    std::string caps = caps_of(k420, kW, kH);
    caps.replace(caps.find("framerate=25/1"), 14, "framerate=0/1");
    feed.set_caps(caps);
    // Time stamps far apart and uneven: the frames are numbered in turn.
    const GstClockTime times[] = {0, GST_SECOND / 3, 2 * GST_SECOND, 2 * GST_SECOND + 1, 7 * GST_SECOND};
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(feed.push(frames[static_cast<size_t>(i)], times[i]) == want[static_cast<size_t>(i)]) << i;
    EXPECT_TRUE(feed.end().errors.empty());
}

TEST_F(ElementTest, TheMatrixComesFromTheCapsColorimetry) {
    // The background is the editor's blue through the frames' matrix; caps
    // that name none are the editor's own, as the command takes an
    // untagged file.
    const auto frames = pattern_frames(k420, kW, kH, 1);
    auto through = [&](const std::string &colorimetry) {
        Feed feed("");
        feed.set_caps(caps_of("I420", kW, kH, colorimetry + ",chroma-site=jpeg"));
        const std::string out = feed.push(frames[0], at_frame(40));
        feed.end();
        return out;
    };
    const std::string bt601 = through(",colorimetry=bt601"), untagged = through(""), bt709 = through(",colorimetry=bt709");
    ASSERT_FALSE(bt601.empty());
    EXPECT_TRUE(untagged == bt601);
    EXPECT_FALSE(bt709 == bt601);
    EXPECT_TRUE(bt601 == command(k420, {frames[0]}, {"--start", "40"})[0]);
}

// The background by its colour's name or by the plug-in's number, in a
// pipeline's description and through g_object_set.
TEST_F(ElementTest, TheBackgroundIsSetByItsColourOrItsNumber) {
    const auto frames = pattern_frames(k420, kW, kH, 1);
    const std::string want = command(k420, {frames[0]}, {"--start", "40", "--bg", "3"})[0];
    for (const char *setting : {"bg=magenta", "bg=3", ""}) {
        SCOPED_TRACE(setting);
        Feed feed(setting);
        if (*setting == '\0') g_object_set(feed.element, "bg", 3, nullptr);
        feed.set_caps(k420, kW, kH);
        EXPECT_TRUE(feed.push(frames[0], at_frame(40)) == want);
        int bg = -1;
        g_object_get(feed.element, "bg", &bg, nullptr);
        EXPECT_EQ(bg, 3);
        EXPECT_TRUE(feed.end().errors.empty());
    }
}

// Grey frames whose caps say nothing of their range are limited range, as
// the command takes an untagged grey file (GStreamer would call them full
// range, and the background's grey came out other than the command's).
TEST_F(ElementTest, UntaggedGreyIsLimitedRangeAsInTheCommand) {
    const int count = 3;
    std::string file = "YUV4MPEG2 W" + std::to_string(kW) + " H" + std::to_string(kH) + " F25:1 Ip A1:1 Cmono\n";
    std::vector<std::string> frames;
    for (int f = 0; f < count; ++f) {
        std::string y(static_cast<size_t>(kW) * kH, '\0');
        for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<char>(16 + (i * 7 + static_cast<size_t>(f) * 13) % 220);
        frames.push_back(y);
        file += "FRAME\n" + y;
    }
    const std::string in = dir.write("grey.y4m", file), out = dir.file("grey-out.y4m");
    const CliRun r = run_cli({"render", in, "-o", out, "--quiet", "--overwrite", "--bg", "3", "--start", "40"}, dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto want = y4m_frames(slurp(out));  // 4:2:0, the luma the grey
    ASSERT_EQ(want.size(), static_cast<size_t>(count));
    Feed feed("bg=3 start=40");
    feed.set_caps(caps_of("GRAY8", kW, kH, ""));
    for (int f = 0; f < count; ++f)
        EXPECT_TRUE(feed.push(frames[static_cast<size_t>(f)], at_frame(f)) ==
                    want[static_cast<size_t>(f)].substr(0, static_cast<size_t>(kW) * kH))
            << "frame " << f;
    EXPECT_TRUE(feed.end().errors.empty());
}

TEST_F(ElementTest, PackedRgbLayoutsGiveTheSameColoursAndCarryAlpha) {
    // One picture in each packed layout: the colours come out the same in
    // every one; alpha goes where the quadrants take their pixels, the
    // background opaque, and a padding byte is opaque.
    struct Layout {
        const char *format;
        int r, g, b, a;  // byte offsets; a: alpha or padding, -1 none
        int size;
        bool alpha;      // a is alpha, not padding
    };
    const Layout layouts[] = {{"RGB", 0, 1, 2, -1, 3, false},  {"BGR", 2, 1, 0, -1, 3, false},
                              {"RGBA", 0, 1, 2, 3, 4, true},   {"BGRA", 2, 1, 0, 3, 4, true},
                              {"ARGB", 1, 2, 3, 0, 4, true},   {"ABGR", 3, 2, 1, 0, 4, true},
                              {"RGBx", 0, 1, 2, 3, 4, false},  {"xBGR", 3, 2, 1, 0, 4, false}};
    const int w = 64, h = 32;
    std::string rgb;
    for (int i = 0; i < w * h * 3; ++i) rgb.push_back(static_cast<char>((i * 37 + i / 190) & 0xff));
    std::string reference;
    for (const Layout &l : layouts) {
        SCOPED_TRACE(l.format);
        std::string in(static_cast<size_t>(w * h * l.size), '\x07');
        for (int p = 0; p < w * h; ++p) {
            in[static_cast<size_t>(p * l.size + l.r)] = rgb[static_cast<size_t>(p * 3)];
            in[static_cast<size_t>(p * l.size + l.g)] = rgb[static_cast<size_t>(p * 3 + 1)];
            in[static_cast<size_t>(p * l.size + l.b)] = rgb[static_cast<size_t>(p * 3 + 2)];
        }
        Feed feed("");
        feed.set_caps(caps_of(l.format, w, h, ""));
        const std::string out = feed.push(in, at_frame(30));
        ASSERT_EQ(out.size(), in.size());
        std::string colours;
        int carried = 0, background = 0;
        for (int p = 0; p < w * h; ++p) {
            colours += out.substr(static_cast<size_t>(p * l.size + l.r), 1) + out.substr(static_cast<size_t>(p * l.size + l.g), 1) +
                       out.substr(static_cast<size_t>(p * l.size + l.b), 1);
            if (l.a < 0) continue;
            // The input's alpha is 7 everywhere.
            const unsigned a = static_cast<unsigned char>(out[static_cast<size_t>(p * l.size + l.a)]);
            if (!l.alpha) {
                EXPECT_EQ(a, 255u) << p;
                continue;
            }
            EXPECT_TRUE(a == 7u || a == 255u) << p << ": " << a;
            (a == 7u ? carried : background)++;
        }
        if (l.alpha) {
            EXPECT_GT(carried, 0) << "the quadrants' alpha goes with them";
            EXPECT_GT(background, 0) << "what no quadrant covers is opaque";
        }
        if (reference.empty()) {
            reference = colours;
            EXPECT_FALSE(reference == rgb);
        }
        EXPECT_TRUE(colours == reference);
        EXPECT_TRUE(feed.end().errors.empty());
    }
}

// --- every YUV format in and out ----------------------------------------------------

// The samples of a YUV frame, plane by plane, each row by row.
struct Yuv {
    int w = 0, h = 0, cw = 0, ch = 0;
    std::vector<unsigned> y, u, v;
    bool operator==(const Yuv &o) const { return w == o.w && h == o.h && y == o.y && u == o.u && v == o.v; }
};

// A YUV format as its samples lie: planar (the chroma planes v before u:
// YV12), semi-planar (v first: NV21, NV61), packed 4:2:2 in the order of
// `order`, AYUV, v210; samples of `bytes`, over `shift` low bits.
struct YuvFormat {
    const char *gst;
    const char *planar;  // the planar format of the same samples; null: none in GStreamer
    char kind;           // 'P' planar, 'S' semi-planar, 'K' packed 4:2:2, 'A' AYUV, 'V' v210
    bool swap;
    const char *order;   // 'K': the four samples of a pair, "yuyv"
    int sub_w, sub_h, depth, shift;
};

const YuvFormat kYuvFormats[] = {
    {"YV12", "I420", 'P', true, "", 1, 1, 8, 0},
    {"NV12", "I420", 'S', false, "", 1, 1, 8, 0},
    {"NV21", "I420", 'S', true, "", 1, 1, 8, 0},
    {"NV16", "Y42B", 'S', false, "", 1, 0, 8, 0},
    {"NV61", "Y42B", 'S', true, "", 1, 0, 8, 0},
    {"NV24", "Y444", 'S', false, "", 0, 0, 8, 0},
    {"YUY2", "Y42B", 'K', false, "yuyv", 1, 0, 8, 0},
    {"UYVY", "Y42B", 'K', false, "uyvy", 1, 0, 8, 0},
    {"YVYU", "Y42B", 'K', false, "yvyu", 1, 0, 8, 0},
    {"AYUV", "Y444", 'A', false, "", 0, 0, 8, 0},
    {"AYUV64", "Y444_16LE", 'A', false, "", 0, 0, 16, 0},
    {"Y210", "I422_10LE", 'K', false, "yuyv", 1, 0, 10, 6},
    {"v210", "I422_10LE", 'V', false, "", 1, 0, 10, 0},
    {"P010_10LE", "I420_10LE", 'S', false, "", 1, 1, 10, 6},
    {"P012_LE", "I420_12LE", 'S', false, "", 1, 1, 12, 4},
    {"P016_LE", nullptr, 'S', false, "", 1, 1, 16, 0},
};

YuvFormat planar_of(const YuvFormat &f) {
    return {f.planar, f.planar, 'P', false, "", f.sub_w, f.sub_h, f.depth, 0};
}

// Samples that differ from their neighbours, within the legal range, and
// another on each frame; below 8 bits' worth the low bits vary too.
Yuv pattern_yuv(const YuvFormat &f, int w, int h, int frame) {
    Yuv s;
    s.w = w;
    s.h = h;
    s.cw = (w + f.sub_w) >> f.sub_w;
    s.ch = (h + f.sub_h) >> f.sub_h;
    const int low = f.depth - 8;
    auto fill = [&](std::vector<unsigned> &p, size_t n, int plane) {
        p.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const unsigned v8 = 16 + static_cast<unsigned>(i * 7 + (i / 97) * 3 + frame * 13 + plane * 5) % 220;
            p[i] = (v8 << low) | (static_cast<unsigned>(i * 5 + plane) & ((1u << low) - 1));
        }
    };
    fill(s.y, static_cast<size_t>(w) * h, 0);
    fill(s.u, static_cast<size_t>(s.cw) * s.ch, 1);
    fill(s.v, static_cast<size_t>(s.cw) * s.ch, 2);
    return s;
}

int bytes_of(const YuvFormat &f) {
    return f.depth > 8 ? 2 : 1;
}

void put_sample(uint8_t *row, int at, int bytes, unsigned v) {
    if (bytes == 1) {
        row[at] = static_cast<uint8_t>(v);
        return;
    }
    row[2 * at] = static_cast<uint8_t>(v & 0xff);
    row[2 * at + 1] = static_cast<uint8_t>(v >> 8);
}

unsigned get_sample(const uint8_t *row, int at, int bytes) {
    return bytes == 1 ? row[at] : static_cast<unsigned>(row[2 * at] | (row[2 * at + 1] << 8));
}

uint32_t get_word(const uint8_t *p) {
    return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) | (static_cast<uint32_t>(p[3]) << 24);
}

// Writes (in) or reads (out) the samples of a mapped frame of `f`; reading,
// the slots past the picture are skipped and AYUV's alpha checked to be
// `alpha` (the depth's top when read out of the element).
void move_samples(const YuvFormat &f, GstVideoFrame *vf, Yuv &s, bool write, unsigned alpha, int *alpha_faults) {
    const int bytes = bytes_of(f);
    auto plane = [&](int p, int row) {
        return static_cast<uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(vf, p)) +
               static_cast<ptrdiff_t>(row) * GST_VIDEO_FRAME_PLANE_STRIDE(vf, p);
    };
    auto io = [&](uint8_t *row, int at, unsigned &v) {
        if (write)
            put_sample(row, at, bytes, v << f.shift);
        else
            v = get_sample(row, at, bytes) >> f.shift;
    };
    auto ci = [&](int x, int y) { return static_cast<size_t>(std::min(y, s.ch - 1)) * s.cw + std::min(x, s.cw - 1); };
    auto yi = [&](int x, int y) { return static_cast<size_t>(y) * s.w + std::min(x, s.w - 1); };
    unsigned scratch = 0;
    for (int y = 0; y < s.h; ++y) {
        const int cy = y >> f.sub_h;
        const bool chroma_row = (y & ((1 << f.sub_h) - 1)) == 0;
        switch (f.kind) {
        case 'P':
            for (int x = 0; x < s.w; ++x) io(plane(0, y), x, s.y[yi(x, y)]);
            if (chroma_row)
                for (int x = 0; x < s.cw; ++x) {
                    io(plane(f.swap ? 2 : 1, cy), x, s.u[ci(x, cy)]);
                    io(plane(f.swap ? 1 : 2, cy), x, s.v[ci(x, cy)]);
                }
            break;
        case 'S':
            for (int x = 0; x < s.w; ++x) io(plane(0, y), x, s.y[yi(x, y)]);
            if (chroma_row)
                for (int x = 0; x < s.cw; ++x) {
                    io(plane(1, cy), 2 * x + (f.swap ? 1 : 0), s.u[ci(x, cy)]);
                    io(plane(1, cy), 2 * x + (f.swap ? 0 : 1), s.v[ci(x, cy)]);
                }
            break;
        case 'K':
            for (int x = 0; x < s.cw; ++x)
                for (int k = 0, ys = 0; k < 4; ++k) {
                    const char c = f.order[k];
                    const int px = 2 * x + ys;
                    unsigned &v = c == 'u' ? s.u[ci(x, y)] : c == 'v' ? s.v[ci(x, y)]
                                : (!write && px >= s.w) ? scratch : s.y[yi(px, y)];
                    if (c == 'y') ++ys;
                    io(plane(0, y), 4 * x + k, v);
                }
            break;
        case 'A':
            for (int x = 0; x < s.w; ++x) {
                unsigned a = write ? alpha : 0;
                io(plane(0, y), 4 * x, a);
                if (!write && a != alpha) ++*alpha_faults;
                io(plane(0, y), 4 * x + 1, s.y[yi(x, y)]);
                io(plane(0, y), 4 * x + 2, s.u[ci(x, y)]);
                io(plane(0, y), 4 * x + 3, s.v[ci(x, y)]);
            }
            break;
        case 'V': {
            uint8_t *row = plane(0, y);
            for (int g = 0; g * 6 < s.w; ++g) {
                // u0 y0 v0, y1 u1 y2, v1 y3 u2, y4 v2 y5
                const char *slots = "uyvyuyvyuyvy";
                const int ys[12] = {-1, 0, -1, 1, -1, 2, -1, 3, -1, 4, -1, 5};
                const int cs[12] = {0, -1, 0, -1, 1, -1, 1, -1, 2, -1, 2, -1};
                for (int word = 0; word < 4; ++word) {
                    uint32_t bits = write ? 0 : get_word(row + 16 * g + 4 * word);
                    for (int k = 0; k < 3; ++k) {
                        const int slot = word * 3 + k;
                        const char c = slots[slot];
                        const int px = 6 * g + (c == 'y' ? ys[slot] : 2 * cs[slot]);
                        unsigned *v = c == 'y' ? &s.y[yi(px, y)] : c == 'u' ? &s.u[ci(px / 2, y)] : &s.v[ci(px / 2, y)];
                        if (!write && px >= s.w) v = &scratch;
                        if (write)
                            bits |= static_cast<uint32_t>(*v & 0x3ff) << (10 * k);
                        else
                            *v = (bits >> (10 * k)) & 0x3ff;
                    }
                    if (write)
                        for (int b = 0; b < 4; ++b) row[16 * g + 4 * word + b] = static_cast<uint8_t>(bits >> (8 * b));
                }
            }
            break;
        }
        default: ADD_FAILURE() << f.kind;
        }
    }
}

GstBuffer *yuv_buffer(const YuvFormat &f, const GstVideoInfo &info, Yuv s, GstClockTime pts) {
    GstBuffer *buf = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
    gst_buffer_memset(buf, 0, 0, GST_VIDEO_INFO_SIZE(&info));
    GstVideoFrame vf;
    GstVideoInfo in = info;
    gst_video_frame_map(&vf, &in, buf, GST_MAP_WRITE);
    // A translucent alpha in: the filter's frames go out opaque.
    move_samples(f, &vf, s, true, 0x40u << (f.depth - 8), nullptr);
    gst_video_frame_unmap(&vf);
    GST_BUFFER_PTS(buf) = pts;
    GST_BUFFER_DURATION(buf) = GST_SECOND / 25;
    return buf;
}

Yuv yuv_of(const YuvFormat &f, GstSample *sample, int w, int h, int *alpha_faults) {
    Yuv s = pattern_yuv(f, w, h, 0);
    GstVideoInfo info;
    EXPECT_TRUE(gst_video_info_from_caps(&info, gst_sample_get_caps(sample)));
    EXPECT_STREQ(GST_VIDEO_INFO_NAME(&info), f.gst);
    GstVideoFrame vf;
    if (!gst_video_frame_map(&vf, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
        ADD_FAILURE() << "cannot map";
        return s;
    }
    move_samples(f, &vf, s, false, (1u << f.depth) - 1, alpha_faults);
    gst_video_frame_unmap(&vf);
    return s;
}

// Frames 1, 2 and 5 of `f` through the element, as samples.
std::vector<Yuv> through_element(const YuvFormat &f, int w, int h, const std::vector<Yuv> &in, int *alpha_faults) {
    Feed feed("speed=150 ring=true");
    feed.set_caps(caps_of(f.gst, w, h, ",colorimetry=bt601,chroma-site=mpeg2"));
    std::vector<Yuv> out;
    for (size_t i = 0; i < in.size(); ++i) {
        GstSample *got = feed.push_buffer(yuv_buffer(f, feed.info(), in[i], at_frame(static_cast<int>(i))));
        if (got == nullptr) {
            ADD_FAILURE() << "no frame out";
            break;
        }
        out.push_back(yuv_of(f, got, w, h, alpha_faults));
        gst_sample_unref(got);
    }
    EXPECT_TRUE(feed.end().errors.empty());
    return out;
}

// Every YUV format goes in and comes out in its own form, unconverted by
// GStreamer, with the pixels of the planar form of the same samples (which
// are the command's, tested above), at an even and an odd size; AYUV's
// alpha opaque.  P016, which has no planar form in GStreamer, against the
// command's 16-bit render itself.
TEST_F(ElementTest, EveryYuvFormatGivesThePixelsOfItsPlanarForm) {
    for (const auto &[w, h] : {std::pair<int, int>{128, 72}, std::pair<int, int>{37, 21}}) {
        for (const YuvFormat &f : kYuvFormats) {
            SCOPED_TRACE(std::string(f.gst) + " " + std::to_string(w) + "x" + std::to_string(h));
            std::vector<Yuv> in;
            for (int i = 0; i < 4; ++i) in.push_back(pattern_yuv(f, w, h, i));
            int alpha_faults = 0;
            const std::vector<Yuv> got = through_element(f, w, h, in, &alpha_faults);
            ASSERT_EQ(got.size(), in.size());
            EXPECT_EQ(alpha_faults, 0) << "alpha not opaque";
            EXPECT_FALSE(got[2] == in[2]) << "went through unchanged";
            std::vector<Yuv> want;
            if (f.planar != nullptr) {
                want = through_element(planar_of(f), w, h, in, &alpha_faults);
            } else {
                if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) continue;
                // The command's render of the same 16-bit samples, in ffv1.
                std::string y4m_text = "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) +
                                       " F25:1 Ip A1:1 C420p16 XYSCSS=420P16\n";
                for (const Yuv &s : in) {
                    y4m_text += "FRAME\n";
                    for (const auto *p : {&s.y, &s.u, &s.v})
                        for (unsigned v : *p) y4m_text += std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
                }
                const std::string src = dir.write("p16.y4m", y4m_text), mkv = dir.file("p16.mkv"),
                                  raw = dir.file("p16.raw");
                const CliRun r = run_cli({"render", src, "-o", mkv, "--quiet", "--overwrite", "--speed", "150", "--ring",
                                          "--vcodec", "ffv1", "--pix-fmt", "yuv420p16le"},
                                         dir);
                ASSERT_EQ(r.exit_code, 0) << r.err;
                ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -i " + mkv + " -f rawvideo -pix_fmt yuv420p16le " + raw).c_str()), 0);
                const std::string bytes = slurp(raw);
                const size_t frame = (static_cast<size_t>(w) * h + 2 * static_cast<size_t>(in[0].cw) * in[0].ch) * 2;
                ASSERT_EQ(bytes.size(), frame * in.size());
                for (size_t i = 0; i < in.size(); ++i) {
                    Yuv s = in[i];
                    size_t at = i * frame;
                    for (auto *p : {&s.y, &s.u, &s.v})
                        for (unsigned &v : *p) {
                            v = static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8);
                            at += 2;
                        }
                    want.push_back(s);
                }
            }
            ASSERT_EQ(want.size(), got.size());
            for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == want[i]) << "frame " << i;
        }
    }
}

// fit=true filters frames past the limit scaled down for the filter and
// back, as the command's --fit: a 3840 x 2160 clip gives the command's
// frames.  (y4mdec's caps call a clip of that size BT.709 with its chroma
// on the left pixel; the caps are put right, as the command reads the file.)
// Frames within the limit are not scaled; a format FFmpeg cannot scale
// (v210) passes through with a warning that says so.
TEST_F(ElementTest, FitFiltersFramesPastTheLimitAsTheCommandsFit) {
    const int w = 3840, h = 2160, count = 3;
    const auto frames = pattern_frames(k420, w, h, count);
    const std::string in = dir.write("big.y4m", y4m(k420, w, h, frames));
    const std::string out = dir.file("big-out.y4m");
    const Messages m = run("filesrc location=" + in + " ! y4mdec ! capssetter caps=\"video/x-raw,chroma-site=jpeg,"
                           "colorimetry=bt601\" ! velkaro fit=true speed=300 start=29 ! y4menc ! filesink location=" + out);
    ASSERT_TRUE(m.errors.empty()) << m.errors[0];
    EXPECT_TRUE(m.warnings.empty()) << m.warnings[0];
    const auto got = y4m_frames(slurp(out));
    const auto want = command(k420, frames, {"--fit", "--speed", "300", "--start", "29"}, w, h);
    ASSERT_EQ(got.size(), static_cast<size_t>(count));
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_TRUE(got[i] == want[i]) << "frame " << i;
        EXPECT_FALSE(got[i] == frames[i]) << "frame " << i << " went through unchanged";
    }

    // Within the limit, fit changes nothing.
    const auto small = pattern_frames(k420, kW, kH, 2);
    const auto small_want = command(k420, small, {"--speed", "300", "--start", "29"});
    Feed within("fit=true speed=300 start=29");
    within.set_caps(k420, kW, kH);
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(within.push(small[static_cast<size_t>(i)], at_frame(i)) == small_want[static_cast<size_t>(i)]) << i;
    EXPECT_TRUE(within.end().errors.empty());

    Feed v210("fit=true");
    v210.set_caps(caps_of("v210", 4104, 16));
    const YuvFormat &f = kYuvFormats[12];
    ASSERT_STREQ(f.gst, "v210");
    const Yuv samples = pattern_yuv(f, 4104, 16, 0);
    GstSample *passed = v210.push_buffer(yuv_buffer(f, v210.info(), samples, at_frame(0)));
    ASSERT_NE(passed, nullptr);
    EXPECT_TRUE(yuv_of(f, passed, 4104, 16, nullptr) == samples);
    gst_sample_unref(passed);
    const Messages vm = v210.end();
    ASSERT_EQ(vm.warnings.size(), 1u);
    EXPECT_NE(vm.warnings[0].find("cannot be scaled"), std::string::npos) << vm.warnings[0];
}

// --- found by GStreamer's own tools -------------------------------------------------

TEST_F(ElementTest, GstInspectDescribesTheElementFromTheBuildTree) {
    const std::string out = dir.file("inspect.txt");
    const std::string cmd = std::string("GST_PLUGIN_PATH=") + VELKARO_GST_PLUGIN_DIR +
                            " GST_REGISTRY=" + dir.file("registry.bin") + " gst-inspect-1.0 velkaro >" + out + " 2>&1";
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "gst-inspect-1.0 cannot load an element built with the address sanitizer";
#endif
    if (std::system("command -v gst-inspect-1.0 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no gst-inspect-1.0";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << slurp(out);
    const std::string text = slurp(out);
    EXPECT_NE(text.find("Filter/Effect/Video"), std::string::npos);
    // The plug-in's own ranges and defaults.
    EXPECT_NE(text.find("Range: 1 - 500 Default: 100"), std::string::npos) << text;
    // The background as an enum of its colours, the plug-in's default
    // blue; titles beside the names; the guide.
    EXPECT_NE(text.find("Enum \"GstVelkaroBackground\" Default: 1, \"blue\""), std::string::npos) << text;
    EXPECT_NE(text.find("(7): white"), std::string::npos) << text;
    EXPECT_NE(text.find("Rotation speed, per cent of a degree a frame"), std::string::npos) << text;
    EXPECT_NE(text.find("Doc-uri"), std::string::npos) << text;
    EXPECT_NE(text.find("gstreamer.md"), std::string::npos) << text;
    // Every track bar and check box but the background under the
    // controller; the keys and fit.
    auto flags_of = [&](const std::string &name) {
        const size_t at = text.find("\n  " + name + " ");
        if (at == std::string::npos) return std::string();
        const size_t flags = text.find("flags:", at);
        return text.substr(flags, text.find('\n', flags) - flags);
    };
    for (const char *name : {"speed", "radius", "cut", "ccw", "circle", "strong"})
        EXPECT_NE(flags_of(name).find("controllable"), std::string::npos) << name << ": " << flags_of(name);
    EXPECT_EQ(flags_of("bg").find("controllable"), std::string::npos) << flags_of("bg");
    EXPECT_FALSE(flags_of("keys").empty());
    EXPECT_FALSE(flags_of("fit").empty());
}

}  // namespace
}  // namespace velkaro::testing
