// The element as an effect in a GES timeline, keyed through GES's own
// keyframes (a control source on the effect's property): its frames against
// the velkaro command's render with the same keys.
#include <gtest/gtest.h>

#include <ges/ges.h>
#include <gst/app/gstappsink.h>
#include <gst/controller/gstinterpolationcontrolsource.h>
#include <gst/video/video.h>

#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/side_files.h"

#ifdef __SANITIZE_ADDRESS__
// GLib's start-up keeps a block it never frees (see element_test.cpp); GES
// starts an embedded Python for its formatters, which keeps its own.
extern "C" const char *__asan_default_options() {
    return "fast_unwind_on_malloc=0";
}
extern "C" const char *__lsan_default_suppressions() {
    return "leak:_dl_init\nleak:libpython3\n";
}
#endif

namespace velkaro::testing {
namespace {

constexpr int kW = 320, kH = 180, kFrames = 5;
constexpr size_t kFrameBytes = static_cast<size_t>(kW) * kH * 3 / 2;

// 4:2:0 frames whose samples differ from their neighbours and from frame to
// frame, within the legal range; one more than the clip takes.
std::vector<std::string> pattern_frames() {
    std::vector<std::string> out;
    for (int f = 0; f < kFrames + 1; ++f) {
        std::string bytes(kFrameBytes, '\0');
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(16 + (i * 7 + (i / 97) * 3 + static_cast<size_t>(f) * 13) % 220);
        out.push_back(std::move(bytes));
    }
    return out;
}

std::string y4m(const std::vector<std::string> &frames) {
    std::string s = "YUV4MPEG2 W" + std::to_string(kW) + " H" + std::to_string(kH) + " F25:1 Ip A1:1 C420jpeg\n";
    for (const std::string &f : frames) s += "FRAME\n" + f;
    return s;
}

std::vector<std::string> y4m_frames(const std::string &bytes) {
    std::vector<std::string> out;
    size_t p = bytes.find('\n');
    while (p != std::string::npos && p + 1 < bytes.size()) {
        const size_t fe = bytes.find('\n', p + 1);
        if (fe == std::string::npos || fe + 1 + kFrameBytes > bytes.size()) break;
        out.push_back(bytes.substr(fe + 1, kFrameBytes));
        p = fe + kFrameBytes;
    }
    return out;
}

// A frame of a sample as tightly packed planes.
std::string packed(GstSample *sample) {
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample))) return "";
    GstVideoFrame vf;
    if (!gst_video_frame_map(&vf, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) return "";
    std::string out;
    for (guint p = 0; p < GST_VIDEO_FRAME_N_PLANES(&vf); ++p) {
        const auto *data = static_cast<const char *>(GST_VIDEO_FRAME_PLANE_DATA(&vf, p));
        const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&vf, p);
        const int comp = static_cast<int>(p);
        for (int y = 0; y < GST_VIDEO_FRAME_COMP_HEIGHT(&vf, comp); ++y)
            out.append(data + static_cast<ptrdiff_t>(y) * stride,
                       static_cast<size_t>(GST_VIDEO_FRAME_COMP_WIDTH(&vf, comp)));
    }
    gst_video_frame_unmap(&vf);
    return out;
}

// A clip of the frames on a timeline of one video track (the command's
// 4:2:0, so that GES converts nothing), the effect `velkaro speed=300
// start=29` on it with GES keyframes on the radius at frames 0 and 2
// (1549 and 1552: 1550.5 at frame 1), played into an appsink.
TEST(GesEffect, KeyframesOnTheRadiusGiveTheCommandsKeyedFrames) {
    gst_init(nullptr, nullptr);
    ASSERT_TRUE(ges_init());
    GError *error = nullptr;
    GstPlugin *plugin = gst_plugin_load_file(VELKARO_GST_PLUGIN, &error);
    ASSERT_NE(plugin, nullptr) << (error ? error->message : "");
    gst_object_unref(plugin);

    ScratchDir dir;
    const auto frames = pattern_frames();
    const std::string in = dir.write("clip.y4m", y4m(frames));
    const std::string out = dir.file("keyed.y4m");
    const CliRun r = run_cli({"render", in, "-o", out, "--quiet", "--speed", "300", "--start", "29", "--radius",
                              "0=1549;2=1552"},
                             dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto want = y4m_frames(slurp(out));
    ASSERT_EQ(want.size(), static_cast<size_t>(kFrames + 1));

    GESTimeline *timeline = ges_timeline_new();
    GESTrack *track = GES_TRACK(ges_video_track_new());
    GstCaps *restriction = gst_caps_from_string(
        ("video/x-raw,format=I420,width=" + std::to_string(kW) + ",height=" + std::to_string(kH) + ",framerate=25/1")
            .c_str());
    ges_track_set_restriction_caps(track, restriction);
    gst_caps_unref(restriction);
    ASSERT_TRUE(ges_timeline_add_track(timeline, track));
    GESLayer *layer = ges_timeline_append_layer(timeline);
    gchar *uri = gst_filename_to_uri(in.c_str(), nullptr);
    GESUriClipAsset *asset = ges_uri_clip_asset_request_sync(uri, &error);
    g_free(uri);
    ASSERT_NE(asset, nullptr) << (error ? error->message : "");
    GESClip *clip = ges_layer_add_asset(layer, GES_ASSET(asset), 0, 0, kFrames * GST_SECOND / 25, GES_TRACK_TYPE_VIDEO);
    gst_object_unref(asset);
    ASSERT_NE(clip, nullptr);
    GESEffect *effect = ges_effect_new("velkaro speed=300 start=29");
    // GES would add keys of its own at the clip's ends, extrapolating the
    // line of the last two keys past them (the radius 1555 at frame 4):
    // the keys here are the ones given, as the command's.
    g_object_set(effect, "auto-clamp-control-sources", FALSE, nullptr);
    ASSERT_TRUE(ges_container_add(GES_CONTAINER(clip), GES_TIMELINE_ELEMENT(effect)));
    GstControlSource *cs = gst_interpolation_control_source_new();
    g_object_set(cs, "mode", GST_INTERPOLATION_MODE_LINEAR, nullptr);
    gst_timed_value_control_source_set(GST_TIMED_VALUE_CONTROL_SOURCE(cs), 0, 1549);
    gst_timed_value_control_source_set(GST_TIMED_VALUE_CONTROL_SOURCE(cs), 2 * GST_SECOND / 25, 1552);
    // GES asserts on a property that is not controllable, and keys nothing.
    ASSERT_TRUE(ges_track_element_set_control_source(GES_TRACK_ELEMENT(effect), cs, "radius", "direct-absolute"));
    gst_object_unref(cs);
    ASSERT_TRUE(ges_timeline_commit(timeline));

    GESPipeline *pipeline = ges_pipeline_new();
    ASSERT_TRUE(ges_pipeline_set_timeline(pipeline, timeline));
    GstElement *sink = gst_element_factory_make("appsink", nullptr);
    g_object_set(sink, "sync", FALSE, nullptr);
    ges_pipeline_preview_set_video_sink(pipeline, sink);
    gst_element_set_state(GST_ELEMENT(pipeline), GST_STATE_PLAYING);
    GstBus *bus = gst_element_get_bus(GST_ELEMENT(pipeline));
    GstMessage *m = gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND,
                                               static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_ASYNC_DONE));
    ASSERT_NE(m, nullptr) << "the timeline never started";
    if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
        GError *e = nullptr;
        gst_message_parse_error(m, &e, nullptr);
        ADD_FAILURE() << e->message;
        g_clear_error(&e);
    }
    gst_message_unref(m);
    std::vector<std::string> got;
    // The clip's frames (the timeline's end reaches the sink as no EOS of
    // its own here).
    while (got.size() < static_cast<size_t>(kFrames)) {
        GstSample *s = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 20 * GST_SECOND);
        if (s == nullptr) break;
        got.push_back(packed(s));
        gst_sample_unref(s);
    }
    gst_element_set_state(GST_ELEMENT(pipeline), GST_STATE_NULL);
    gst_object_unref(bus);
    gst_object_unref(pipeline);

    ASSERT_EQ(got.size(), static_cast<size_t>(kFrames));
    for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == want[i]) << "frame " << i;
}

}  // namespace
}  // namespace velkaro::testing
