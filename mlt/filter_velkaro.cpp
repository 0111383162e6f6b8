// The MLT filter service `velkaro`: each frame's picture through the plug-in
// file Velkaro.so, on a copy of the process's pool, exactly as the velkaro
// command renders it.  Its properties are control/'s settings by name (MLT
// animation strings, read at the frame's position within the filter), the
// side files `mask` and `seq`, `start` and `numbering`, and `plugin`.
#include "mlt/filter_velkaro.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <climits>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "control/alpha.h"
#include "control/colour.h"
#include "control/frame_number.h"
#include "control/frame_size.h"
#include "control/plugin_file.h"
#include "control/settings.h"
#include "control/side_files.h"
#include "host/limits.h"
#include "control/pool.h"
#include "mlt/image.h"

#ifndef VELKARO_MLT_TO_LIBDIR
#define VELKARO_MLT_TO_LIBDIR "../velkaro"
#endif

namespace velkaro::mlt {

namespace {

// What a filter has said, once in the process: MLT's log carries each
// thing once, not once a frame (melt makes its filters twice when it works
// out a profile from the clip).
bool first_time(const std::string &what) {
    static std::mutex m;
    static std::set<std::string> *said = new std::set<std::string>;
    std::lock_guard<std::mutex> lock(m);
    return said->insert(what).second;
}

// What one filter keeps between frames.
struct Instance {
    std::mutex m;
    // Side files the plug-in refused, by kind and name: their frames pass.
    std::set<std::string> refused;

    bool is_refused(const std::string &key) {
        std::lock_guard<std::mutex> lock(m);
        return refused.count(key) != 0;
    }
    void refuse(const std::string &key) {
        std::lock_guard<std::mutex> lock(m);
        refused.insert(key);
    }
};

// A side file as a refusal remembers it: its kind, its name, and the file's
// length and time, so that a file mended under the same name is tried again.
std::string side_key(const char *kind, const std::string &name) {
    struct stat st {};
    std::string key = std::string(kind) + "\n" + name;
    if (stat(name.c_str(), &st) == 0)
        key += "\n" + std::to_string(st.st_size) + "\n" + std::to_string(st.st_mtim.tv_sec) + "." +
               std::to_string(st.st_mtim.tv_nsec);
    return key;
}

void delete_instance(void *p) {
    delete static_cast<Instance *>(p);
}

Instance &instance_of(mlt_filter filter) {
    return *static_cast<Instance *>(mlt_properties_get_data(MLT_FILTER_PROPERTIES(filter), "_velkaro", nullptr));
}

void say_once(mlt_filter filter, int level, const std::string &text) {
    if (first_time(text)) mlt_log(MLT_FILTER_SERVICE(filter), level, "%s\n", text.c_str());
}

// A setting as the properties give it at one frame.
struct Reading {
    bool set = false;
    double value = 0;
    // The lowest and highest of its keys (a fixed value is its own).
    double lowest = 0, highest = 0;
};

// A value rounded to the nearest whole number, halves away from zero.
long long rounded(double v) {
    if (!(v == v)) return 0;
    if (v >= static_cast<double>(LLONG_MAX)) return LLONG_MAX;
    if (v <= static_cast<double>(LLONG_MIN)) return LLONG_MIN;
    return std::llround(v);
}

// `held`: each frame takes the last key at or before it (check boxes, the
// background); else MLT's own interpolation between the keys.
Reading read_setting(mlt_properties props, const char *name, int position, int length, bool held, double fps) {
    Reading r;
    if (mlt_properties_get(props, name) == nullptr) return r;
    r.set = true;
    r.value = mlt_properties_anim_get_double(props, name, position, length);
    r.lowest = r.highest = r.value;
    mlt_animation anim = mlt_properties_get_animation(props, name);
    const int keys = anim != nullptr ? mlt_animation_key_count(anim) : 0;
    if (keys <= 0) return r;
    mlt_property p = mlt_property_init();
    mlt_animation_item_s item{};
    item.property = p;
    bool have = false;
    for (int i = 0; i < keys; ++i) {
        if (mlt_animation_key_get(anim, &item, i) != 0) continue;
        const double v = mlt_property_get_double(p, fps, nullptr);
        if (!have || v < r.lowest) r.lowest = v;
        if (!have || v > r.highest) r.highest = v;
        // Keys are in order: the first, then each one at or before the frame.
        if (held && (!have || item.frame <= position)) r.value = v;
        have = true;
    }
    mlt_property_close(p);
    return r;
}

// The settings of one frame, read from the properties.
struct FrameSettings {
    std::vector<Reading> readings;  // in setting_table()'s order
    std::string mask, seq;
};

// The values the plug-in gets: keys outside a setting's range refused, a
// curve's overshoot between keys clamped to it.
SettingValues values_for(const FILTER_DLL &def, const FrameSettings &fs) {
    SettingValues v;
    const std::vector<SettingSpec> &table = setting_table();
    for (size_t i = 0; i < table.size(); ++i) {
        const SettingSpec &spec = table[i];
        const Reading &r = fs.readings[i];
        if (!r.set) continue;
        const SettingRange range = setting_range(def, spec);
        check_setting(def, spec, rounded(r.lowest));
        check_setting(def, spec, rounded(r.highest));
        long long n = rounded(r.value);
        if (n < range.minimum) n = range.minimum;
        if (n > range.maximum) n = range.maximum;
        if (spec.kind == SettingKind::TrackBar)
            v.track[static_cast<size_t>(spec.index)] = static_cast<int>(n);
        else
            v.check[static_cast<size_t>(spec.index)] = n != 0;
    }
    return v;
}

// A side file the plug-in did not take: its words, for MLT's log.
struct SideFileFailed : std::runtime_error {
    SideFileFailed(const std::string &which, const std::string &text) : std::runtime_error(text), key(which) {}
    std::string key;  // side_key()
};

std::string words_of(const SideFileLoad &load) {
    std::string text;
    for (const PluginMessage &m : load.messages) text += m.caption + ": " + m.text + "\n";
    text += load.failure;
    if (!load.reason.empty()) text += "\n" + load.reason;
    return text;
}

// The side files of `fs` put on a copy that holds another filter's.
void side_files_into(mlt_filter filter, EditorHost &host, const FrameSettings &fs) {
    for (const SideFileSpec &spec : side_file_table()) {
        const std::string &name = spec.kind == SideFileKind::Mask ? fs.mask : fs.seq;
        if (name.empty()) {
            if (spec.kind == SideFileKind::Mask)
                clear_mask(host);
            else
                stop_using_sequence(host);
            continue;
        }
        SideFileLoad load;
        try {
            load = load_side_file(host, spec.kind, name);
        } catch (const SideFileRefused &e) {
            throw SideFileFailed(side_key(spec.name, name), e.what());
        }
        if (!load.loaded) throw SideFileFailed(side_key(spec.name, name), words_of(load));
        if (!load.warning.empty()) say_once(filter, MLT_LOG_WARNING, load.warning);
    }
}

// The plug-in file, as the GStreamer element finds it.
std::string plugin_path(const char *named) {
    PluginSearch s;
    s.named = named != nullptr ? named : "";
    s.named_how = "property plugin";
    s.read_environment = true;
    const std::string here = library_folder(reinterpret_cast<const void *>(&filter_velkaro_init));
    s.folders.push_back(here);
    // Through a folder of links (a build tree's MLT_REPOSITORY): where the
    // library itself is.
    std::string real = here;
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void *>(&filter_velkaro_init), &info) != 0 && info.dli_fname != nullptr) {
        if (char *r = realpath(info.dli_fname, nullptr)) {
            const std::string full = r;
            std::free(r);
            const size_t slash = full.rfind('/');
            if (slash != std::string::npos) real = full.substr(0, slash);
        }
    }
    if (real != here) s.folders.push_back(real);
    s.folders.push_back(real + "/..");
    s.folders.push_back(real + "/" VELKARO_MLT_TO_LIBDIR);
    s.how_to_name = "the property plugin or VELKARO_PLUGIN";
    return find_plugin_file(s);
}

ColourTags tags_of(mlt_properties frame_props) {
    ColourTags t;
    switch (mlt_properties_get_int(frame_props, "colorspace")) {
    case 601:
    case 470:
    case 170: t.matrix = ColourTags::Matrix::Bt601; break;
    case 709: t.matrix = ColourTags::Matrix::Bt709; break;
    case 2020: t.matrix = ColourTags::Matrix::Bt2020; break;
    case 0: break;
    default: t.matrix = ColourTags::Matrix::Other; break;
    }
    if (mlt_properties_get(frame_props, "full_range") != nullptr)
        t.range = mlt_properties_get_int(frame_props, "full_range") ? ColourTags::Range::Full
                                                                     : ColourTags::Range::Limited;
    return t;
}

// FFmpeg's name of the layout the frame's producer decodes into, or null.
const char *decoded_layout(mlt_frame frame) {
    mlt_producer producer = mlt_frame_get_original_producer(frame);
    // A cut of a producer, a chain round a file's producer (MLT 7): the
    // producer of the file.
    for (int depth = 0; producer != nullptr && depth < 8; ++depth) {
        if (mlt_producer_is_cut(producer)) {
            producer = mlt_producer_cut_parent(producer);
        } else if (mlt_service_identify(MLT_PRODUCER_SERVICE(producer)) == mlt_service_chain_type) {
            producer = mlt_chain_get_source(reinterpret_cast<mlt_chain>(producer));
        } else {
            break;
        }
    }
    if (producer == nullptr) return nullptr;
    mlt_properties p = MLT_PRODUCER_PROPERTIES(producer);
    const int index = mlt_properties_get_int(p, "video_index");
    const std::string key = "meta.media." + std::to_string(index) + ".codec.pix_fmt";
    return mlt_properties_get(p, key.c_str());
}

int get_image(mlt_frame frame, uint8_t **image, mlt_image_format *format, int *width, int *height, int writable) {
    (void)writable;
    mlt_filter filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    mlt_properties props = MLT_FILTER_PROPERTIES(filter);
    Instance &self = instance_of(filter);

    // The frame's settings, at its position within the filter.
    FrameSettings fs;
    std::string named_plugin;
    int start = 0;
    int64_t position = 0;
    {
        mlt_service_lock(MLT_FILTER_SERVICE(filter));
        const mlt_position at = mlt_filter_get_position(filter, frame);
        const mlt_position length = mlt_filter_get_length2(filter, frame);
        mlt_profile profile = mlt_service_profile(MLT_FILTER_SERVICE(filter));
        const double fps = profile != nullptr ? mlt_profile_fps(profile) : 25.0;
        for (const SettingSpec &spec : setting_table()) {
            const bool held = spec.kind == SettingKind::CheckBox || spec.index == TRACK_BACKGROUND;
            fs.readings.push_back(read_setting(props, spec.name, at, length, held, fps));
        }
        if (const char *m = mlt_properties_get(props, "mask")) fs.mask = m;
        if (const char *s = mlt_properties_get(props, "seq")) fs.seq = s;
        if (const char *p = mlt_properties_get(props, "plugin")) named_plugin = p;
        start = mlt_properties_get_int(props, "start");
        const char *numbering = mlt_properties_get(props, "numbering");
        if (numbering != nullptr && std::string(numbering) == "source")
            position = mlt_frame_original_position(frame);
        else
            position = at;
        if (numbering != nullptr && std::string(numbering) != "source" && std::string(numbering) != "filter" &&
            *numbering != '\0')
            say_once(filter, MLT_LOG_WARNING,
                     std::string("numbering ") + numbering + " is neither filter nor source: counting from the filter's first frame");
        mlt_service_unlock(MLT_FILTER_SERVICE(filter));
    }

    const mlt_image_format asked = *format;
    const char *decoded = decoded_layout(frame);
    *format = format_to_ask(decoded, *width, *height);
    const int error = mlt_frame_get_image(frame, image, format, width, height, 1);
    if (error != 0 || *image == nullptr) return error;
    const int w = *width, h = *height;
    mlt_log_debug(MLT_FILTER_SERVICE(filter), "asked %s, gave %s (decoded %s)\n", mlt_image_format_name(asked), mlt_image_format_name(*format), decoded != nullptr ? decoded : "unknown");
    if (!takes_format(*format) || !takes_size(*format, w, h)) {
        say_once(filter, MLT_LOG_WARNING,
                 std::string("frames of ") + mlt_image_format_name(*format) + " " + std::to_string(w) + "x" +
                     std::to_string(h) + " pass unfiltered: the filter takes yuv420p, yuv422 and yuv422p16 of even sizes, rgb and rgba");
        return 0;
    }
    if (!frame_fits(w, h)) {
        say_once(filter, MLT_LOG_WARNING,
                 "frames of " + std::to_string(w) + "x" + std::to_string(h) +
                     " pass unfiltered: the filter works on frames up to " + std::to_string(FRAME_MAX_W) + "x" +
                     std::to_string(FRAME_MAX_H));
        return 0;
    }
    if ((!fs.mask.empty() && self.is_refused(side_key("mask", fs.mask))) ||
        (!fs.seq.empty() && self.is_refused(side_key("seq", fs.seq))))
        return 0;

    try {
        const std::string path = plugin_path(named_plugin.empty() ? nullptr : named_plugin.c_str());
        const int number = filter_frame_number(start, position);
        mlt_log_debug(MLT_FILTER_SERVICE(filter), "frame number %d\n", number);
        const ImageConversion conv(*format, decide_colour(tags_of(MLT_FRAME_PROPERTIES(frame))));
        // One buffer for each of MLT's threads, reused frame after frame.
        thread_local Frame buffer;
        if (buffer.w != w || buffer.h != h) buffer = Frame(w, h);
        Frame &pixels = buffer;  // named here: the copy's thread has a buffer of its own
        conv.to_editor(*image, w, h, pixels);
        // RGBA's alpha goes through the plug-in as the picture does: a second
        // pass of the same frame on the same copy (control/alpha.h).
        const bool with_alpha = *format == mlt_image_rgba;
        thread_local Frame alpha_buffer;
        Frame &alpha = alpha_buffer;
        const size_t row_bytes = static_cast<size_t>(w) * 4;
        if (with_alpha) alpha_to_frame(*image + 3, row_bytes, 4, w, h, alpha);
        // A copy of the process's one pool, for this frame: one that holds
        // this filter's side files where one is free.
        control::CopyRequest request;
        request.plugin = path;
        request.source = "velkaro";
        request.holds = side_key("mask", fs.mask) + "\n" + side_key("seq", fs.seq);
        request.put = [&](control::PluginCopy &c) { side_files_into(filter, *c.host, fs); };
        request.work = [&](control::PluginCopy &c) {
            EditorHost &host = *c.host;
            apply_settings(host, values_for(host.definition(), fs));
            host.set_rgb2yc_matrix(conv.matrix());
            host.set_saving(true);  // as the command renders
            host.process(pixels, number);
            if (with_alpha) process_alpha(host, alpha, number);
        };
        control::CopyPool::process().run(request);
        conv.from_editor(pixels, *image, w, h);
        if (with_alpha) frame_to_alpha(alpha, *image + 3, row_bytes, 4, w, h);
    } catch (const SideFileFailed &e) {
        self.refuse(e.key);
        say_once(filter, MLT_LOG_ERROR, std::string(e.what()) + "\nframes pass unfiltered");
    } catch (const std::exception &e) {
        say_once(filter, MLT_LOG_ERROR, std::string(e.what()) + "; frames pass unfiltered");
    }
    return 0;
}

mlt_frame process(mlt_filter filter, mlt_frame frame) {
    mlt_frame_push_service(frame, filter);
    mlt_frame_push_get_image(frame, get_image);
    return frame;
}

}  // namespace

}  // namespace velkaro::mlt

extern "C" mlt_filter filter_velkaro_init(mlt_profile profile, mlt_service_type type, const char *id, char *arg) {
    (void)profile;
    (void)type;
    (void)id;
    mlt_filter filter = mlt_filter_new();
    if (filter == nullptr) return nullptr;
    filter->process = velkaro::mlt::process;
    mlt_properties props = MLT_FILTER_PROPERTIES(filter);
    mlt_properties_set_data(props, "_velkaro", new velkaro::mlt::Instance, 0, velkaro::mlt::delete_instance, nullptr);
    if (arg != nullptr && *arg != '\0') mlt_properties_set(props, "plugin", arg);
    return filter;
}
