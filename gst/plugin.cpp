// The plug-in file libgstvelkaro.so as GStreamer loads it: its one element,
// `velkaro`, and its debug category.
#include <gst/gst.h>

#include "gst/gstvelkaro.h"

#ifndef VELKARO_VERSION
#define VELKARO_VERSION "0"
#endif

GST_DEBUG_CATEGORY(velkaro_debug);

static gboolean plugin_init(GstPlugin *plugin) {
    GST_DEBUG_CATEGORY_INIT(velkaro_debug, "velkaro", 0, "the Velkaro filter");
    return gst_element_register(plugin, "velkaro", GST_RANK_NONE, GST_TYPE_VELKARO);
}

#define PACKAGE "velkaro"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, velkaro,
                  "Velkaro: turns the four quadrants of every video frame round its centre", plugin_init,
                  VELKARO_VERSION, "MIT/X11", "velkaro", "https://velkaro.example/")
