// The element's calls into the plug-in: a copy lent by the process's pool
// for each frame, the element's side files put on it through control's one
// loader, its settings through control's one checked apply.
#include "gst/plugin_calls.h"

#include <sys/stat.h>

#include "common/errors.h"
#include "control/alpha.h"
#include "control/plugin_file.h"
#include "control/pool.h"
#include "control/side_files.h"
#include "editor/editor_host.h"
#include "gst/gstvelkaro.h"

#ifndef VELKARO_GST_TO_LIBDIR
#define VELKARO_GST_TO_LIBDIR "../velkaro"
#endif

#define GST_CAT_DEFAULT velkaro_debug

namespace velkaro::gst {
namespace {

using control::PluginCopy;

// A side file told apart from another by its path and the file there now:
// a file written again or replaced is loaded again.
std::string identity(const std::string &path) {
    if (path.empty()) return std::string();
    struct stat st {};
    std::string id = path + std::string(1, '\0');
    if (stat(path.c_str(), &st) != 0) return id + "?";
    for (const long long v : {static_cast<long long>(st.st_dev), static_cast<long long>(st.st_ino),
                              static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
                              static_cast<long long>(st.st_mtim.tv_nsec), static_cast<long long>(st.st_ctim.tv_sec),
                              static_cast<long long>(st.st_ctim.tv_nsec)})
        id += std::to_string(v) + ":";
    return id;
}

// One side file loaded through control's loader; a refusal is the
// element's error, with the plug-in's message boxes and our words on why.
SideFileLoad load(EditorHost &host, SideFileKind kind, const std::string &path) {
    SideFileLoad got;
    try {
        got = load_side_file(host, kind, path);
    } catch (const UserError &e) {
        throw ElementError(e.what());
    }
    if (got.loaded) return got;
    std::string text;
    for (const PluginMessage &m : got.messages) text += m.caption + ": " + m.text + "\n";
    if (!got.reason.empty()) text += got.reason + "\n";
    throw ElementError(text + got.failure);
}

// The pool's run, its failures to load a copy the element's.
void run(const control::CopyRequest &r) {
    try {
        control::CopyPool::process().run(r);
    } catch (const control::CopyError &e) {
        throw ElementError(e.what());
    } catch (const UserError &e) {
        throw ElementError(e.what());
    }
}

}  // namespace

std::string element_plugin_file(const std::string &named) {
    PluginSearch search;
    search.named = named;
    search.named_how = "property plugin";
    search.read_environment = true;
    const std::string dir = library_folder(reinterpret_cast<const void *>(&element_plugin_file));
    search.folders = {dir, dir + "/..", dir + "/" VELKARO_GST_TO_LIBDIR};
    search.how_to_name = "the property plugin or VELKARO_PLUGIN";
    try {
        return find_plugin_file(search);
    } catch (const UserError &e) {
        throw ElementError(e.what());
    }
}

std::string PluginCalls::plugin_path(const Settings &now) {
    std::lock_guard<std::mutex> lock(m_);
    if (!found_ || generation_ != now.plugin_generation) {
        found_ = false;
        path_ = element_plugin_file(now.plugin);
        generation_ = now.plugin_generation;
        found_ = true;
    }
    return path_;
}

// The element's side files on a copy that holds another's (or none): the
// mask loaded or cleared, the sequence loaded or put out of use.  Run on
// the copy's thread while the element's waits.
void PluginCalls::put_side_files(GstElement *element, PluginCopy &copy, const Settings &now) {
    EditorHost &host = *copy.host;
    if (now.mask.empty())
        clear_mask(host);
    else
        load(host, SideFileKind::Mask, now.mask);
    if (now.seq.empty()) {
        stop_using_sequence(host);
    } else {
        const SideFileLoad got = load(host, SideFileKind::Sequence, now.seq);
        // Warned of once for each file, whichever copies load it.
        bool first = false;
        if (!got.warning.empty()) {
            std::lock_guard<std::mutex> lock(m_);
            first = warned_.insert(identity(now.seq)).second;
        }
        if (first)
            GST_ELEMENT_WARNING(element, RESOURCE, READ, ("%s", got.warning.c_str()), (nullptr));
    }
}

namespace {

control::CopyRequest request_for(GstElement *element, const std::string &path, const Settings &now) {
    control::CopyRequest r;
    r.plugin = path;
    gchar *name = gst_object_get_name(GST_OBJECT(element));
    r.source = name != nullptr ? name : "velkaro";
    g_free(name);
    r.holds = identity(now.mask) + std::string(2, '\0') + identity(now.seq);
    return r;
}

}  // namespace

void PluginCalls::prepare(GstElement *element, const Settings &now) {
    control::CopyRequest r = request_for(element, plugin_path(now), now);
    r.put = [&](PluginCopy &copy) { put_side_files(element, copy, now); };
    run(r);
    said_loaded(element, r.plugin);
}

// The plug-in file a copy was first made ready from, in the debug log at
// INFO, once for each file the element uses (the package's check reads it).
void PluginCalls::said_loaded(GstElement *element, const std::string &path) {
    {
        std::lock_guard<std::mutex> lock(m_);
        if (path == said_) return;
        said_ = path;
    }
    GST_INFO_OBJECT(element, "plug-in %s loaded", path.c_str());
}

void PluginCalls::pass(GstElement *element, const Settings &now, YcMatrix matrix, Frame &pixels, int number,
                       Frame *alpha) {
    control::CopyRequest r = request_for(element, plugin_path(now), now);
    r.put = [&](PluginCopy &copy) { put_side_files(element, copy, now); };
    r.work = [&](PluginCopy &copy) {
        EditorHost &host = *copy.host;
        try {
            apply_settings(host, now.values);
        } catch (const UserError &e) {
            throw ElementError(e.what());
        }
        host.set_rgb2yc_matrix(matrix);
        // As the command renders: the editor saving its output.
        host.set_saving(true);
        host.process(pixels, number);
        if (alpha != nullptr) process_alpha(host, *alpha, number);
    };
    run(r);
    said_loaded(element, r.plugin);
}

}  // namespace velkaro::gst
