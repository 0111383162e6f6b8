// The element's calls into the plug-in: a copy lent by the process's pool
// for each frame, the element's side files pressed onto it through the
// plug-in's buttons as the command presses them, its properties set.
#include "gst/plugin_calls.h"

#include <sys/stat.h>

#include <cstring>

#include "cli/side_file_reasons.h"
#include "control/pool.h"
#include "editor/editor_host.h"
#include "editor/text.h"
#include "gst/gstvelkaro.h"
#include "gst/plugin_file.h"
#include "host/limits.h"

#define GST_CAT_DEFAULT velkaro_debug

namespace velkaro::gst {
namespace {

using control::PluginCopy;

// The plug-in's buttons, as the command presses them.
constexpr int kMaskLoadButton = 40101;
constexpr int kMaskClearButton = 40102;
constexpr int kSeqLoadButton = 40103;

// A message of the plug-in in UTF-8: its own text converted from code page
// 932, the path it inserted shown as the bytes it was given.
std::string shown_text(const std::string &text, const std::string &path) {
    const size_t at = path.empty() ? std::string::npos : text.rfind(path);
    if (at == std::string::npos) return cp932_to_utf8(text);
    return cp932_to_utf8(text.substr(0, at)) + path + cp932_to_utf8(text.substr(at + path.size()));
}

// A side file through the plug-in's button, as the command presses it.
void load_side_file(EditorHost &host, int button, const char *property, const char *what, const std::string &path) {
    struct stat st {};
    // The plug-in would wait on a pipe or read a device without end.
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw ElementError(std::string(property) + " " + path + " is not a regular file");
    host.on_load_dialog = [&path](const LoadDialogRequest &) { return LoadDialogAnswer(path); };
    ButtonPress press;
    try {
        press = host.press_button(button);
    } catch (const std::invalid_argument &e) {
        host.on_load_dialog = nullptr;
        throw ElementError(std::string(property) + ": " + e.what());
    }
    host.on_load_dialog = nullptr;
    if (!press.message_boxes.empty()) {
        std::string text;
        for (const MessageBoxInfo &box : press.message_boxes)
            text += cp932_to_utf8(box.caption) + ": " + shown_text(box.text, path) + "\n";
        throw ElementError(text + refusal_line(std::strcmp(what, "mask") == 0, path, path));
    }
    if (press.dialogs == 0)
        throw ElementError(std::string("the filter did not ask for the ") + what + " file (" + property +
                           "): it refused to load one");
}

// The element's side files on a copy that holds another's (or none): the
// mask loaded or cleared, the sequence loaded or turned off.
void put_side_files(PluginCopy &copy, const Settings &now) {
    EditorHost &host = *copy.host;
    // The buttons work while editing, not while saving.
    host.set_saving(false);
    if (!copy.window_announced) {
        host.init_window();
        copy.window_announced = true;
    }
    if (now.mask.empty())
        host.press_button(kMaskClearButton);
    else
        load_side_file(host, kMaskLoadButton, "mask", "mask", now.mask);
    host.set_check(CHECK_USE_SEQUENCE, !now.seq.empty());
    if (!now.seq.empty()) load_side_file(host, kSeqLoadButton, "seq", "radius sequence", now.seq);
}

void apply_settings(PluginCopy &copy, const Settings &now) {
    EditorHost &host = *copy.host;
    for (int i = 0; i < kTrackCount; ++i) {
        const TrackBar &bar = copy.bars[static_cast<size_t>(kTracks[i].index)];
        const int v = now.track_set[i] ? now.track[i] : bar.default_value;
        if (v < bar.minimum || v > bar.maximum)
            throw ElementError(std::string(kTracks[i].name) + " " + std::to_string(v) +
                               " is outside the plug-in's range " + std::to_string(bar.minimum) + "-" +
                               std::to_string(bar.maximum));
        host.set_track(kTracks[i].index, v);
    }
    for (int i = 0; i < kCheckCount; ++i) host.set_check(kChecks[i].index, now.check[i]);
}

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

// The request for a copy with the element's side files.
control::CopyRequest request_for(GstElement *element, const std::string &path, const Settings &now) {
    control::CopyRequest r;
    r.plugin = path;
    gchar *name = gst_object_get_name(GST_OBJECT(element));
    r.source = name != nullptr ? name : "velkaro";
    g_free(name);
    r.holds = identity(now.mask) + std::string(2, '\0') + identity(now.seq);
    r.put = [&now](PluginCopy &copy) { put_side_files(copy, now); };
    return r;
}

// The pool's run, its failures to load a copy the element's.
void run(const control::CopyRequest &r) {
    try {
        control::CopyPool::process().run(r);
    } catch (const control::CopyError &e) {
        throw ElementError(e.what());
    }
}

}  // namespace

const std::string &PluginCalls::plugin_path(const Settings &now) {
    if (!found_ || generation_ != now.plugin_generation) {
        found_ = false;
        std::string why;
        path_ = find_plugin(now.plugin, &why);
        if (path_.empty()) throw ElementError(why);
        generation_ = now.plugin_generation;
        found_ = true;
    }
    return path_;
}

void PluginCalls::prepare(GstElement *element, const Settings &now) {
    run(request_for(element, plugin_path(now), now));
}

void PluginCalls::pass(GstElement *element, const Settings &now, YcMatrix matrix, Frame &pixels, int number) {
    control::CopyRequest r = request_for(element, plugin_path(now), now);
    r.work = [&](PluginCopy &copy) {
        apply_settings(copy, now);
        copy.host->set_rgb2yc_matrix(matrix);
        // As the command renders: the editor saving its output.
        copy.host->set_saving(true);
        copy.host->process(pixels, number);
    };
    run(r);
}

}  // namespace velkaro::gst
