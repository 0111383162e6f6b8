// The editor's role, played for a loaded plug-in: its definition read
// (track bars, check boxes), the FILTER record and the EXFUNC callbacks
// it calls (the file dialog, the system information, rgb2yc), frames
// passed with the editor's pitch, and the calls in the editor's order.
// Unless told otherwise it reports the version text "1.10", a current
// editor's (the plug-in places its buttons by that text), and frames up to
// 4096 x 2048, the largest the filter turns.  A track bar the definition
// gives no end for runs to 256, as in the editor.  A file-type list that
// doesn't end within 4 KiB is read no further.
#include "editor/editor_host.h"

#include <cstring>
#include <stdexcept>

#include "pixels/convert.h"
#include "editor/frame_record.h"
#include "editor/text.h"
#include "host/limits.h"
#include "winapi/winapi.h"

namespace velkaro {

const char *const kDefaultVersionText = "1.10";

std::string filter_name(const FILTER_DLL &def) {
    return def.name ? cp932_to_utf8(def.name) : std::string();
}

std::vector<TrackBar> track_bars(const FILTER_DLL &def) {
    std::vector<TrackBar> out;
    for (int i = 0; i < def.track_n; ++i) {
        out.push_back({def.track_name ? cp932_to_utf8(def.track_name[i]) : std::string(),
                       def.track_s ? def.track_s[i] : 0, def.track_e ? def.track_e[i] : 256,
                       def.track_default ? def.track_default[i] : 0});
    }
    return out;
}

std::vector<CheckBox> check_boxes(const FILTER_DLL &def) {
    std::vector<CheckBox> out;
    for (int i = 0; i < def.check_n; ++i) {
        out.push_back({def.check_name ? cp932_to_utf8(def.check_name[i]) : std::string(),
                       def.check_default ? def.check_default[i] : 0});
    }
    return out;
}

// The functions the plug-in reaches through EXFUNC.  editp is the EditorHost.
struct EditorCallbacks {
    static EditorHost *of(void *editp) { return static_cast<EditorHost *>(editp); }

    static BOOL FILTER_CALL is_editing(void *editp) { return editp && of(editp)->editing_ ? TRUE : FALSE; }

    static BOOL FILTER_CALL is_saving(void *editp) { return editp && of(editp)->saving_ ? TRUE : FALSE; }

    static BOOL FILTER_CALL get_file_info(void *editp, FILE_INFO *fi) {
        if (editp == nullptr || fi == nullptr) return FALSE;
        EditorHost *h = of(editp);
        if (!h->editing_ || h->file_info_answer_ == FileInfoAnswer::Fails) return FALSE;
        *fi = h->file_info_;
        if (h->file_info_answer_ == FileInfoAnswer::NullName) fi->name = nullptr;
        return TRUE;
    }

    static BOOL FILTER_CALL dlg_get_load_name(char *name, char *filter, char *def);

    static BOOL FILTER_CALL get_sys_info(void *editp, SYS_INFO *si) {
        if (si == nullptr) return FALSE;
        EditorHost *h = of(editp);
        if (h == nullptr) return FALSE;
        h->sys_info_ = SYS_INFO{};
        h->sys_info_.info = h->version_text_missing_ ? nullptr : const_cast<char *>(h->version_text_.c_str());
        h->sys_info_.max_w = FRAME_MAX_W;
        h->sys_info_.max_h = FRAME_MAX_H;
        *si = h->sys_info_;
        return TRUE;
    }

    static BOOL FILTER_CALL rgb2yc(PIXEL_YC *ycp, PIXEL *pixelp, int w);

    static BOOL FILTER_CALL reentry_probe(void *, void *, void *) { return FALSE; }

    // The host that called into the plug-in on this thread: rgb2yc and
    // dlg_get_load_name carry no handle.  One a thread, so that hosts on
    // copies of their own, each on its own thread, never take each other's.
    static thread_local EditorHost *current;
};

thread_local EditorHost *EditorCallbacks::current = nullptr;

namespace {

// Makes `host` the thread's current host for one call into the plug-in.
// Afterwards the host that was current before comes back (calls nest when
// a dialog handler calls another host); with none before, `host` stays, so
// that a caller's own direct calls into the plug-in still reach it.
class CurrentHost {
public:
    explicit CurrentHost(EditorHost *host) : before_(EditorCallbacks::current) { EditorCallbacks::current = host; }
    ~CurrentHost() {
        if (before_ != nullptr) EditorCallbacks::current = before_;
    }
    CurrentHost(const CurrentHost &) = delete;
    CurrentHost &operator=(const CurrentHost &) = delete;

private:
    EditorHost *before_;
};

}  // namespace

BOOL FILTER_CALL EditorCallbacks::dlg_get_load_name(char *name, char *filter, char *def) {
    EditorHost *h = current;
    if (h == nullptr || name == nullptr) return FALSE;
    LoadDialogRequest request;
    // The list is NUL-separated and ends in an empty entry; a list that does
    // not end within a few KiB is not read further.
    if (filter != nullptr) {
        const size_t limit = 4096;
        size_t at = 0;
        while (at < limit && filter[at] != '\0') {
            size_t len = 0;
            while (at + len < limit && filter[at + len] != '\0') ++len;
            request.filters.emplace_back(filter + at, len);
            at += len + 1;
        }
    }
    if (def != nullptr) request.proposed = def;
    EditorHost::PressContext *ctx = h->press_;
    if (ctx != nullptr) {
        ++ctx->press->dialogs;
        ctx->press->requests.push_back(request);
    }
    if (!h->on_load_dialog) return FALSE;
    LoadDialogAnswer answer;
    try {
        answer = h->on_load_dialog(request);
    } catch (...) {
        if (ctx != nullptr && !ctx->error) ctx->error = std::current_exception();
        return FALSE;
    }
    if (!answer) return FALSE;
    const std::string &path = *answer;
    std::string why;
    if (path.find('\0') != std::string::npos)
        why = "the path holds a NUL byte, and the filter would open another file";
    else if (path.size() > kMaxLoadPathBytes)
        why = "the path is " + std::to_string(path.size()) + " bytes long; the filter's file-name buffer holds " +
              std::to_string(kMaxLoadPathBytes) + " bytes and its NUL";
    if (!why.empty()) {
        // Refused, never cut: a cut path would name another file.
        if (ctx != nullptr && !ctx->error)
            ctx->error = std::make_exception_ptr(std::invalid_argument("cannot give the filter " + path + ": " + why));
        return FALSE;
    }
    std::memcpy(name, path.c_str(), path.size() + 1);
    return TRUE;
}

BOOL FILTER_CALL EditorCallbacks::rgb2yc(PIXEL_YC *ycp, PIXEL *pixelp, int w) {
    if (ycp == nullptr || pixelp == nullptr) return FALSE;
    const YcMatrix m = current != nullptr ? current->rgb2yc_matrix_ : YcMatrix::Bt601;
    for (int i = 0; i < w; ++i) ycp[i] = rgb_to_yc(pixelp[i], m);
    if (current != nullptr && current->on_rgb2yc) current->on_rgb2yc();
    return TRUE;
}

EditorHost::EditorHost(PluginModule &module) : module_(module), version_text_(kDefaultVersionText) {
    const FILTER_DLL &def = *module.definition();
    filter_ = def;
    track_.assign(static_cast<size_t>(def.track_n > 0 ? def.track_n : 0), 0);
    check_.assign(static_cast<size_t>(def.check_n > 0 ? def.check_n : 0), 0);
    for (int i = 0; i < def.track_n; ++i) track_[static_cast<size_t>(i)] = def.track_default ? def.track_default[i] : 0;
    for (int i = 0; i < def.check_n; ++i) check_[static_cast<size_t>(i)] = def.check_default ? def.check_default[i] : 0;
    filter_.track = track_.empty() ? nullptr : track_.data();
    filter_.check = check_.empty() ? nullptr : check_.data();

    exfunc_.is_editing = &EditorCallbacks::is_editing;
    exfunc_.is_saving = &EditorCallbacks::is_saving;
    exfunc_.get_file_info = &EditorCallbacks::get_file_info;
    exfunc_.rgb2yc = &EditorCallbacks::rgb2yc;
    exfunc_.get_sys_info = &EditorCallbacks::get_sys_info;
    exfunc_.dlg_get_load_name = &EditorCallbacks::dlg_get_load_name;
    filter_.exfunc = &exfunc_;
    ui_ = make_host_ui(module.instance());
    filter_.hwnd = ui_->settings_window();
    filter_.dll_hinst = static_cast<HINSTANCE>(module.instance());
    filter_.dll_path = const_cast<char *>(module.path().c_str());
}

EditorHost::~EditorHost() {
    stop();
    if (EditorCallbacks::current == this) EditorCallbacks::current = nullptr;
}

void EditorHost::set_track(int index, int value) {
    track_.at(static_cast<size_t>(index)) = value;
}

int EditorHost::track(int index) const {
    return track_.at(static_cast<size_t>(index));
}

void EditorHost::set_check(int index, bool ticked) {
    check_.at(static_cast<size_t>(index)) = ticked ? 1 : 0;
}

bool EditorHost::check(int index) const {
    return check_.at(static_cast<size_t>(index)) != 0;
}

void EditorHost::open_source(const std::string &path) {
    source_path_ = path;
    editing_ = true;
    file_info_ = FILE_INFO{};
    file_info_.name = const_cast<char *>(source_path_.c_str());
}

void EditorHost::close_source() {
    editing_ = false;
    saving_ = false;
    source_path_.clear();
    file_info_ = FILE_INFO{};
}

void EditorHost::set_reentry_probe(bool offered) {
    exfunc_.reentry_probe = offered ? &EditorCallbacks::reentry_probe : nullptr;
}

bool EditorHost::start() {
    if (started_) return true;
    started_ = true;
    CurrentHost current(this);
    return filter_.func_init == nullptr || filter_.func_init(&filter_) != FALSE;
}

void EditorHost::stop() {
    if (!started_) return;
    started_ = false;
    CurrentHost current(this);
    if (filter_.func_exit != nullptr) filter_.func_exit(&filter_);
}

FILTER_PROC_INFO frame_info(Frame &frame, PIXEL_YC *temp, void *editp, int frame_number, int frame_count) {
    return frame_record(frame.pixels.data(), temp, frame.w, frame.h, frame.pitch, editp, frame_number, frame_count);
}

bool EditorHost::process(Frame &frame, int frame_number, int frame_count) {
    if (frame.w <= 0 || frame.h <= 0 || frame.pitch < frame.w ||
        frame.pixels.size() < static_cast<size_t>(frame.pitch) * static_cast<size_t>(frame.h))
        throw std::invalid_argument("frame geometry does not match its pixels");
    const size_t n = static_cast<size_t>(frame.pitch) * static_cast<size_t>(frame.h);
    if (temp_.size() < n) temp_.resize(n);
    FILTER_PROC_INFO info = frame_info(frame, temp_.data(), this, frame_number, frame_count);
    CurrentHost current(this);
    if (filter_.func_proc == nullptr) return false;
    return filter_.func_proc(&filter_, &info) != FALSE;
}

bool EditorHost::init_window() {
    CurrentHost current(this);
    window_announced_ = true;
    if (filter_.func_WndProc == nullptr) return false;
    return filter_.func_WndProc(filter_.hwnd, WM_FILTER_INIT, 0, 0, this, &filter_) != FALSE;
}

std::vector<ControlInfo> EditorHost::controls() const {
    return ui_->controls();
}

ButtonPress EditorHost::press_button(int id) {
    ButtonPress press;
    PressContext ctx{&press, nullptr};
    PressContext *outer = press_;
    press_ = &ctx;
    CurrentHost current(this);

    // The click comes from the button's own window when the plug-in made one.
    LPARAM from = 0;
    for (const ControlInfo &c : ui_->controls())
        if (c.id == id) from = reinterpret_cast<LPARAM>(c.handle);

    ui_->begin_capture([this, &ctx](const MessageBoxInfo &box) {
        ctx.press->message_boxes.push_back(box);
        if (on_message_box) {
            try {
                on_message_box(box);
            } catch (...) {
                if (!ctx.error) ctx.error = std::current_exception();
            }
        }
        return IDOK;
    });
    BOOL result = FALSE;
    if (filter_.func_WndProc != nullptr)
        result = filter_.func_WndProc(filter_.hwnd, WM_COMMAND, MAKEWPARAM(id, 0), from, this, &filter_);
    ui_->end_capture();
    press_ = outer;

    if (ctx.error) std::rethrow_exception(ctx.error);
    press.result = result != FALSE;
    if (press.result && shown_source_) {
        Frame f = *shown_source_;
        process(f, shown_number_, shown_count_);
        shown_ = std::move(f);
        press.redrawn = true;
    }
    return press;
}

void EditorHost::show_frame(const Frame &source, int frame_number, int frame_count) {
    shown_source_ = source;
    shown_number_ = frame_number;
    shown_count_ = frame_count;
    Frame f = source;
    process(f, frame_number, frame_count);
    shown_ = std::move(f);
}

}  // namespace velkaro
