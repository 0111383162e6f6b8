// The element's properties: the filter's settings as control/settings.h
// names and explains them (their ranges and defaults the plug-in's own),
// the background as an enum of its colours, the side files, the first
// frame's number and the plug-in file; what they say at a frame.
#ifndef VELKARO_GST_PROPERTIES_H
#define VELKARO_GST_PROPERTIES_H

#include <glib-object.h>

#include <string>

#include "control/settings.h"

namespace velkaro::gst {

// What the properties say; read and written under the object's lock.
struct Settings {
    SettingValues values;  // unset track bars: the loaded plug-in's defaults
    std::string mask, seq, plugin;
    int start = 0;
    unsigned plugin_generation = 0;  // bumped by each change of `plugin`
};

// The properties on the class, their ranges read from the plug-in found now.
void install_properties(GObjectClass *oc);

void set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec);
void get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec);

// The registered enum of the background's colours, GstVelkaroBackground.
GType background_type();

}  // namespace velkaro::gst

#endif
