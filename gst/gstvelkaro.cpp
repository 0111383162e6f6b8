// The GStreamer element `velkaro`: the filter plug-in Velkaro.so run on a
// pipeline's video frames through our stand-in for the editor, exactly as
// the velkaro command runs it.  The element never links the filter's code:
// each element loads a copy of the plug-in file of its own, calls it only
// from its streaming thread, one frame at a time, and hands it the frame
// number the command would give the same frame.
#include <dlfcn.h>
#include <pthread.h>
#include <sys/stat.h>

#include <gst/gst.h>
#include <gst/video/gstvideofilter.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cli/side_file_reasons.h"
#include "editor/editor_host.h"
#include "editor/text.h"
#include "host/limits.h"
#include "media/band_pool.h"
#include "pixels/convert.h"
#include "pixels/frame.h"

#ifndef VELKARO_GST_TO_LIBDIR
#define VELKARO_GST_TO_LIBDIR "../velkaro"
#endif
#ifndef VELKARO_VERSION
#define VELKARO_VERSION "0"
#endif

GST_DEBUG_CATEGORY_STATIC(velkaro_debug);
#define GST_CAT_DEFAULT velkaro_debug


namespace {

using namespace velkaro;

const char kPluginFile[] = "Velkaro.so";

// The plug-in's buttons, as the command presses them.
constexpr int kMaskLoadButton = 40101;
constexpr int kMaskClearButton = 40102;
constexpr int kSeqLoadButton = 40103;

// One table of the settings: the command's flag names, the plug-in's
// indices.
struct TrackSetting {
    const char *name;
    const char *blurb;
    int index;
};
const TrackSetting kTracks[] = {
    {"speed", "Rotation speed: the angle advances speed / 100 degrees a frame", TRACK_SPEED},
    {"radius", "Orbit radius in tenths of a per cent; 1000 passes through the quadrants' home centres",
     TRACK_RADIUS},
    {"cut", "Share of each quadrant's width and height kept after cropping, per cent", TRACK_CUT},
    {"bg", "Background: 0 black, 1 blue, 2 red, 3 magenta, 4 green, 5 cyan, 6 yellow, 7 white",
     TRACK_BACKGROUND},
};
constexpr int kTrackCount = sizeof kTracks / sizeof kTracks[0];

struct CheckSetting {
    const char *name;
    const char *blurb;
    int index;
};
const CheckSetting kChecks[] = {
    {"ccw", "Turn counter-clockwise", CHECK_COUNTER_CLOCKWISE},
    {"circle", "True-circle orbit instead of the ellipse through the home centres", CHECK_TRUE_CIRCLE},
    {"fixed90", "On the true circle, quadrants exactly 90 degrees apart", CHECK_FIXED_90},
    {"blend", "Average overlapping quadrants", CHECK_BLEND},
    {"ring", "Ring overlap order (quadrant 1 stays over quadrant 4)", CHECK_RING},
    {"swing", "The radius swings during a turn, up to radius", CHECK_SWING},
    {"strong", "With swing: the strong swing", CHECK_STRONG_SWING},
};
constexpr int kCheckCount = sizeof kChecks / sizeof kChecks[0];

enum {
    PROP_0,
    PROP_TRACK_FIRST,
    PROP_CHECK_FIRST = PROP_TRACK_FIRST + kTrackCount,
    PROP_MASK = PROP_CHECK_FIRST + kCheckCount,
    PROP_SEQ,
    PROP_START,
    PROP_PLUGIN,
};

// The track bars as the class describes them: the definition of the
// plug-in found when the class was made (properties' ranges are fixed
// then), or the widest ranges when none was found.
struct TrackRange {
    int minimum = G_MININT;
    int maximum = G_MAXINT;
    int default_value = 0;
};
TrackRange g_track_range[kTrackCount];

// --- finding the plug-in file ---------------------------------------------------

bool is_file(const std::string &p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The folder of this library (inside gst-launch-1.0, /proc/self/exe is
// GStreamer's, not ours).
std::string own_library_dir() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&own_library_dir), &info) == 0 || info.dli_fname == nullptr) return "";
    const std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The plug-in file: the one named (the `plugin` property), else
// VELKARO_PLUGIN, else the one beside this library: in its folder, one
// folder up (the build tree) or where the package puts it.  Empty with
// *why set when none is there.
std::string find_plugin(const std::string &named, std::string *why) {
    if (!named.empty()) {
        if (!is_file(named)) {
            *why = "the plug-in " + named + " (property plugin) is not a file";
            return "";
        }
        return named;
    }
    if (const char *env = std::getenv("VELKARO_PLUGIN"); env != nullptr && *env != '\0') {
        if (!is_file(env)) {
            *why = std::string("the plug-in ") + env + " (VELKARO_PLUGIN) is not a file";
            return "";
        }
        return env;
    }
    const std::string dir = own_library_dir();
    const std::string candidates[] = {
        dir + "/" + kPluginFile,
        dir + "/../" + kPluginFile,
        dir + "/" VELKARO_GST_TO_LIBDIR "/" + kPluginFile,
    };
    for (const std::string &c : candidates)
        if (is_file(c)) return c;
    *why = std::string("cannot find the plug-in ") + kPluginFile + " near " + dir +
           " (give one with the property plugin or VELKARO_PLUGIN)";
    return "";
}

// The plug-in's track bars, read from its definition once for the class.
void read_class_ranges() {
    std::string why;
    const std::string path = find_plugin("", &why);
    if (path.empty()) {
        GST_WARNING("%s: the settings take any value until a plug-in is loaded", why.c_str());
        return;
    }
    std::string error;
    auto module = PluginModule::open(path, &error);
    if (!module) {
        GST_WARNING("%s", error.c_str());
        return;
    }
    const std::vector<TrackBar> bars = track_bars(*module->definition());
    for (int i = 0; i < kTrackCount; ++i) {
        const int at = kTracks[i].index;
        if (at >= static_cast<int>(bars.size()) || bars[at].minimum > bars[at].maximum) continue;
        g_track_range[i].minimum = bars[at].minimum;
        g_track_range[i].maximum = bars[at].maximum;
        g_track_range[i].default_value = bars[at].default_value;
    }
}

// --- copies of the plug-in -------------------------------------------------------

// The copies of their own loaded so far, each held by one element at a time.
// A copy an element lets go of (func_exit called) waits here for the next
// element that needs one of the same file: a process has room for only a
// handful of namespaces, and one unloaded leaves its room taken.
class CopyPool {
public:
    static CopyPool &get() {
        static CopyPool *pool = new CopyPool;  // kept to the process's end
        return *pool;
    }

    std::unique_ptr<PluginModule> take(const std::string &path, std::string *error) {
#ifdef __SANITIZE_ADDRESS__
        // The address sanitizer's runtime cannot be loaded again in another
        // namespace: its builds load the file once, for one element at a
        // time.
        {
            std::lock_guard<std::mutex> lock(m_);
            if (shared_in_use_) {
                *error = "cannot load a copy of its own of plug-in " + path +
                         " in an address-sanitizer build: one velkaro element at a time there";
                return nullptr;
            }
            auto m = PluginModule::open(path, error, ModuleLoading::Shared);
            shared_in_use_ = m != nullptr;
            return m;
        }
#endif
        {
            std::lock_guard<std::mutex> lock(m_);
            for (auto it = free_.begin(); it != free_.end(); ++it) {
                if ((*it)->path() != path) continue;
                std::unique_ptr<PluginModule> m = std::move(*it);
                free_.erase(it);
                return m;
            }
        }
        return PluginModule::open(path, error, ModuleLoading::OwnCopy);
    }

    void give_back(std::unique_ptr<PluginModule> m) {
        if (!m) return;
        std::lock_guard<std::mutex> lock(m_);
#ifdef __SANITIZE_ADDRESS__
        if (m->loading() == ModuleLoading::Shared) {
            shared_in_use_ = false;
            return;  // closed here
        }
#endif
        free_.push_back(std::move(m));
    }

private:
    std::mutex m_;
    std::vector<std::unique_ptr<PluginModule>> free_;
    bool shared_in_use_ = false;
};

// --- the element's state --------------------------------------------------------

// What the properties say; read and written under the object's lock.
struct Settings {
    int track[kTrackCount] = {};
    bool track_set[kTrackCount] = {};  // unset: the loaded plug-in's default
    bool check[kCheckCount] = {};
    std::string mask, seq, plugin;
    int start = 0;
    unsigned plugin_generation = 0;  // bumped by each change of `plugin`
};

// How the frames' pixels become the editor's and back.
struct Conversion {
    bool rgb = false;
    // Planar YUV (or grey).
    YuvLayout layout;
    std::unique_ptr<YuvToYc> to_yc;
    std::unique_ptr<YcToYuv> from_yc;
    // Packed RGB: bytes a pixel and where each component sits; alpha (or
    // padding) -1 when none.
    int pixel_stride = 3, r = 0, g = 1, b = 2, a = -1;
};

// A frame on its way through the element: the buffer it goes out in (its
// time stamps and metadata already the input's), its editor pixels, and
// what it came in with: its frame number, the properties, the conversion
// and matrix of its caps.
struct InFlight {
    bool in_use = false;
    GstBuffer *out = nullptr;
    Frame pixels;
    int number = 0;
    Settings settings;
    std::shared_ptr<const Conversion> conv;
    YcMatrix matrix = YcMatrix::Bt601;
};

// Frames in flight at most, as the command's four: one being converted
// in, one waiting, one in the plug-in and the one before it converting out.
constexpr int kSlots = 4;

struct Stream {
    // The plug-in's thread only (see "three threads" below).
    std::unique_ptr<PluginModule> module;
    std::unique_ptr<EditorHost> host;
    unsigned plugin_generation = 0;
    bool window_announced = false;
    std::string mask, seq;  // what the plug-in holds
    std::vector<TrackBar> bars;  // the loaded plug-in's track bars

    // The input's thread only.
    std::shared_ptr<const Conversion> conv;
    YcMatrix matrix = YcMatrix::Bt601;
    bool oversized = false;
    int fps_n = 0, fps_d = 1;
    bool have_last = false;
    int64_t last_number = 0;
    int64_t counted = 0;  // frames of a variable rate since the stream's start
    bool warned_oversized = false, warned_interlaced = false;

    // Both, under `m`.
    std::mutex m;
    std::condition_variable to_plugin;  // a frame waits, or the thread is to stop
    std::condition_variable to_out;     // a frame is through, or the thread is to stop
    std::thread out_thread;
    std::condition_variable to_input;   // a slot came free, or the frames are all out
    InFlight slots[kSlots];
    std::deque<InFlight *> waiting;     // converted in, for the plug-in
    std::deque<InFlight *> passed;      // through the plug-in, to convert out and push
    bool working = false;               // the plug-in's thread holds a frame outside `m`
    bool writing = false;               // the out thread holds one
    bool task_started = false;
    bool preload = false;               // the thread is to load the plug-in before the first frame
    bool flushing = false, stopping = false;
    GstFlowReturn flow = GST_FLOW_OK;   // a failed push's or the plug-in's, for the input
};

}  // namespace

struct GstVelkaro {
    GstVideoFilter parent;
    Settings *settings;
    Stream *stream;
};

struct GstVelkaroClass {
    GstVideoFilterClass parent_class;
};

G_DEFINE_TYPE(GstVelkaro, gst_velkaro, GST_TYPE_VIDEO_FILTER)

namespace {

GstVelkaro *self_of(void *p) {
    return reinterpret_cast<GstVelkaro *>(p);
}

// A setting the loaded plug-in cannot carry out, a refused side file, a
// plug-in that is not there: the pipeline stops with this text.
struct ElementError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A message of the plug-in in UTF-8: its own text converted from code page
// 932, the path it inserted shown as the bytes it was given.
std::string shown_text(const std::string &text, const std::string &path) {
    const size_t at = path.empty() ? std::string::npos : text.rfind(path);
    if (at == std::string::npos) return cp932_to_utf8(text);
    return cp932_to_utf8(text.substr(0, at)) + path + cp932_to_utf8(text.substr(at + path.size()));
}

// --- the plug-in, on the streaming thread ---------------------------------------

void release_plugin(Stream &s) {
    s.host.reset();  // func_exit
    CopyPool::get().give_back(std::move(s.module));
}

void load_plugin(GstVelkaro *self, Stream &s, const Settings &now) {
    release_plugin(s);
    s.plugin_generation = now.plugin_generation;
    std::string why;
    const std::string path = find_plugin(now.plugin, &why);
    if (path.empty()) throw ElementError(why);
    std::string error;
    // A copy of its own: another velkaro element in the process keeps its
    // own state, matrix, dialogs and message boxes.
    s.module = CopyPool::get().take(path, &error);
    if (!s.module) throw ElementError(error);
    const FILTER_DLL &def = *s.module->definition();
    if (def.track_n < TRACK_COUNT || def.check_n < CHECK_COUNT) {
        s.module.reset();
        throw ElementError(path + " has not the track bars and check boxes of this filter");
    }
    s.host = std::make_unique<EditorHost>(*s.module);
    gchar *name = gst_object_get_name(GST_OBJECT(self));
    s.host->open_source(name != nullptr ? name : "velkaro");
    g_free(name);
    if (!s.host->start()) {
        release_plugin(s);
        throw ElementError("the plug-in " + path + " failed to start (func_init)");
    }
    s.bars = track_bars(def);
    s.window_announced = false;
    s.mask.clear();
    s.seq.clear();
    GST_INFO_OBJECT(self, "plug-in %s loaded", path.c_str());
}


// A side file through the plug-in's button, as the command presses it.
void load_side_file(Stream &s, int button, const char *property, const char *what, const std::string &path) {
    struct stat st {};
    // The plug-in would wait on a pipe or read a device without end.
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw ElementError(std::string(property) + " " + path + " is not a regular file");
    EditorHost &host = *s.host;
    host.on_load_dialog = [&path](const LoadDialogRequest &) { return LoadDialogAnswer(path); };
    ButtonPress press;
    try {
        press = host.press_button(button);
    } catch (const std::invalid_argument &e) {
        host.on_load_dialog = nullptr;
        throw ElementError(std::string(property) + ": " + e.what());
    }
    host.on_load_dialog = nullptr;
    if (!press.message_boxes.empty()) {
        std::string text;
        for (const MessageBoxInfo &box : press.message_boxes)
            text += cp932_to_utf8(box.caption) + ": " + shown_text(box.text, path) + "\n";
        throw ElementError(text + refusal_line(std::strcmp(what, "mask") == 0, path, path));
    }
    if (press.dialogs == 0)
        throw ElementError(std::string("the filter did not ask for the ") + what + " file (" + property +
                           "): it refused to load one");
}

void apply_side_files(Stream &s, const Settings &now) {
    if (now.mask == s.mask && now.seq == s.seq) return;
    EditorHost &host = *s.host;
    // The buttons work while editing, not while saving.
    host.set_saving(false);
    if (!s.window_announced) {
        host.init_window();
        s.window_announced = true;
    }
    if (now.mask != s.mask) {
        s.mask = now.mask;
        if (now.mask.empty())
            host.press_button(kMaskClearButton);
        else
            load_side_file(s, kMaskLoadButton, "mask", "mask", now.mask);
    }
    if (now.seq != s.seq) {
        s.seq = now.seq;
        host.set_check(CHECK_USE_SEQUENCE, !now.seq.empty());
        if (!now.seq.empty()) load_side_file(s, kSeqLoadButton, "seq", "radius sequence", now.seq);
    }
}

void apply_settings(Stream &s, const Settings &now) {
    EditorHost &host = *s.host;
    for (int i = 0; i < kTrackCount; ++i) {
        const TrackBar &bar = s.bars[static_cast<size_t>(kTracks[i].index)];
        const int v = now.track_set[i] ? now.track[i] : bar.default_value;
        if (v < bar.minimum || v > bar.maximum)
            throw ElementError(std::string(kTracks[i].name) + " " + std::to_string(v) +
                               " is outside the plug-in's range " + std::to_string(bar.minimum) + "-" +
                               std::to_string(bar.maximum));
        host.set_track(kTracks[i].index, v);
    }
    for (int i = 0; i < kCheckCount; ++i) host.set_check(kChecks[i].index, now.check[i]);
}

// --- the frame number -----------------------------------------------------------

// start + round(stream time x frame rate), as the command numbers the same
// frame; a variable rate counts the frames from the stream's start; a
// buffer without a time stamp counts on from the last.
int frame_number(GstVelkaro *self, Stream &s, GstBuffer *buf, int start) {
    const GstSegment &seg = GST_BASE_TRANSFORM(self)->segment;
    int64_t n;
    const GstClockTime pts = GST_BUFFER_PTS(buf);
    GstClockTime st = GST_CLOCK_TIME_NONE;
    if (GST_CLOCK_TIME_IS_VALID(pts) && seg.format == GST_FORMAT_TIME)
        st = gst_segment_to_stream_time(&seg, GST_FORMAT_TIME, pts);
    if (s.fps_n <= 0) {
        n = static_cast<int64_t>(start) + s.counted;
    } else if (GST_CLOCK_TIME_IS_VALID(st)) {
        n = static_cast<int64_t>(start) +
            static_cast<int64_t>(gst_util_uint64_scale_round(st, static_cast<guint64>(s.fps_n),
                                                             GST_SECOND * static_cast<guint64>(s.fps_d)));
    } else {
        n = s.have_last ? s.last_number + 1 : start;
    }
    ++s.counted;
    if (n > G_MAXINT || n < G_MININT)
        throw ElementError("start " + std::to_string(start) + " puts frame numbers beyond the editor's range");
    s.have_last = true;
    s.last_number = n;
    return static_cast<int>(n);
}

// --- pixels -----------------------------------------------------------------------

// `tagged`: the caps name a colorimetry; untagged YUV keeps the editor's
// own matrix, as the command keeps it for an untagged file.
bool set_up_conversion(const GstVideoInfo *info, bool tagged, Conversion &c, YcMatrix *matrix) {
    const GstVideoFormatInfo *f = info->finfo;
    c = Conversion{};
    if (GST_VIDEO_FORMAT_INFO_IS_RGB(f)) {
        c.rgb = true;
        c.pixel_stride = GST_VIDEO_FORMAT_INFO_PSTRIDE(f, 0);
        c.r = GST_VIDEO_FORMAT_INFO_POFFSET(f, GST_VIDEO_COMP_R);
        c.g = GST_VIDEO_FORMAT_INFO_POFFSET(f, GST_VIDEO_COMP_G);
        c.b = GST_VIDEO_FORMAT_INFO_POFFSET(f, GST_VIDEO_COMP_B);
        c.a = GST_VIDEO_FORMAT_INFO_HAS_ALPHA(f) ? GST_VIDEO_FORMAT_INFO_POFFSET(f, GST_VIDEO_COMP_A) : -1;
        // The padding byte of four-byte forms is written as alpha would be.
        if (c.a < 0 && c.pixel_stride == 4) c.a = 6 - c.r - c.g - c.b;
        // RGB frames are on the editor's own scale, through its own matrix.
        *matrix = YcMatrix::Bt601;
        return true;
    }
    c.layout.depth = GST_VIDEO_FORMAT_INFO_DEPTH(f, 0);
    c.layout.grey = GST_VIDEO_FORMAT_INFO_IS_GRAY(f);
    c.layout.half_w = !c.layout.grey && GST_VIDEO_FORMAT_INFO_W_SUB(f, 1) == 1;
    c.layout.half_h = !c.layout.grey && GST_VIDEO_FORMAT_INFO_H_SUB(f, 1) == 1;
    c.layout.full_range = info->colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255;
    // Where the halved chroma sits, as the caps say.  GStreamer reads a
    // site left unsaid as centred both ways (its own default, "jpeg"), and
    // so does the element.
    const GstVideoChromaSite site = GST_VIDEO_INFO_CHROMA_SITE(info);
    c.layout.cosited_x = (site & GST_VIDEO_CHROMA_SITE_H_COSITED) != 0;
    c.layout.cosited_y = (site & GST_VIDEO_CHROMA_SITE_V_COSITED) != 0;
    c.to_yc = std::make_unique<YuvToYc>(c.layout);
    c.from_yc = std::make_unique<YcToYuv>(c.layout);
    switch (tagged ? info->colorimetry.matrix : GST_VIDEO_COLOR_MATRIX_UNKNOWN) {
    case GST_VIDEO_COLOR_MATRIX_BT709: *matrix = YcMatrix::Bt709; break;
    case GST_VIDEO_COLOR_MATRIX_BT2020: *matrix = YcMatrix::Bt2020; break;
    default: *matrix = YcMatrix::Bt601; break;
    }
    return true;
}

// The conversions run in bands of rows on the command's pool of workers,
// four bands each, as the command's: the two run at once, on the input's
// thread and the out thread (see "three threads").  Small pictures are not worth the hand-over.
int bands_for(int h) {
    return h >= 256 ? 4 : 1;
}

// A mapped video frame, unmapped when it goes.
struct MappedFrame {
    GstVideoFrame vf{};
    bool mapped = false;
    MappedFrame() = default;
    MappedFrame(const MappedFrame &) = delete;
    MappedFrame &operator=(const MappedFrame &) = delete;
    bool map(const GstVideoInfo *info, GstBuffer *buf, GstMapFlags flags) {
        GstVideoInfo i = *info;
        mapped = gst_video_frame_map(&vf, &i, buf, flags) != FALSE;
        return mapped;
    }
    ~MappedFrame() {
        if (mapped) gst_video_frame_unmap(&vf);
    }
};

// The planes of a mapped planar frame (grey: the luma plane three times).
template <typename Byte>
struct Planes {
    Byte *data[3];
    int strides[3];
};

template <typename Byte>
Planes<Byte> planes_of(GstVideoFrame *vf, const Conversion &c) {
    Planes<Byte> p{};
    const int n = c.layout.grey ? 1 : 3;
    for (int i = 0; i < 3; ++i) {
        p.data[i] = static_cast<Byte *>(GST_VIDEO_FRAME_PLANE_DATA(vf, i < n ? i : 0));
        p.strides[i] = GST_VIDEO_FRAME_PLANE_STRIDE(vf, i < n ? i : 0);
    }
    return p;
}

// The frame `vf` into `out`'s editor pixels, here and on the workers.
void to_editor(GstVideoFrame *vf, const Conversion &c, Frame &out) {
    const int w = out.w, h = out.h;
    if (c.rgb) {
        const uint8_t *base = static_cast<const uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(vf, 0));
        const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(vf, 0);
        const bool direct = c.pixel_stride == 3 && c.r == 0 && c.g == 1 && c.b == 2;
        media_detail::run_in_bands(h, bands_for(h), [&](int begin, int end) {
            std::vector<uint8_t> row(direct ? 0 : static_cast<size_t>(w) * 3);
            for (int y = begin; y < end; ++y) {
                const uint8_t *in = base + static_cast<ptrdiff_t>(y) * stride;
                if (!direct) {
                    uint8_t *r = row.data();
                    for (int x = 0; x < w; ++x, in += c.pixel_stride, r += 3) {
                        r[0] = in[c.r];
                        r[1] = in[c.g];
                        r[2] = in[c.b];
                    }
                    in = row.data();
                }
                rgb24_row_to_yc(in, &out.at(0, y), w);
            }
        });
        return;
    }
    const Planes<const uint8_t> p = planes_of<const uint8_t>(vf, c);
    media_detail::run_in_bands(h, bands_for(h), [&](int begin, int end) {
        c.to_yc->convert(p.data, p.strides, w, h, out.pixels.data(), out.pitch, begin, end);
    });
}

// `in`'s editor pixels into the frame `vf`, here and on the workers.
void from_editor(const Frame &in, const Conversion &c, YcMatrix matrix, GstVideoFrame *vf) {
    const int w = in.w, h = in.h;
    if (c.rgb) {
        uint8_t *base = static_cast<uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(vf, 0));
        const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(vf, 0);
        const bool direct = c.pixel_stride == 3 && c.r == 0 && c.g == 1 && c.b == 2;
        media_detail::run_in_bands(h, bands_for(h), [&](int begin, int end) {
            std::vector<uint8_t> rgb(direct ? 0 : static_cast<size_t>(w) * 3);
            for (int y = begin; y < end; ++y) {
                uint8_t *out = base + static_cast<ptrdiff_t>(y) * stride;
                if (direct) {
                    yc_row_to_rgb24(&in.at(0, y), out, w, matrix);
                    continue;
                }
                yc_row_to_rgb24(&in.at(0, y), rgb.data(), w, matrix);
                const uint8_t *r = rgb.data();
                // The quadrants move, their alpha would not: opaque.
                for (int x = 0; x < w; ++x, out += c.pixel_stride, r += 3) {
                    out[c.r] = r[0];
                    out[c.g] = r[1];
                    out[c.b] = r[2];
                    if (c.a >= 0) out[c.a] = 255;
                }
            }
        });
        return;
    }
    const Planes<uint8_t> p = planes_of<uint8_t>(vf, c);
    media_detail::run_in_bands(h, bands_for(h), [&](int begin, int end) {
        c.from_yc->convert(in.pixels.data(), in.pitch, w, h, p.data, p.strides, begin, end);
    });
}

// --- three threads ----------------------------------------------------------------
//
// The command runs each frame's three stages (into the editor's pixels,
// through the plug-in, out of them) on threads of their own, one frame
// after another; so does the element.  The input's streaming thread
// converts each frame in and leaves it in a slot.  The element's own
// streaming thread, a task on its source pad, passes the frames through
// the plug-in one at a time (every call into the plug-in, from func_init to
// func_exit, is made there).  Its out thread converts each passed frame out
// and pushes it, while the plug-in passes the next.  No frame waits for
// another: with none behind it, a frame goes on at once.  Before EOS, new
// caps and every other event or query that must keep its place among the
// frames, the input's thread waits until every frame in flight has gone
// out.

void free_slot(InFlight &f) {
    if (f.out != nullptr) gst_buffer_unref(f.out);
    f.out = nullptr;
    f.conv.reset();
    f.in_use = false;
}

// Every frame in flight that no thread holds dropped (a flush, a failure,
// a stop); under `m`.
void drop_in_flight(Stream &s) {
    for (InFlight *f : s.waiting) free_slot(*f);
    s.waiting.clear();
    for (InFlight *f : s.passed) free_slot(*f);
    s.passed.clear();
    s.to_input.notify_all();
}

// A push's or a failure's flow: the frames in flight go, and the input
// hears of it at its next buffer; under `m`.
void fail_flow(Stream &s, GstFlowReturn ret) {
    if (s.flow == GST_FLOW_OK) s.flow = ret;
    drop_in_flight(s);
}

// A failure on the element's threads, posted; GST_FLOW_ERROR.
GstFlowReturn post_failure(GstVelkaro *self, const std::exception &e) {
    if (dynamic_cast<const ElementError *>(&e) != nullptr)
        GST_ELEMENT_ERROR(self, LIBRARY, SETTINGS, ("%s", e.what()), (nullptr));
    else
        GST_ELEMENT_ERROR(self, LIBRARY, FAILED, ("%s", e.what()), (nullptr));
    return GST_FLOW_ERROR;
}

// The plug-in's pass of a frame, with the properties it came in with.
void pass(GstVelkaro *self, Stream &s, InFlight &f) {
    if (!s.host || s.plugin_generation != f.settings.plugin_generation) load_plugin(self, s, f.settings);
    apply_side_files(s, f.settings);
    apply_settings(s, f.settings);
    s.host->set_rgb2yc_matrix(f.matrix);
    // As the command renders: the editor saving its output.
    s.host->set_saving(true);
    s.host->process(f.pixels, f.number);
}

// One turn of the element's streaming thread: the next frame through the
// plug-in, left for the out thread.  False once the element stops, the
// plug-in released.
bool plugin_step(GstVelkaro *self) {
    Stream &s = *self->stream;
    std::unique_lock<std::mutex> lock(s.m);
    s.to_plugin.wait(lock, [&] { return s.stopping || s.preload || !s.waiting.empty(); });
    if (s.preload && !s.stopping) {
        // Started with the element: the plug-in loads (func_init) while
        // upstream opens and decodes its first frame, not after it.  A
        // plug-in that fails here fails again at the first frame, which
        // reports it.
        s.preload = false;
        lock.unlock();
        GST_OBJECT_LOCK(self);
        const Settings now = *self->settings;
        GST_OBJECT_UNLOCK(self);
        try {
            load_plugin(self, s, now);
        } catch (const std::exception &e) {
            release_plugin(s);
            GST_DEBUG_OBJECT(self, "plug-in not loaded at start: %s", e.what());
        }
        return true;
    }
    if (s.stopping) {
        lock.unlock();
        release_plugin(s);  // func_exit, on the thread that called func_init
        gst_pad_pause_task(GST_BASE_TRANSFORM_SRC_PAD(self));
        return false;
    }
    if (s.flushing || s.flow == GST_FLOW_ERROR) {
        drop_in_flight(s);
        return true;
    }
    InFlight *next = s.waiting.front();
    s.waiting.pop_front();
    s.working = true;
    lock.unlock();

    GstFlowReturn ret = GST_FLOW_OK;
    try {
        pass(self, s, *next);
    } catch (const std::exception &e) {
        ret = post_failure(self, e);
    }

    lock.lock();
    s.working = false;
    if (ret != GST_FLOW_OK) {
        free_slot(*next);
        fail_flow(s, ret);
    } else {
        s.passed.push_back(next);
        s.to_out.notify_all();
    }
    s.to_input.notify_all();
    return true;
}

// The out thread: each passed frame converted out and pushed, in turn,
// until the element stops.
void out_thread(GstVelkaro *self) {
    Stream &s = *self->stream;
    GstPad *src = GST_BASE_TRANSFORM_SRC_PAD(self);
    // Named as GStreamer names its tasks, for debuggers and profilers
    // (15 bytes at most).
    gchar *name = gst_object_get_name(GST_OBJECT(self));
    const std::string thread_name = std::string(name != nullptr ? name : "velkaro").substr(0, 11) + ":out";
    g_free(name);
    pthread_setname_np(pthread_self(), thread_name.c_str());
    std::unique_lock<std::mutex> lock(s.m);
    for (;;) {
        s.to_out.wait(lock, [&] { return s.stopping || !s.passed.empty(); });
        if (s.stopping) return;
        if (s.flushing || s.flow == GST_FLOW_ERROR) {
            drop_in_flight(s);
            continue;
        }
        InFlight *done = s.passed.front();
        s.passed.pop_front();
        s.writing = true;
        lock.unlock();

        GstFlowReturn ret = GST_FLOW_OK;
        try {
            MappedFrame out_frame;
            if (!out_frame.map(&GST_VIDEO_FILTER(self)->out_info, done->out, GST_MAP_WRITE))
                throw std::runtime_error("cannot map an output frame");
            from_editor(done->pixels, *done->conv, done->matrix, &out_frame.vf);
        } catch (const std::exception &e) {
            ret = post_failure(self, e);
        }
        if (ret == GST_FLOW_OK) {
            GstBuffer *out = done->out;
            done->out = nullptr;
            ret = gst_pad_push(src, out);
        }

        lock.lock();
        free_slot(*done);
        s.writing = false;
        // Downstream flushes, is unlinked or at its end, or a conversion
        // failed.
        if (ret != GST_FLOW_OK) fail_flow(s, ret);
        s.to_input.notify_all();
    }
}

// The element's streaming thread, its task's function.  It turns here
// until the element stops rather than in the task, which would end at a
// stop without another call, and so without the plug-in's func_exit on the
// thread that made its func_init.
void plugin_thread(gpointer data) {
    GstVelkaro *self = static_cast<GstVelkaro *>(data);
    while (plugin_step(self)) {
    }
}

// Until `ready` holds, on the input's thread, or the sink pad flushes.
template <typename Ready>
void wait_for(GstVelkaro *self, std::unique_lock<std::mutex> &lock, Ready ready) {
    Stream &s = *self->stream;
    while (!ready() && !s.flushing && !s.stopping && !GST_PAD_IS_FLUSHING(GST_BASE_TRANSFORM_SINK_PAD(self)))
        s.to_input.wait_for(lock, std::chrono::milliseconds(100));
}

// Every frame in flight out (or dropped by a flush or a failure).
void wait_until_out(GstVelkaro *self) {
    Stream &s = *self->stream;
    std::unique_lock<std::mutex> lock(s.m);
    if (!s.task_started) return;
    wait_for(self, lock, [&] {
        return s.flow != GST_FLOW_OK || (s.waiting.empty() && s.passed.empty() && !s.working && !s.writing);
    });
}

// Started with the element (`preload`: loading the plug-in at once), else
// at the first frame; false once the element is stopping.
bool start_plugin_thread(GstVelkaro *self, bool preload = false) {
    Stream &s = *self->stream;
    std::lock_guard<std::mutex> lock(s.m);
    if (s.stopping) return false;
    if (s.task_started) return true;
    // Joined when the element stops, whether or not the task started.
    if (!s.out_thread.joinable()) s.out_thread = std::thread(out_thread, self);
    s.preload = preload;
    s.task_started = gst_pad_start_task(GST_BASE_TRANSFORM_SRC_PAD(self), plugin_thread, self, nullptr) != FALSE;
    if (!s.task_started) throw ElementError("cannot start the element's own streaming thread");
    return true;
}

// The threads stopped and joined, the frames in flight dropped; the input
// is refused (FLUSHING) until the element starts again.
void stop_plugin_thread(GstVelkaro *self) {
    Stream &s = *self->stream;
    bool started = false;
    {
        std::lock_guard<std::mutex> lock(s.m);
        s.stopping = true;
        started = s.task_started;
        s.to_plugin.notify_all();
        s.to_out.notify_all();
        s.to_input.notify_all();
    }
    if (started) gst_pad_stop_task(GST_BASE_TRANSFORM_SRC_PAD(self));  // joins it
    if (s.out_thread.joinable()) s.out_thread.join();
    std::lock_guard<std::mutex> lock(s.m);
    s.task_started = false;
    s.preload = false;
    drop_in_flight(s);
}

// The source pad's activation as the base class has it, but the thread
// stopped first when it goes: the thread holds the pad's stream lock,
// which the pad's deactivation waits for.
GstPadActivateModeFunction g_base_src_activate_mode = nullptr;

gboolean velkaro_src_activate_mode(GstPad *pad, GstObject *parent, GstPadMode mode, gboolean active) {
    if (!active) stop_plugin_thread(self_of(parent));
    return g_base_src_activate_mode != nullptr ? g_base_src_activate_mode(pad, parent, mode, active) : TRUE;
}

// --- the base class's calls -----------------------------------------------------

gboolean velkaro_set_info(GstVideoFilter *filter, GstCaps *in_caps, GstVideoInfo *in_info, GstCaps *,
                          GstVideoInfo *) {
    GstVelkaro *self = self_of(filter);
    Stream &s = *self->stream;
    const int w = GST_VIDEO_INFO_WIDTH(in_info), h = GST_VIDEO_INFO_HEIGHT(in_info);
    YcMatrix matrix = YcMatrix::Bt601;
    // GStreamer fills in a colorimetry by the frame size where the caps
    // name none; the command takes an untagged source as the editor's own.
    const GstStructure *caps = gst_caps_get_size(in_caps) > 0 ? gst_caps_get_structure(in_caps, 0) : nullptr;
    const bool tagged = caps != nullptr && gst_structure_has_field(caps, "colorimetry");
    auto conv = std::make_shared<Conversion>();
    if (!set_up_conversion(in_info, tagged, *conv, &matrix)) return FALSE;
    // Frames already in flight keep the conversion they came in with.
    s.conv = std::move(conv);
    s.matrix = matrix;
    s.fps_n = GST_VIDEO_INFO_FPS_N(in_info);
    s.fps_d = GST_VIDEO_INFO_FPS_D(in_info) > 0 ? GST_VIDEO_INFO_FPS_D(in_info) : 1;
    // Larger frames pass through unchanged, as the editor hands them back.
    s.oversized = w > FRAME_MAX_W || h > FRAME_MAX_H;
    gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(filter), s.oversized);
    if (s.oversized) {
        if (!s.warned_oversized) {
            s.warned_oversized = true;
            GST_ELEMENT_WARNING(self, STREAM, FORMAT,
                                ("frames of %dx%d are larger than the filter's limit of %dx%d: they pass through "
                                 "unchanged",
                                 w, h, FRAME_MAX_W, FRAME_MAX_H),
                                (nullptr));
        }
        return TRUE;
    }
    if (GST_VIDEO_INFO_IS_INTERLACED(in_info) && !s.warned_interlaced) {
        s.warned_interlaced = true;
        GST_ELEMENT_WARNING(self, STREAM, FORMAT,
                            ("the video is interlaced; the filter moves the quadrants by any number of rows, so its "
                             "fields do not survive: each frame is filtered whole (deinterlace first for a clean "
                             "picture)"),
                            (nullptr));
    }
    return TRUE;
}

// A buffer in: converted into a free slot here and left for the element's
// own streaming thread and its out thread (see "three threads").  Into a
// buffer of its own from the pool: the decoder's frames are often still its
// references, which an in-place filter would copy first.
GstFlowReturn velkaro_generate_output(GstBaseTransform *trans, GstBuffer **outbuf) {
    GstVelkaro *self = self_of(trans);
    Stream &s = *self->stream;
    *outbuf = nullptr;
    // Frames past the limit go through as they are.
    if (gst_base_transform_is_passthrough(trans))
        return GST_BASE_TRANSFORM_CLASS(gst_velkaro_parent_class)->generate_output(trans, outbuf);
    GstBuffer *in = trans->queued_buf;
    trans->queued_buf = nullptr;
    if (in == nullptr) return GST_FLOW_OK;

    InFlight *f = nullptr;
    GstFlowReturn ret = GST_FLOW_OK;
    try {
        if (!start_plugin_thread(self)) ret = GST_FLOW_FLUSHING;
        if (ret == GST_FLOW_OK) {
            std::unique_lock<std::mutex> lock(s.m);
            auto free_one = [&] {
                for (InFlight &slot : s.slots)
                    if (!slot.in_use) return &slot;
                return static_cast<InFlight *>(nullptr);
            };
            wait_for(self, lock, [&] { return s.flow != GST_FLOW_OK || free_one() != nullptr; });
            if (s.flow != GST_FLOW_OK) {
                // A push that failed: the input hears of it once, as it
                // would have from its own push; a failure of the plug-in
                // and a flush last.
                ret = s.flow;
                if (ret != GST_FLOW_ERROR && ret != GST_FLOW_FLUSHING) s.flow = GST_FLOW_OK;
            } else if (s.flushing || s.stopping || free_one() == nullptr) {
                ret = GST_FLOW_FLUSHING;
            } else {
                f = free_one();
                f->in_use = true;
            }
        }
        if (f != nullptr) {
            GST_OBJECT_LOCK(self);
            f->settings = *self->settings;
            GST_OBJECT_UNLOCK(self);
            f->number = frame_number(self, s, in, f->settings.start);
            f->conv = s.conv;
            f->matrix = s.matrix;
            // The output buffer now, from the input's metadata; the input
            // can go once converted.
            ret = GST_BASE_TRANSFORM_CLASS(gst_velkaro_parent_class)->prepare_output_buffer(trans, in, &f->out);
            if (ret == GST_FLOW_OK && f->out == nullptr) ret = GST_FLOW_ERROR;
            if (ret == GST_FLOW_OK) {
                const GstVideoInfo &info = GST_VIDEO_FILTER(self)->in_info;
                const int w = GST_VIDEO_INFO_WIDTH(&info), h = GST_VIDEO_INFO_HEIGHT(&info);
                if (f->pixels.w != w || f->pixels.h != h) f->pixels = Frame(w, h);
                MappedFrame in_frame;
                if (!in_frame.map(&info, in, GST_MAP_READ)) throw std::runtime_error("cannot map an input frame");
                to_editor(&in_frame.vf, *f->conv, f->pixels);
            }
        }
    } catch (const ElementError &e) {
        GST_ELEMENT_ERROR(self, LIBRARY, SETTINGS, ("%s", e.what()), (nullptr));
        ret = GST_FLOW_ERROR;
    } catch (const std::exception &e) {
        GST_ELEMENT_ERROR(self, LIBRARY, FAILED, ("%s", e.what()), (nullptr));
        ret = GST_FLOW_ERROR;
    }
    gst_buffer_unref(in);
    std::lock_guard<std::mutex> lock(s.m);
    if (f == nullptr) return ret;
    if (ret != GST_FLOW_OK || s.flushing) {
        free_slot(*f);
        return ret != GST_FLOW_OK ? ret : GST_FLOW_FLUSHING;
    }
    s.waiting.push_back(f);
    s.to_plugin.notify_all();
    return GST_FLOW_OK;
}

// Never called: generate_output takes every frame.  Its presence tells the
// base class that the element writes each frame into a buffer of its own
// (without one it would hand the input buffer back as the output).
GstFlowReturn velkaro_transform_frame(GstVideoFilter *filter, GstVideoFrame *, GstVideoFrame *) {
    GST_ELEMENT_ERROR(filter, CORE, NOT_IMPLEMENTED, ("frames go through generate_output"), (nullptr));
    return GST_FLOW_ERROR;
}

gboolean velkaro_start(GstBaseTransform *trans) {
    Stream &s = *self_of(trans)->stream;
    s.have_last = false;
    s.counted = 0;
    {
        std::lock_guard<std::mutex> lock(s.m);
        s.stopping = s.flushing = false;
        s.flow = GST_FLOW_OK;
    }
    try {
        start_plugin_thread(self_of(trans), true);
    } catch (const std::exception &) {
        // Tried again at the first frame, which reports it.
    }
    return TRUE;
}

gboolean velkaro_stop(GstBaseTransform *trans) {
    // The thread stops, the plug-in's func_exit made on it first.
    stop_plugin_thread(self_of(trans));
    return TRUE;
}

gboolean velkaro_sink_event(GstBaseTransform *trans, GstEvent *event) {
    GstVelkaro *self = self_of(trans);
    Stream &s = *self->stream;
    switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_FLUSH_START: {
        // Frames in flight are dropped; the input waits no longer.
        std::lock_guard<std::mutex> lock(s.m);
        s.flushing = true;
        s.to_plugin.notify_all();
        s.to_input.notify_all();
        break;
    }
    case GST_EVENT_FLUSH_STOP: {
        // A flushing seek starts the numbering anew from the new segment's
        // times; nothing else is reset.
        std::unique_lock<std::mutex> lock(s.m);
        while (s.working || s.writing) s.to_input.wait_for(lock, std::chrono::milliseconds(100));
        drop_in_flight(s);
        s.flushing = false;
        s.flow = GST_FLOW_OK;
        s.have_last = false;
        break;
    }
    default:
        // The frames in flight go out before an event that follows them:
        // EOS, new caps (theirs are the old ones), a segment, a gap.
        if (GST_EVENT_IS_SERIALIZED(event)) wait_until_out(self);
        break;
    }
    return GST_BASE_TRANSFORM_CLASS(gst_velkaro_parent_class)->sink_event(trans, event);
}

gboolean velkaro_query(GstBaseTransform *trans, GstPadDirection direction, GstQuery *query) {
    // Upstream asks for every buffer to be done with (before it changes its
    // pool, say): the frames in flight go out first.
    if (direction == GST_PAD_SINK && GST_QUERY_TYPE(query) == GST_QUERY_DRAIN) wait_until_out(self_of(trans));
    return GST_BASE_TRANSFORM_CLASS(gst_velkaro_parent_class)->query(trans, direction, query);
}

// The frames in flight hold up to kSlots buffers of the output's pool
// besides the ones downstream holds: room for them where that pool has a
// size.
gboolean velkaro_decide_allocation(GstBaseTransform *trans, GstQuery *query) {
    for (guint i = 0; i < gst_query_get_n_allocation_pools(query); ++i) {
        GstBufferPool *pool = nullptr;
        guint size = 0, min = 0, max = 0;
        gst_query_parse_nth_allocation_pool(query, i, &pool, &size, &min, &max);
        gst_query_set_nth_allocation_pool(query, i, pool, size, min + kSlots, max == 0 ? 0 : max + kSlots);
        if (pool != nullptr) gst_object_unref(pool);
    }
    return GST_BASE_TRANSFORM_CLASS(gst_velkaro_parent_class)->decide_allocation(trans, query);
}

// Upstream keeps its own buffers: the element only reads them (any
// strides, through the video meta) and lets them go once converted.  Offered
// a pool of ours, avdec_h264 decodes straight into it, still holds each
// picture as a reference when it pushes it, and so the decoder's base class
// copies every frame into newly allocated memory first; in its own pool it
// copies into recycled buffers.  Passing through, downstream answers.
gboolean velkaro_propose_allocation(GstBaseTransform *trans, GstQuery *decide_query, GstQuery *query) {
    if (gst_base_transform_is_passthrough(trans))
        return GST_BASE_TRANSFORM_CLASS(gst_velkaro_parent_class)->propose_allocation(trans, decide_query, query);
    gst_query_add_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
    return TRUE;
}

// --- properties -------------------------------------------------------------------

void velkaro_set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
    GstVelkaro *self = self_of(object);
    GST_OBJECT_LOCK(self);
    Settings &st = *self->settings;
    const int i = static_cast<int>(id);
    if (i >= PROP_TRACK_FIRST && i < PROP_TRACK_FIRST + kTrackCount) {
        st.track[i - PROP_TRACK_FIRST] = g_value_get_int(value);
        st.track_set[i - PROP_TRACK_FIRST] = true;
    } else if (i >= PROP_CHECK_FIRST && i < PROP_CHECK_FIRST + kCheckCount) {
        st.check[i - PROP_CHECK_FIRST] = g_value_get_boolean(value) != FALSE;
    } else if (i == PROP_MASK || i == PROP_SEQ || i == PROP_PLUGIN) {
        const gchar *v = g_value_get_string(value);
        std::string &to = i == PROP_MASK ? st.mask : i == PROP_SEQ ? st.seq : st.plugin;
        to = v != nullptr ? v : "";
        if (i == PROP_PLUGIN) ++st.plugin_generation;
    } else if (i == PROP_START) {
        st.start = g_value_get_int(value);
    } else {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
    GST_OBJECT_UNLOCK(self);
}

void velkaro_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
    GstVelkaro *self = self_of(object);
    GST_OBJECT_LOCK(self);
    const Settings &st = *self->settings;
    const int i = static_cast<int>(id);
    if (i >= PROP_TRACK_FIRST && i < PROP_TRACK_FIRST + kTrackCount) {
        const int t = i - PROP_TRACK_FIRST;
        g_value_set_int(value, st.track_set[t] ? st.track[t] : g_track_range[t].default_value);
    } else if (i >= PROP_CHECK_FIRST && i < PROP_CHECK_FIRST + kCheckCount) {
        g_value_set_boolean(value, st.check[i - PROP_CHECK_FIRST] ? TRUE : FALSE);
    } else if (i == PROP_MASK || i == PROP_SEQ || i == PROP_PLUGIN) {
        const std::string &v = i == PROP_MASK ? st.mask : i == PROP_SEQ ? st.seq : st.plugin;
        g_value_set_string(value, v.empty() ? nullptr : v.c_str());
    } else if (i == PROP_START) {
        g_value_set_int(value, st.start);
    } else {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
    GST_OBJECT_UNLOCK(self);
}

void velkaro_finalize(GObject *object) {
    GstVelkaro *self = self_of(object);
    release_plugin(*self->stream);
    delete self->stream;
    delete self->settings;
    self->stream = nullptr;
    self->settings = nullptr;
    G_OBJECT_CLASS(gst_velkaro_parent_class)->finalize(object);
}

// The layouts our conversions take, in and out alike.  Little-endian
// samples beyond 8 bits, as the machine's.
#define VELKARO_FORMATS                                                                                     \
    "{ I420, Y42B, Y444, I420_10LE, I422_10LE, Y444_10LE, I420_12LE, I422_12LE, Y444_12LE, Y444_16LE, "     \
    "GRAY8, GRAY16_LE, RGB, BGR, RGBA, BGRA, ARGB, ABGR, RGBx, BGRx, xRGB, xBGR }"

}  // namespace

static void gst_velkaro_class_init(GstVelkaroClass *klass) {
    GObjectClass *oc = G_OBJECT_CLASS(klass);
    GstElementClass *ec = GST_ELEMENT_CLASS(klass);
    GstBaseTransformClass *bc = GST_BASE_TRANSFORM_CLASS(klass);
    GstVideoFilterClass *vc = GST_VIDEO_FILTER_CLASS(klass);

    oc->set_property = velkaro_set_property;
    oc->get_property = velkaro_get_property;
    oc->finalize = velkaro_finalize;

    read_class_ranges();
    const auto flags =
        static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING);
    for (int i = 0; i < kTrackCount; ++i)
        g_object_class_install_property(
            oc, static_cast<guint>(PROP_TRACK_FIRST + i),
            g_param_spec_int(kTracks[i].name, kTracks[i].name, kTracks[i].blurb, g_track_range[i].minimum,
                             g_track_range[i].maximum, g_track_range[i].default_value, flags));
    for (int i = 0; i < kCheckCount; ++i)
        g_object_class_install_property(
            oc, static_cast<guint>(PROP_CHECK_FIRST + i),
            g_param_spec_boolean(kChecks[i].name, kChecks[i].name, kChecks[i].blurb, FALSE, flags));
    g_object_class_install_property(
        oc, PROP_MASK,
        g_param_spec_string("mask", "mask",
                            "Mask picture (24-bit BMP), loaded through the plug-in's button; unset: no mask",
                            nullptr, flags));
    g_object_class_install_property(
        oc, PROP_SEQ,
        g_param_spec_string("seq", "seq",
                            "Radius sequence (lines of frame number, radius), loaded through the plug-in's button",
                            nullptr, flags));
    g_object_class_install_property(
        oc, PROP_START,
        g_param_spec_int("start", "start", "Frame number of the stream's first frame", G_MININT, G_MAXINT, 0,
                         flags));
    g_object_class_install_property(
        oc, PROP_PLUGIN,
        g_param_spec_string("plugin", "plugin",
                            "Plug-in file to load (default: VELKARO_PLUGIN, else the Velkaro.so installed "
                            "beside this element)",
                            nullptr, flags));

    gst_element_class_set_static_metadata(ec, "Velkaro", "Filter/Effect/Video",
                                          "Turns the four quadrants of every frame round its centre",
                                          "the Velkaro authors <dev@velkaro.example>");
    GstCaps *caps = gst_caps_from_string(GST_VIDEO_CAPS_MAKE(VELKARO_FORMATS));
    gst_element_class_add_pad_template(ec, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, caps));
    gst_element_class_add_pad_template(ec, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
    gst_caps_unref(caps);

    bc->start = velkaro_start;
    bc->stop = velkaro_stop;
    bc->sink_event = velkaro_sink_event;
    bc->query = velkaro_query;
    bc->decide_allocation = velkaro_decide_allocation;
    bc->propose_allocation = velkaro_propose_allocation;
    bc->generate_output = velkaro_generate_output;
    vc->set_info = velkaro_set_info;
    vc->transform_frame = velkaro_transform_frame;
}

static void gst_velkaro_init(GstVelkaro *self) {
    self->settings = new Settings;
    self->stream = new Stream;
    GstPad *src = GST_BASE_TRANSFORM_SRC_PAD(self);
    g_base_src_activate_mode = GST_PAD_ACTIVATEMODEFUNC(src);
    gst_pad_set_activatemode_function(src, velkaro_src_activate_mode);
}

static gboolean plugin_init(GstPlugin *plugin) {
    GST_DEBUG_CATEGORY_INIT(velkaro_debug, "velkaro", 0, "the Velkaro filter");
    return gst_element_register(plugin, "velkaro", GST_RANK_NONE, gst_velkaro_get_type());
}

#define PACKAGE "velkaro"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, velkaro,
                  "Velkaro: turns the four quadrants of every video frame round its centre", plugin_init,
                  VELKARO_VERSION, "MIT/X11", "velkaro", "https://velkaro.example/")
