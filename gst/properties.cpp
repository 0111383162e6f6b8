// The element's properties: one for each setting of control's table, by its
// name and help, with the range and default of the plug-in found when the
// class is made; the background as an enum of its colours; the side files
// by control's table; the first frame's number and the plug-in file.
#include "gst/properties.h"

#include <gst/gst.h>

#include <cctype>
#include <memory>
#include <vector>

#include "control/plugin_file.h"
#include "control/side_files.h"
#include "gst/gstvelkaro.h"
#include "gst/plugin_calls.h"
#include "host/limits.h"

#define GST_CAT_DEFAULT velkaro_debug

namespace velkaro::gst {
namespace {

// The table's help as a blurb, a sentence (its title is the nick that
// gst-inspect-1.0 shows beside the name).
std::string blurb_of(const char *help) {
    std::string s = help;
    if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    return s;
}

// The background's colours, the plug-in's 0 to 7.
const GEnumValue kBackgrounds[] = {
    {0, "Black", "black"},     {1, "Blue", "blue"}, {2, "Red", "red"},       {3, "Magenta", "magenta"},
    {4, "Green", "green"},     {5, "Cyan", "cyan"}, {6, "Yellow", "yellow"}, {7, "White", "white"},
    {0, nullptr, nullptr},
};

enum {
    PROP_0,
    PROP_SETTING_FIRST,
    // one for each setting of the table, then:
};

guint setting_count() {
    return static_cast<guint>(setting_table().size());
}
guint prop_mask() {
    return PROP_SETTING_FIRST + setting_count();
}
guint prop_seq() {
    return prop_mask() + 1;
}
guint prop_start() {
    return prop_mask() + 2;
}
guint prop_plugin() {
    return prop_mask() + 3;
}

// The settings' ranges as the class describes them: the definition of the
// plug-in found when the class was made (properties' ranges are fixed
// then), or the widest ranges when none was found.
struct ClassRange {
    int minimum = G_MININT;
    int maximum = G_MAXINT;
    int default_value = 0;
};
std::vector<ClassRange> g_ranges;

void read_class_ranges() {
    g_ranges.assign(setting_table().size(), ClassRange{});
    try {
        const std::string path = element_plugin_file("");
        const std::unique_ptr<PluginModule> module = load_plugin_file(path);
        for (size_t i = 0; i < setting_table().size(); ++i) {
            const SettingSpec &spec = setting_table()[i];
            if (spec.kind != SettingKind::TrackBar) continue;
            const SettingRange r = setting_range(*module->definition(), spec);
            if (r.minimum > r.maximum) continue;
            g_ranges[i] = {r.minimum, r.maximum, r.default_value};
        }
    } catch (const std::exception &e) {
        GST_WARNING("%s: the settings take any value until a plug-in is loaded", e.what());
    }
}

bool is_background(const SettingSpec &spec) {
    return spec.kind == SettingKind::TrackBar && spec.index == TRACK_BACKGROUND;
}

}  // namespace

GType background_type() {
    static GType type = 0;
    if (g_once_init_enter(&type)) {
        const GType t = g_enum_register_static("GstVelkaroBackground", kBackgrounds);
        g_once_init_leave(&type, t);
    }
    return type;
}

void install_properties(GObjectClass *oc) {
    read_class_ranges();
    const auto flags =
        static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING);
    const auto flags_copied = static_cast<GParamFlags>(G_PARAM_READWRITE | GST_PARAM_MUTABLE_PLAYING);
    for (guint i = 0; i < setting_count(); ++i) {
        const SettingSpec &spec = setting_table()[i];
        const ClassRange &r = g_ranges[i];
        // The blurb is made here: GLib keeps its own copy.
        const std::string blurb = blurb_of(spec.help);
        GParamSpec *p = nullptr;
        if (is_background(spec)) {
            const int def = r.default_value >= 0 && r.default_value <= 7 ? r.default_value : 0;
            p = g_param_spec_enum(spec.name, spec.title, blurb.c_str(),
                                  background_type(), def, flags_copied);
        } else if (spec.kind == SettingKind::TrackBar) {
            p = g_param_spec_int(spec.name, spec.title, blurb.c_str(), r.minimum, r.maximum, r.default_value,
                                 flags_copied);
        } else {
            p = g_param_spec_boolean(spec.name, spec.title, blurb.c_str(), FALSE, flags_copied);
        }
        g_object_class_install_property(oc, PROP_SETTING_FIRST + i, p);
    }
    const std::string mask_help = blurb_of(side_file_spec(SideFileKind::Mask).help) + "; unset: no mask";
    const std::string seq_help = blurb_of(side_file_spec(SideFileKind::Sequence).help) + "; unset: none";
    g_object_class_install_property(oc, prop_mask(),
                                    g_param_spec_string(side_file_spec(SideFileKind::Mask).name, "Mask",
                                                        mask_help.c_str(), nullptr, flags_copied));
    g_object_class_install_property(oc, prop_seq(),
                                    g_param_spec_string(side_file_spec(SideFileKind::Sequence).name,
                                                        "Radius sequence", seq_help.c_str(), nullptr, flags_copied));
    g_object_class_install_property(
        oc, prop_start(),
        g_param_spec_int("start", "Start", "Frame number the filter sees for the stream's first frame", G_MININT,
                         G_MAXINT, 0, flags));
    g_object_class_install_property(
        oc, prop_plugin(),
        g_param_spec_string("plugin", "Plug-in file",
                            "Plug-in file to load (default: VELKARO_PLUGIN, else the Velkaro.so installed "
                            "beside this element)",
                            nullptr, flags));
}

void set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
    GstVelkaro *self = self_of(object);
    GST_OBJECT_LOCK(self);
    Settings &st = *self->settings;
    if (id >= PROP_SETTING_FIRST && id < PROP_SETTING_FIRST + setting_count()) {
        const SettingSpec &spec = setting_table()[id - PROP_SETTING_FIRST];
        if (is_background(spec))
            st.values.track[static_cast<size_t>(spec.index)] = g_value_get_enum(value);
        else if (spec.kind == SettingKind::TrackBar)
            st.values.track[static_cast<size_t>(spec.index)] = g_value_get_int(value);
        else
            st.values.check[static_cast<size_t>(spec.index)] = g_value_get_boolean(value) != FALSE;
    } else if (id == prop_mask() || id == prop_seq() || id == prop_plugin()) {
        const gchar *v = g_value_get_string(value);
        std::string &to = id == prop_mask() ? st.mask : id == prop_seq() ? st.seq : st.plugin;
        to = v != nullptr ? v : "";
        if (id == prop_plugin()) ++st.plugin_generation;
    } else if (id == prop_start()) {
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
    if (id >= PROP_SETTING_FIRST && id < PROP_SETTING_FIRST + setting_count()) {
        const size_t i = id - PROP_SETTING_FIRST;
        const SettingSpec &spec = setting_table()[i];
        const auto &track = st.values.track[static_cast<size_t>(spec.index)];
        if (is_background(spec))
            g_value_set_enum(value, track ? *track : g_ranges[i].default_value);
        else if (spec.kind == SettingKind::TrackBar)
            g_value_set_int(value, track ? *track : g_ranges[i].default_value);
        else
            g_value_set_boolean(value, st.values.check[static_cast<size_t>(spec.index)] ? TRUE : FALSE);
    } else if (id == prop_mask() || id == prop_seq() || id == prop_plugin()) {
        const std::string &v = id == prop_mask() ? st.mask : id == prop_seq() ? st.seq : st.plugin;
        g_value_set_string(value, v.empty() ? nullptr : v.c_str());
    } else if (id == prop_start()) {
        g_value_set_int(value, st.start);
    } else {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
    GST_OBJECT_UNLOCK(self);
}

}  // namespace velkaro::gst
