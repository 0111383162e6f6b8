// Finding the plug-in file the element loads: named, from the environment,
// or beside the element's own library.
#include "gst/plugin_file.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>

#ifndef VELKARO_GST_TO_LIBDIR
// A build that sets this must pass a quoted string, since find_plugin joins it to neighbouring
// literals; it is taken relative to this library's folder.
#define VELKARO_GST_TO_LIBDIR "../velkaro"
#endif

namespace velkaro::gst {
namespace {

const char kPluginFile[] = "Velkaro.so";

// stat follows links, so a link to a regular file passes, while a folder, pipe or device does not.
bool is_file(const std::string &p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The folder of this library (inside gst-launch-1.0, /proc/self/exe is
// GStreamer's, not ours).
std::string own_library_dir() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&own_library_dir), &info) == 0 || info.dli_fname == nullptr) return "";
    const std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    // A bare file name gives ".", which keeps the candidates relative to the working folder
    // instead of starting at the root.
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

// A file given by name or environment settles the search: if it is missing, that is the error, and
// no later place is tried in its stead.
std::string find_plugin(const std::string &named, std::string *why) {
    if (!named.empty()) {
        if (!is_file(named)) {
            *why = "the plug-in " + named + " (property plugin) is not a file";
            return "";
        }
        return named;
    }
    // A variable set to nothing counts as unset.
    if (const char *env = std::getenv("VELKARO_PLUGIN"); env != nullptr && *env != '\0') {
        if (!is_file(env)) {
            *why = std::string("the plug-in ") + env + " (VELKARO_PLUGIN) is not a file";
            return "";
        }
        return env;
    }
    const std::string dir = own_library_dir();
    const std::string candidates[] = {
        dir + "/" + kPluginFile,
        dir + "/../" + kPluginFile,
        dir + "/" VELKARO_GST_TO_LIBDIR "/" + kPluginFile,
    };
    for (const std::string &c : candidates)
        if (is_file(c)) return c;
    *why = std::string("cannot find the plug-in ") + kPluginFile + " near " + dir +
           " (give one with the property plugin or VELKARO_PLUGIN)";
    return "";
}

}  // namespace velkaro::gst
