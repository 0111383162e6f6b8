// Finding the plug-in file the element loads.
#ifndef VELKARO_GST_PLUGIN_FILE_H
#define VELKARO_GST_PLUGIN_FILE_H

#include <string>

namespace velkaro::gst {

// The plug-in file: the one named (the `plugin` property), else
// VELKARO_PLUGIN, else the one beside this library: in its folder, one
// folder up (the build tree) or where the package puts it.  Empty with
// *why set when none is there.
std::string find_plugin(const std::string &named, std::string *why);

}  // namespace velkaro::gst

#endif
