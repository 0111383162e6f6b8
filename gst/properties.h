// The element's properties: the filter's settings (the command's flag
// names, the plug-in's ranges), its side files, the first frame's number
// and the plug-in file; what they say at a frame.
#ifndef VELKARO_GST_PROPERTIES_H
#define VELKARO_GST_PROPERTIES_H

#include <glib-object.h>

#include <string>

#include "host/filter_abi.h"

namespace velkaro::gst {

// One table of the settings: the command's flag names, the plug-in's
// indices.
struct TrackSetting {
    const char *name;
    const char *blurb;
    int index;
};
extern const TrackSetting kTracks[];
constexpr int kTrackCount = 4;

struct CheckSetting {
    const char *name;
    const char *blurb;
    int index;
};
extern const CheckSetting kChecks[];
constexpr int kCheckCount = 7;

// What the properties say; read and written under the object's lock.
struct Settings {
    int track[kTrackCount] = {};
    bool track_set[kTrackCount] = {};  // unset: the loaded plug-in's default
    bool check[kCheckCount] = {};
    std::string mask, seq, plugin;
    int start = 0;
    unsigned plugin_generation = 0;  // bumped by each change of `plugin`
};

// The properties on the class, their ranges read from the plug-in found now.
void install_properties(GObjectClass *oc);

void set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec);
void get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec);

}  // namespace velkaro::gst

#endif
