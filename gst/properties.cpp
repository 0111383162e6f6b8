// The element's properties: their table, their ranges read from the
// plug-in's definition once for the class, and their reading and writing.
#include "gst/properties.h"

#include <gst/gst.h>

#include <memory>
#include <vector>

#include "editor/editor_host.h"
#include "host/limits.h"
#include "gst/gstvelkaro.h"
#include "gst/plugin_file.h"

#define GST_CAT_DEFAULT velkaro_debug

namespace velkaro::gst {

const TrackSetting kTracks[kTrackCount] = {
    {"speed", "Rotation speed: the angle advances speed / 100 degrees a frame", TRACK_SPEED},
    {"radius", "Orbit radius in tenths of a per cent; 1000 passes through the quadrants' home centres",
     TRACK_RADIUS},
    {"cut", "Share of each quadrant's width and height kept after cropping, per cent", TRACK_CUT},
    {"bg", "Background: 0 black, 1 blue, 2 red, 3 magenta, 4 green, 5 cyan, 6 yellow, 7 white",
     TRACK_BACKGROUND},
};

const CheckSetting kChecks[kCheckCount] = {
    {"ccw", "Turn counter-clockwise", CHECK_COUNTER_CLOCKWISE},
    {"circle", "True-circle orbit instead of the ellipse through the home centres", CHECK_TRUE_CIRCLE},
    {"fixed90", "On the true circle, quadrants exactly 90 degrees apart", CHECK_FIXED_90},
    {"blend", "Average overlapping quadrants", CHECK_BLEND},
    {"ring", "Ring overlap order (quadrant 1 stays over quadrant 4)", CHECK_RING},
    {"swing", "The radius swings during a turn, up to radius", CHECK_SWING},
    {"strong", "With swing: the strong swing", CHECK_STRONG_SWING},
};

namespace {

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

}  // namespace

void install_properties(GObjectClass *oc) {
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
}

void set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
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

void get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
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

}  // namespace velkaro::gst
