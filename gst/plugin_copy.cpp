// The element's copy of the plug-in: taken from the process's copies,
// started as the editor starts it, given each frame's properties and side
// files as the command gives them, and handed back at the end.
#include "gst/plugin_copy.h"

#include <sys/stat.h>

#include <cstring>
#include <mutex>

#include "cli/side_file_reasons.h"
#include "editor/text.h"
#include "host/limits.h"
#include "gst/gstvelkaro.h"
#include "gst/plugin_file.h"

#define GST_CAT_DEFAULT velkaro_debug

namespace velkaro::gst {
namespace {

// The plug-in's buttons, as the command presses them.
constexpr int kMaskLoadButton = 40101;
constexpr int kMaskClearButton = 40102;
constexpr int kSeqLoadButton = 40103;

// The copies of their own loaded so far, each held by one element at a time.
// A copy an element lets go of (func_exit called) waits here for the next
// element that needs one of the same file: a process has room for only a
// handful of namespaces, and one unloaded leaves its room taken.
class CopyPool {
public:
    static CopyPool &get() {
        static CopyPool *pool = new CopyPool;  // kept to the process's end
        return *pool;
    }

    std::unique_ptr<PluginModule> take(const std::string &path, std::string *error) {
#ifdef __SANITIZE_ADDRESS__
        // The address sanitizer's runtime cannot be loaded again in another
        // namespace: its builds load the file once, for one element at a
        // time.
        {
            std::lock_guard<std::mutex> lock(m_);
            if (shared_in_use_) {
                *error = "cannot load a copy of its own of plug-in " + path +
                         " in an address-sanitizer build: one velkaro element at a time there";
                return nullptr;
            }
            auto m = PluginModule::open(path, error, ModuleLoading::Shared);
            shared_in_use_ = m != nullptr;
            return m;
        }
#endif
        {
            std::lock_guard<std::mutex> lock(m_);
            for (auto it = free_.begin(); it != free_.end(); ++it) {
                if ((*it)->path() != path) continue;
                std::unique_ptr<PluginModule> m = std::move(*it);
                free_.erase(it);
                return m;
            }
        }
        return PluginModule::open(path, error, ModuleLoading::OwnCopy);
    }

    void give_back(std::unique_ptr<PluginModule> m) {
        if (!m) return;
        std::lock_guard<std::mutex> lock(m_);
#ifdef __SANITIZE_ADDRESS__
        if (m->loading() == ModuleLoading::Shared) {
            shared_in_use_ = false;
            return;  // closed here
        }
#endif
        free_.push_back(std::move(m));
    }

private:
    std::mutex m_;
    std::vector<std::unique_ptr<PluginModule>> free_;
    bool shared_in_use_ = false;
};

// A message of the plug-in in UTF-8: its own text converted from code page
// 932, the path it inserted shown as the bytes it was given.
std::string shown_text(const std::string &text, const std::string &path) {
    const size_t at = path.empty() ? std::string::npos : text.rfind(path);
    if (at == std::string::npos) return cp932_to_utf8(text);
    return cp932_to_utf8(text.substr(0, at)) + path + cp932_to_utf8(text.substr(at + path.size()));
}

}  // namespace

void PluginCopy::release() {
    host_.reset();  // func_exit
    CopyPool::get().give_back(std::move(module_));
}

void PluginCopy::load(GstElement *element, const Settings &now) {
    release();
    plugin_generation_ = now.plugin_generation;
    std::string why;
    const std::string path = find_plugin(now.plugin, &why);
    if (path.empty()) throw ElementError(why);
    std::string error;
    // A copy of its own: another velkaro element in the process keeps its
    // own state, matrix, dialogs and message boxes.
    module_ = CopyPool::get().take(path, &error);
    if (!module_) throw ElementError(error);
    const FILTER_DLL &def = *module_->definition();
    if (def.track_n < TRACK_COUNT || def.check_n < CHECK_COUNT) {
        module_.reset();
        throw ElementError(path + " has not the track bars and check boxes of this filter");
    }
    host_ = std::make_unique<EditorHost>(*module_);
    gchar *name = gst_object_get_name(GST_OBJECT(element));
    host_->open_source(name != nullptr ? name : "velkaro");
    g_free(name);
    if (!host_->start()) {
        release();
        throw ElementError("the plug-in " + path + " failed to start (func_init)");
    }
    bars_ = track_bars(def);
    window_announced_ = false;
    mask_.clear();
    seq_.clear();
    GST_INFO_OBJECT(element, "plug-in %s loaded", path.c_str());
}

// A side file through the plug-in's button, as the command presses it.
void PluginCopy::load_side_file(int button, const char *property, const char *what, const std::string &path) {
    struct stat st {};
    // The plug-in would wait on a pipe or read a device without end.
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw ElementError(std::string(property) + " " + path + " is not a regular file");
    EditorHost &host = *host_;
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

void PluginCopy::apply_side_files(const Settings &now) {
    if (now.mask == mask_ && now.seq == seq_) return;
    EditorHost &host = *host_;
    // The buttons work while editing, not while saving.
    host.set_saving(false);
    if (!window_announced_) {
        host.init_window();
        window_announced_ = true;
    }
    if (now.mask != mask_) {
        mask_ = now.mask;
        if (now.mask.empty())
            host.press_button(kMaskClearButton);
        else
            load_side_file(kMaskLoadButton, "mask", "mask", now.mask);
    }
    if (now.seq != seq_) {
        seq_ = now.seq;
        host.set_check(CHECK_USE_SEQUENCE, !now.seq.empty());
        if (!now.seq.empty()) load_side_file(kSeqLoadButton, "seq", "radius sequence", now.seq);
    }
}

void PluginCopy::apply_settings(const Settings &now) {
    EditorHost &host = *host_;
    for (int i = 0; i < kTrackCount; ++i) {
        const TrackBar &bar = bars_[static_cast<size_t>(kTracks[i].index)];
        const int v = now.track_set[i] ? now.track[i] : bar.default_value;
        if (v < bar.minimum || v > bar.maximum)
            throw ElementError(std::string(kTracks[i].name) + " " + std::to_string(v) +
                               " is outside the plug-in's range " + std::to_string(bar.minimum) + "-" +
                               std::to_string(bar.maximum));
        host.set_track(kTracks[i].index, v);
    }
    for (int i = 0; i < kCheckCount; ++i) host.set_check(kChecks[i].index, now.check[i]);
}

void PluginCopy::pass(GstElement *element, const Settings &now, YcMatrix matrix, Frame &pixels, int number) {
    if (!host_ || plugin_generation_ != now.plugin_generation) load(element, now);
    apply_side_files(now);
    apply_settings(now);
    host_->set_rgb2yc_matrix(matrix);
    // As the command renders: the editor saving its output.
    host_->set_saving(true);
    host_->process(pixels, number);
}

}  // namespace velkaro::gst
