// The element's calls into the plug-in: for each frame, a copy from the
// process's pool (control/pool.h) with the element's side files on it
// (control/side_files.h), its settings applied (control/settings.h), and
// the frame passed through it.
#ifndef VELKARO_GST_PLUGIN_CALLS_H
#define VELKARO_GST_PLUGIN_CALLS_H

#include <gst/gst.h>

#include <mutex>
#include <set>
#include <stdexcept>
#include <string>

#include "gst/properties.h"
#include "pixels/convert.h"
#include "pixels/frame.h"

namespace velkaro::control {
struct PluginCopy;
}

namespace velkaro::gst {

// A setting the loaded plug-in cannot carry out, a refused side file, a
// plug-in that is not there: the pipeline stops with this text.
struct ElementError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The plug-in file: the one named (the `plugin` property), else
// VELKARO_PLUGIN, else the one beside this library: in its folder, one
// folder up (the build tree) or where the package puts it.  ElementError
// when none is there.
std::string element_plugin_file(const std::string &named);

// The element's way to the plug-in, for its passing threads, any number
// at once.
class PluginCalls {
public:
    // A copy of the plug-in `now` names made ready, its side files on it
    // (the plug-in loads while upstream starts); throws ElementError.
    void prepare(GstElement *element, const Settings &now);
    // The frame through a copy with the properties it came in with; throws
    // ElementError.
    // `alpha`, where given, through the alpha pass right after the picture.
    void pass(GstElement *element, const Settings &now, YcMatrix matrix, Frame &pixels, int number, Frame *alpha);

private:
    std::string plugin_path(const Settings &now);
    void put_side_files(GstElement *element, control::PluginCopy &copy, const Settings &now);
    void said_loaded(GstElement *element, const std::string &path);

    std::mutex m_;      // over what follows
    std::string path_;  // the file `plugin` named at generation_
    unsigned generation_ = 0;
    bool found_ = false;
    std::set<std::string> warned_;  // side files warned of, by their identity
    std::string said_;              // the plug-in file last said loaded
};

}  // namespace velkaro::gst

#endif
