// The element's properties: one for each setting of control's table, by its
// name and help, with the range and default of the plug-in found when the
// class is made; the background as an enum of its colours; the side files
// by control's table; the first frame's number and the plug-in file.
#include "gst/properties.h"

#include <gst/controller/gstdirectcontrolbinding.h>
#include <gst/gst.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <memory>
#include <vector>

#include "control/plugin_file.h"
#include "control/side_files.h"
#include "gst/gstvelkaro.h"
#include "gst/plugin_calls.h"
#include "host/limits.h"

// Turns the setting table into GObject properties and later turns property text and control
// bindings back into setting values. install_properties runs first: it fills g_ranges from a
// plug-in file and gives each table row the property id that set_property and get_property later
// map back to the row. Those two only move values in and out of the instance's Settings, under the
// object's lock. parse_keys_property reads the `keys` text into keyed settings, which put_keys
// evaluates at a frame; put_controlled does the like for control bindings at a time. Both
// overwrite entries in the SettingValues handed to them and leave the rest as they were.
#define GST_CAT_DEFAULT velkaro_debug

namespace velkaro::gst {
namespace {

// The table's help as a blurb, a sentence (its title is the nick that
// gst-inspect-1.0 shows beside the name).
std::string blurb_of(const char *help) {
    // The cast to unsigned char matters: toupper is undefined for a negative char, which a byte
    // above 127 can be.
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

// Id 0 is reserved by GObject, so table row i has id i + 1. The ids after the rows depend on the
// table's size and are worked out at run time, which is why the accessors compare in an if chain
// and not a switch.
enum {
    PROP_0,
    PROP_SETTING_FIRST,
    // one for each setting of the table, then:
};

guint setting_count() {
    return static_cast<guint>(setting_table().size());
}
// The fixed properties follow the table's rows. With 10 rows, the settings take ids 1 to 10, the
// mask 11, and the others 12 to 16. A further property needs an offset of its own, or two would
// share an id.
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
guint prop_keys() {
    return prop_mask() + 4;
}
guint prop_fit() {
    return prop_mask() + 5;
}

// The settings' ranges as the class describes them: the definition of the
// plug-in found when the class was made (properties' ranges are fixed
// then), or the widest ranges when none was found.
struct ClassRange {
    // Also what check boxes keep, since read_class_ranges fills in track bars only.
    int minimum = G_MININT;
    int maximum = G_MAXINT;
    int default_value = 0;
};
// Runs parallel to setting_table(): entry i describes row i. It is filled while the class is set
// up, before an instance can exist, and is only read after that, so it needs no lock.
std::vector<ClassRange> g_ranges;

// No instance exists yet, so the search is made with an empty name, leaving the environment and
// the library's surroundings. Only numbers are copied out of the definition, because the module is
// let go when the try block ends.
void read_class_ranges() {
    // Filled before anything can throw, so that each row has an entry for install_properties to
    // index even when no plug-in loads.
    g_ranges.assign(setting_table().size(), ClassRange{});
    try {
        const std::string path = element_plugin_file("");
        const std::unique_ptr<PluginModule> module = load_plugin_file(path);
        for (size_t i = 0; i < setting_table().size(); ++i) {
            const SettingSpec &spec = setting_table()[i];
            if (spec.kind != SettingKind::TrackBar) continue;
            const SettingRange r = setting_range(*module->definition(), spec);
            // A reversed range could hold no default, and GLib refuses a property whose default
            // lies outside its range; the row keeps the widest range instead.
            if (r.minimum > r.maximum) continue;
            g_ranges[i] = {r.minimum, r.maximum, r.default_value};
        }
    } catch (const std::exception &e) {
        // Not fatal: the class still registers, so the element can be inspected and given its
        // `plugin` property later.
        GST_WARNING("%s: the settings take any value until a plug-in is loaded", e.what());
    }
}

// The one test for which track bar is an enum. Installing, setting and getting must agree on it,
// since reading an enum GValue as an int fails in GLib.
bool is_background(const SettingSpec &spec) {
    return spec.kind == SettingKind::TrackBar && spec.index == TRACK_BACKGROUND;
}

}  // namespace

GType background_type() {
    static GType type = 0;
    // Threads may ask for the type at the same time: one registers it while the others wait, as a
    // type name can be registered only once. GLib keeps the pointer to kBackgrounds, so that table
    // must last as long as the process.
    if (g_once_init_enter(&type)) {
        const GType t = g_enum_register_static("GstVelkaroBackground", kBackgrounds);
        g_once_init_leave(&type, t);
    }
    return type;
}

void install_properties(GObjectClass *oc) {
    // Must come before the loop, which takes each row's range and default from g_ranges.
    read_class_ranges();
    const auto flags =
        static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING);
    // Without the static-strings flag GLib duplicates the texts. Properties whose blurb is a local
    // std::string need this, as the string is gone once the function or loop turn ends.
    const auto flags_copied = static_cast<GParamFlags>(G_PARAM_READWRITE | GST_PARAM_MUTABLE_PLAYING);
    // Every track bar and check box but the background can be driven by
    // GStreamer's controller (GES keys effects through it); an enum it maps
    // over 0 to 1, so the background is keyed through `keys` only.
    const auto flags_controlled = static_cast<GParamFlags>(flags_copied | GST_PARAM_CONTROLLABLE);
    for (guint i = 0; i < setting_count(); ++i) {
        const SettingSpec &spec = setting_table()[i];
        const ClassRange &r = g_ranges[i];
        // The blurb is made here: GLib keeps its own copy.
        const std::string blurb = blurb_of(spec.help);
        GParamSpec *p = nullptr;
        if (is_background(spec)) {
            // GLib accepts only a registered value as an enum's default, so one outside 0 to 7
            // becomes 0, black.
            const int def = r.default_value >= 0 && r.default_value <= 7 ? r.default_value : 0;
            p = g_param_spec_enum(spec.name, spec.title, blurb.c_str(),
                                  background_type(), def, flags_copied);
        } else if (spec.kind == SettingKind::TrackBar) {
            // GLib checks a value against this range before set_property sees it. With the
            // fallback range, any int gets through.
            p = g_param_spec_int(spec.name, spec.title, blurb.c_str(), r.minimum, r.maximum, r.default_value,
                                 flags_controlled);
        } else {
            // A check box starts off whatever the plug-in's definition says; its g_ranges entry is
            // not used here.
            p = g_param_spec_boolean(spec.name, spec.title, blurb.c_str(), FALSE, flags_controlled);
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
    g_object_class_install_property(
        oc, prop_fit(),
        g_param_spec_boolean("fit", "Fit",
                             "Frames larger than the filter's limit are scaled down for the filter, keeping their "
                             "aspect, and back up, as the command's --fit (off: they pass through unchanged); read "
                             "when the stream's caps are set",
                             FALSE, flags));
    g_object_class_install_property(
        oc, prop_keys(),
        g_param_spec_string("keys", "Keys",
                            "Settings that change over the stream, as the command's keys: items NAME=KEYS apart by "
                            "spaces, such as \"radius=0=100;40=500 ccw=0=0;24=1\" (positions: the stream's frames, "
                            "from 0; = linear, |= held, ~= smooth); they win over the setting's property",
                            nullptr, flags));
}

// Can run on an application thread while frames are passing, hence the lock around the whole body.
// It only stores: no file is opened and no keys are parsed here, so a bad path or bad keys text is
// not reported by setting the property.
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
        // A std::string cannot be assigned a null pointer, so NULL is stored as empty, which
        // stands for unset; get_property turns it back into NULL.
        to = v != nullptr ? v : "";
        // Counts every setting, even of the same path, so PluginCalls::plugin_path sees a
        // different number and searches again. Only equality is compared, so wrapping round does
        // no harm.
        if (id == prop_plugin()) ++st.plugin_generation;
    } else if (id == prop_start()) {
        st.start = g_value_get_int(value);
    } else if (id == prop_fit()) {
        st.fit = g_value_get_boolean(value) != FALSE;
    } else if (id == prop_keys()) {
        const gchar *v = g_value_get_string(value);
        // Kept as text because parsing needs the stream's frame rate, which is not known here.
        st.keys = v != nullptr ? v : "";
    } else {
        // Falls through to the unlock below; a return from any branch would leave the object
        // locked.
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
        // An optional: empty means the property was never set.
        const auto &track = st.values.track[static_cast<size_t>(spec.index)];
        if (is_background(spec))
            g_value_set_enum(value, track ? *track : g_ranges[i].default_value);
        else if (spec.kind == SettingKind::TrackBar)
            g_value_set_int(value, track ? *track : g_ranges[i].default_value);
        else
            g_value_set_boolean(value, st.values.check[static_cast<size_t>(spec.index)] ? TRUE : FALSE);
    } else if (id == prop_mask() || id == prop_seq() || id == prop_plugin()) {
        const std::string &v = id == prop_mask() ? st.mask : id == prop_seq() ? st.seq : st.plugin;
        // g_value_set_string copies the text, so the caller's value stays good after the lock is
        // released and the setting changes.
        g_value_set_string(value, v.empty() ? nullptr : v.c_str());
    } else if (id == prop_start()) {
        g_value_set_int(value, st.start);
    } else if (id == prop_fit()) {
        g_value_set_boolean(value, st.fit ? TRUE : FALSE);
    } else if (id == prop_keys()) {
        g_value_set_string(value, st.keys.empty() ? nullptr : st.keys.c_str());
    } else {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
    GST_OBJECT_UNLOCK(self);
}

// Items are split at white space, so the keys of one setting cannot contain any. In
// "radius=0=100;40=500" the first = ends the name, "radius", and "0=100;40=500" goes to the keys
// parser. Empty text gives an empty list; a bad item throws UsageError and nothing is returned.
std::vector<KeyedProperty> parse_keys_property(const std::string &text, keys::Rate rate) {
    std::vector<KeyedProperty> out;
    std::istringstream items(text);
    std::string item;
    while (items >> item) {
        const size_t eq = item.find('=');
        // With no = in the item, the whole of it becomes the name. A bare "radius" therefore finds
        // its setting, and is refused only by the npos test below.
        const std::string name = item.substr(0, eq);
        const SettingSpec *spec = find_setting(name);
        if (eq == std::string::npos || eq == 0 || spec == nullptr) {
            std::string names;
            for (const SettingSpec &s : setting_table()) names += std::string(names.empty() ? "" : ", ") + s.name;
            throw UsageError("keys: \"" + item + "\" is not NAME=KEYS of a setting (" + names + ")");
        }
        // Comparing pointers is enough, as each setting has one row in the table.
        for (const KeyedProperty &k : out)
            if (k.spec == spec) throw UsageError("keys: " + name + " is given twice");
        // Relies on find_setting returning a pointer into setting_table() itself; a pointer to a
        // copy would make this subtraction meaningless.
        const size_t i = static_cast<size_t>(spec - setting_table().data());
        // This is the check box's range, 0 or 1. The last field is true for check boxes and the
        // background, which are choices, and false for the other track bars, which are amounts.
        keys::Range range{name, 0, 1, true};
        if (spec->kind == SettingKind::TrackBar) {
            // Before the class is set up g_ranges is empty, and the widest range stands in.
            const ClassRange &r = i < g_ranges.size() ? g_ranges[i] : ClassRange{};
            range = {name, r.minimum, r.maximum, is_background(*spec)};
        }
        out.push_back({spec, keys::Setting::parse(item.substr(eq + 1), rate, range)});
    }
    return out;
}

// Settings without keys keep what `values` already holds. The position counts the stream's frames
// from 0, so a number shifted by the `start` property would read the keys at the wrong place.
void put_keys(const std::vector<KeyedProperty> &keyed, std::int64_t source_frame, SettingValues &values) {
    for (const KeyedProperty &k : keyed) {
        const int v = k.setting.value_at(source_frame);
        if (k.spec->kind == SettingKind::TrackBar)
            values.track[static_cast<size_t>(k.spec->index)] = v;
        else
            values.check[static_cast<size_t>(k.spec->index)] = v != 0;
    }
}

namespace {

// The double a binding gives a property at `time`, before GStreamer makes
// it the property's type: a direct binding's from its control source (over
// 0 to 1 mapped onto the property's range as the binding maps it, or as it
// is where the binding is absolute), any other binding's value as a number.
bool raw_value(GstControlBinding *binding, GParamSpec *pspec, GstClockTime time, double *out) {
    // The control source is read directly because the binding would hand back a value already
    // rounded to the property's type, and put_controlled does its own conversion.
    if (GST_IS_DIRECT_CONTROL_BINDING(binding)) {
        GstControlSource *source = nullptr;
        gboolean absolute = FALSE;
        // g_object_get gives a reference of our own to the source, which is dropped as soon as the
        // value is read, before either outcome returns.
        g_object_get(binding, "control-source", &source, "absolute", &absolute, nullptr);
        if (source == nullptr) return false;
        gdouble v = 0;
        const bool got = gst_control_source_get_value(source, time, &v) != FALSE;
        gst_object_unref(source);
        // A source may have no value at this time; the setting then keeps the one it had.
        if (!got) return false;
        if (!absolute && G_IS_PARAM_SPEC_INT(pspec)) {
            // For a range of -360 to 360, a source value of 0.25 gives -360 + 720 * 0.25 = -180.
            // The subtraction is done in double, since the widest int range would overflow an int.
            // A boolean is not mapped and stays on the 0 to 1 scale.
            const GParamSpecInt *ip = G_PARAM_SPEC_INT(pspec);
            const double s = std::clamp(v, 0.0, 1.0);
            // The binding's own mapping, before it rounds.
            v = ip->minimum + (static_cast<double>(ip->maximum) - ip->minimum) * s;
        }
        *out = v;
        return true;
    }
    // The binding allocates this value for the caller, so it must be both unset and freed, also
    // when its type is not one we can use.
    GValue *got = gst_control_binding_get_value(binding, time);
    if (got == nullptr) return false;
    bool ok = true;
    if (G_VALUE_HOLDS_INT(got))
        *out = g_value_get_int(got);
    else if (G_VALUE_HOLDS_BOOLEAN(got))
        *out = g_value_get_boolean(got) ? 1 : 0;
    else
        ok = false;
    g_value_unset(got);
    g_free(got);
    return ok;
}

}  // namespace

// Writes to `values` and not through set_property, so what the application set on the element is
// left alone. With no valid time or no active binding it returns at once and changes nothing.
void put_controlled(GstObject *object, GstClockTime time, SettingValues &values) {
    if (!GST_CLOCK_TIME_IS_VALID(time) || !gst_object_has_active_control_bindings(object)) return;
    for (const SettingSpec &spec : setting_table()) {
        // Not installed as controllable, and its property is an enum, so the int cast below would
        // not fit it.
        if (is_background(spec)) continue;
        // Returns a new reference, released at the end of the loop turn; a `continue` added
        // between the two would leak it.
        GstControlBinding *binding = gst_object_get_control_binding(object, spec.name);
        if (binding == nullptr) continue;
        double v = 0;
        const bool got = !gst_control_binding_is_disabled(binding) && raw_value(binding, binding->pspec, time, &v);
        if (got && spec.kind == SettingKind::TrackBar) {
            // The cast holds because track bars other than the background are installed as int
            // properties; the limits are those the class was given.
            const GParamSpecInt *ip = G_PARAM_SPEC_INT(binding->pspec);
            values.track[static_cast<size_t>(spec.index)] = keys::whole_value(v, ip->minimum, ip->maximum);
        } else if (got) {
            // On from the halfway point: 0.49 is off, 0.5 is on. A typed boolean arrives from
            // raw_value as 0 or 1 and passes through unchanged.
            values.check[static_cast<size_t>(spec.index)] = v >= 0.5;
        }
        gst_object_unref(binding);
    }
}

}  // namespace velkaro::gst
