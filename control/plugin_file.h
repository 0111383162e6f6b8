// Finding and loading the plug-in file, the same way for every host: the
// file the user named, else (where the host reads it) VELKARO_PLUGIN, else
// the first found in the folders where the host's own file is installed or
// built beside it.
#ifndef VELKARO_CONTROL_PLUGIN_FILE_H
#define VELKARO_CONTROL_PLUGIN_FILE_H

#include <memory>
#include <string>
#include <vector>

#include "editor/editor_host.h"

namespace velkaro {

// Velkaro.so, or Velkaro.auf on Windows.
extern const char *const kPluginFileName;

struct PluginSearch {
    std::string named;             // the user's choice, or ""
    std::string named_how;         // how it was named, for messages: "--plugin", "property plugin"
    bool read_environment = false; // VELKARO_PLUGIN when nothing is named
    std::vector<std::string> folders;  // looked in, in order, for kPluginFileName
    std::string how_to_name;       // "--plugin PATH": what to give when none is found
};

// The file to load.  UserError where the named file is not there or none is
// found; UsageError where the named one is not a regular file.
std::string find_plugin_file(const PluginSearch &search);

// The folder of the running program, and of the library holding `address`
// (inside another program, such as gst-launch-1.0 or melt).
std::string program_folder();
std::string library_folder(const void *address);

// The file opened and asked for its definition; UserError where that fails.
std::unique_ptr<PluginModule> load_plugin_file(const std::string &path, ModuleLoading loading = ModuleLoading::Shared);

}  // namespace velkaro

#endif
