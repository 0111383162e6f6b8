// Our stand-in for the editor: loads a filter plug-in by path and plays the
// editor's part (the FILTER record, the EXFUNC table, frames with the
// editor's pitch, and the order of the calls).  Never linked with the
// plug-in's code.
//
// Every call into one loaded copy of the plug-in must come from one thread,
// as in the editor.  Hosts on copies of their own (ModuleLoading::OwnCopy)
// may run side by side, each on its own thread.
#ifndef VELKARO_EDITOR_HOST_H
#define VELKARO_EDITOR_HOST_H

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "editor/editor_ui.h"
#include "host/filter_abi.h"
#include "pixels/convert.h"
#include "pixels/frame.h"

namespace velkaro {

// The editor's record for one frame: `frame` to rewrite, `temp` (at least as
// many pixels) as its scratch frame.
FILTER_PROC_INFO frame_info(Frame &frame, PIXEL_YC *temp, void *editp, int frame_number, int frame_count = 0);

// How a plug-in file is loaded.
enum class ModuleLoading {
    // Once a process, as the editor loads it: a second open of the same file
    // shares the first one's state.
    Shared,
    // A copy of its own, with state of its own, its own Windows stand-in
    // among it (so that its message boxes reach the host of this copy only):
    // a link-map namespace of its own (dlmopen).  Only where the stand-in is
    // used; a process has room for a handful of such copies.
    OwnCopy,
};

// A loaded plug-in file.
class PluginModule {
public:
    // Opens the file and asks it for its definition; null with *error set
    // when that fails.
    static std::unique_ptr<PluginModule> open(const std::string &path, std::string *error,
                                              ModuleLoading loading = ModuleLoading::Shared);
    ~PluginModule();
    PluginModule(const PluginModule &) = delete;
    PluginModule &operator=(const PluginModule &) = delete;

    FILTER_DLL *definition() const { return definition_; }
    const std::string &path() const { return path_; }
    void *instance() const { return handle_; }
    ModuleLoading loading() const { return loading_; }

private:
    PluginModule() = default;
    void *handle_ = nullptr;
    ModuleLoading loading_ = ModuleLoading::Shared;
    FILTER_DLL *definition_ = nullptr;
    std::string path_;
};

// A setting of the definition, its texts converted to UTF-8.
struct TrackBar {
    std::string name;
    int minimum;
    int maximum;
    int default_value;
};

struct CheckBox {
    std::string name;
    int default_value;
};

std::string filter_name(const FILTER_DLL &def);
std::vector<TrackBar> track_bars(const FILTER_DLL &def);
std::vector<CheckBox> check_boxes(const FILTER_DLL &def);

// The version text our stand-in reports by default: not of the one form that
// moves the settings-window buttons down.
extern const char *const kDefaultVersionText;

// The plug-in's request for a file to load (dlg_get_load_name).
struct LoadDialogRequest {
    std::vector<std::string> filters;  // the filter list: name, pattern, name, pattern ... (bytes)
    std::string proposed;              // the proposed name (bytes)
};

// The answer: the path to give (as the bytes the system uses for file
// names), or none for a cancelled dialog.
using LoadDialogAnswer = std::optional<std::string>;

// The most bytes of a path the plug-in's buffer takes, its NUL not counted.
constexpr size_t kMaxLoadPathBytes = 259;

// What came of one button press.
struct ButtonPress {
    bool result = false;         // func_WndProc's return
    int dialogs = 0;             // file dialogs the plug-in asked for
    std::vector<LoadDialogRequest> requests;
    std::vector<MessageBoxInfo> message_boxes;
    bool redrawn = false;        // the current frame went through the filter again
};

// What the host reports through get_file_info.
enum class FileInfoAnswer {
    Name,      // success, with the open source's path
    Fails,     // get_file_info returns false
    NullName,  // success, without a name
};

// The plug-in's callbacks that carry no handle (dlg_get_load_name, rgb2yc)
// reach the host that called into the plug-in on the same thread: two hosts
// on two threads never see each other's matrix or dialogs.
class EditorHost {
public:
    explicit EditorHost(PluginModule &module);
    ~EditorHost();
    EditorHost(const EditorHost &) = delete;
    EditorHost &operator=(const EditorHost &) = delete;

    FILTER &filter() { return filter_; }
    EXFUNC &exfunc() { return exfunc_; }
    const FILTER_DLL &definition() const { return *module_.definition(); }

    // Settings, at the definition's defaults until changed.
    void set_track(int index, int value);
    int track(int index) const;
    void set_check(int index, bool ticked);
    bool check(int index) const;

    // The host's state as the plug-in sees it through EXFUNC.
    void open_source(const std::string &path);  // editing from now on
    void close_source();
    void set_file_info_answer(FileInfoAnswer answer) { file_info_answer_ = answer; }
    bool editing() const { return editing_; }
    void set_saving(bool saving) { saving_ = saving; }
    bool saving() const { return saving_; }
    void set_version_text(const std::string &text) { version_text_ = text; }
    // get_sys_info gives a null version text.
    void set_version_text_missing(bool missing) { version_text_missing_ = missing; }
    const std::string &version_text() const { return version_text_; }
    // Whether the table's 52nd entry is offered (non-null).
    void set_reentry_probe(bool offered);

    // func_init / func_exit.  The destructor calls stop() if needed.
    bool start();
    void stop();
    bool started() const { return started_; }

    // One frame through func_proc; returns its result.  The scratch frame is
    // the host's own, of the same geometry.
    bool process(Frame &frame, int frame_number, int frame_count = 0);

    // The matrix rgb2yc converts through: that of the frames handed to the
    // plug-in (the editor's own BT.601 until set).  The frames are always on
    // the editor's full scale, whatever the range of their source.
    void set_rgb2yc_matrix(YcMatrix m) { rgb2yc_matrix_ = m; }
    YcMatrix rgb2yc_matrix() const { return rgb2yc_matrix_; }

    // Called inside every rgb2yc the plug-in makes, after the conversion:
    // lets a test act in the middle of a frame pass.
    std::function<void()> on_rgb2yc;

    // --- the settings window ------------------------------------------------
    // Announces the settings window (WM_FILTER_INIT); returns the result.
    bool init_window();
    // Whether init_window has been called: the window is announced once.
    bool window_announced() const { return window_announced_; }
    // The controls the plug-in created in the settings window.
    std::vector<ControlInfo> controls() const;
    HWND settings_window() const { return filter_.hwnd; }

    // Answers each dlg_get_load_name.  Unset: every dialog is cancelled.  A
    // path longer than kMaxLoadPathBytes, or holding a NUL, is never cut:
    // the dialog is cancelled and press_button throws std::invalid_argument.
    // An exception from the handler cancels the dialog and leaves
    // press_button too.
    std::function<LoadDialogAnswer(const LoadDialogRequest &)> on_load_dialog;

    // Told of each message box the plug-in shows (none is shown).
    std::function<void(const MessageBoxInfo &)> on_message_box;

    // Clicks a button: WM_COMMAND with its identifier.  The host's state is
    // left as it is (an editor's user presses buttons with a source open and
    // nothing being saved).  A true return redraws the current frame.
    ButtonPress press_button(int id);

    // The current frame, as the editor shows it: `source` through the filter.
    // A true return of a button press redraws it from the same source.
    void show_frame(const Frame &source, int frame_number, int frame_count = 0);
    const Frame *shown_frame() const { return shown_ ? &*shown_ : nullptr; }

private:
    friend struct EditorCallbacks;

    PluginModule &module_;
    FILTER filter_{};
    EXFUNC exfunc_{};
    std::vector<int> track_;
    std::vector<int> check_;
    PixelVector temp_;

    bool editing_ = false;
    bool saving_ = false;
    bool started_ = false;
    bool window_announced_ = false;
    std::string source_path_;
    std::string version_text_;
    FILE_INFO file_info_{};
    SYS_INFO sys_info_{};
    FileInfoAnswer file_info_answer_ = FileInfoAnswer::Name;
    bool version_text_missing_ = false;
    YcMatrix rgb2yc_matrix_ = YcMatrix::Bt601;

    std::unique_ptr<EditorUi> ui_;
    // The press being handled (presses nest when a dialog handler presses).
    struct PressContext {
        ButtonPress *press;
        std::exception_ptr error;
    };
    PressContext *press_ = nullptr;
    std::optional<Frame> shown_source_;
    std::optional<Frame> shown_;
    int shown_number_ = 0;
    int shown_count_ = 0;
};

}  // namespace velkaro

#endif
