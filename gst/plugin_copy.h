// The element's copy of the plug-in: loading it, handing it the
// properties and side files of a frame, and passing the frame through it.
// Every call is made from the element's own streaming thread.
#ifndef VELKARO_GST_PLUGIN_COPY_H
#define VELKARO_GST_PLUGIN_COPY_H

#include <gst/gst.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "editor/editor_host.h"
#include "gst/properties.h"
#include "pixels/convert.h"
#include "pixels/frame.h"

namespace velkaro::gst {

// A setting the loaded plug-in cannot carry out, a refused side file, a
// plug-in that is not there: the pipeline stops with this text.
struct ElementError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The copy an element holds and what it holds loaded.
class PluginCopy {
public:
    PluginCopy() = default;
    ~PluginCopy() { release(); }
    PluginCopy(const PluginCopy &) = delete;
    PluginCopy &operator=(const PluginCopy &) = delete;

    // Loads the plug-in `now` names (`element` names the source it edits)
    // unless that one is loaded already; throws ElementError.
    void load(GstElement *element, const Settings &now);
    // func_exit, and the copy back to the process's copies.
    void release();
    // The frame through the plug-in with the properties it came in with.
    void pass(GstElement *element, const Settings &now, YcMatrix matrix, Frame &pixels, int number);

private:
    void apply_side_files(const Settings &now);
    void load_side_file(int button, const char *property, const char *what, const std::string &path);
    void apply_settings(const Settings &now);

    std::unique_ptr<PluginModule> module_;
    std::unique_ptr<EditorHost> host_;
    unsigned plugin_generation_ = 0;
    bool window_announced_ = false;
    std::string mask_, seq_;       // what the plug-in holds
    std::vector<TrackBar> bars_;  // the loaded plug-in's track bars
};

}  // namespace velkaro::gst

#endif
