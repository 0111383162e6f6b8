// The element's properties: the filter's settings as control/settings.h
// names and explains them (their ranges and defaults the plug-in's own),
// the background as an enum of its colours, the side files, the first
// frame's number and the plug-in file; what they say at a frame.
#ifndef VELKARO_GST_PROPERTIES_H
#define VELKARO_GST_PROPERTIES_H

#include <gst/gst.h>

#include <cstdint>
#include <string>
#include <vector>

#include "control/keys.h"
#include "control/settings.h"

namespace velkaro::gst {

// What the properties say; read and written under the object's lock.
struct Settings {
    SettingValues values;  // unset track bars: the loaded plug-in's defaults
    std::string mask, seq, plugin;
    std::string keys;      // the `keys` property: "radius=0=100;40=500 ccw=0=0;24=1"
    int start = 0;
    bool fit = false;      // frames past the filter's limit scaled down for it and back
    unsigned plugin_generation = 0;  // bumped by each change of `plugin`
};

// The properties on the class, their ranges read from the plug-in found now.
void install_properties(GObjectClass *oc);

void set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec);
void get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec);

// One setting's keys of the `keys` property.
struct KeyedProperty {
    const SettingSpec *spec;
    keys::Setting setting;
};

// The `keys` property read: items "name=KEYS" apart by spaces, each a
// setting of the table with the command's keys (or a bare number), checked
// against the setting's range (check boxes and the background held), the
// times in them converted at `rate`.  Throws UsageError naming the setting
// and the key.
std::vector<KeyedProperty> parse_keys_property(const std::string &text, keys::Rate rate);

// The settings' keys at a frame of the stream (from 0) put into `values`.
void put_keys(const std::vector<KeyedProperty> &keyed, std::int64_t source_frame, SettingValues &values);

// The values at `time` (the stream's) of every setting under a control
// binding put into `values`, each from the binding's own double: a track
// bar's rounded by keys::whole_value (GStreamer's own integer rounds halves
// to even), a check box on at 0.5 and over.  A binding that has no value at
// `time` (a trigger source between its triggers) leaves the property's.
// Never under the object's lock.
void put_controlled(GstObject *object, GstClockTime time, SettingValues &values);

// The registered enum of the background's colours, GstVelkaroBackground.
GType background_type();

}  // namespace velkaro::gst

#endif
