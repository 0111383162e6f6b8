// Our own host: loads a filter plug-in by path and plays the editor's part
// (the FILTER record, the EXFUNC table, frames with the editor's pitch, and
// the order of the calls).  Never linked with the plug-in's code.
//
// Every call into the plug-in must come from one thread, as in the editor.
#ifndef VELKARO_HARNESS_H
#define VELKARO_HARNESS_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/filter_abi.h"

namespace velkaro {

// A frame as the editor holds it: h rows of `pitch` pixels, of which the
// first w are the picture.
struct Frame {
    Frame() = default;
    Frame(int width, int height, int row_pitch = 0);

    int w = 0;
    int h = 0;
    int pitch = 0;
    std::vector<PIXEL_YC> pixels;

    PIXEL_YC &at(int x, int y) { return pixels[static_cast<size_t>(y) * pitch + x]; }
    const PIXEL_YC &at(int x, int y) const { return pixels[static_cast<size_t>(y) * pitch + x]; }
};

// A loaded plug-in file.
class PluginModule {
public:
    // Opens the file and asks it for its definition; null with *error set
    // when that fails.
    static std::unique_ptr<PluginModule> open(const std::string &path, std::string *error);
    ~PluginModule();
    PluginModule(const PluginModule &) = delete;
    PluginModule &operator=(const PluginModule &) = delete;

    FILTER_DLL *definition() const { return definition_; }
    const std::string &path() const { return path_; }
    void *instance() const { return handle_; }

private:
    PluginModule() = default;
    void *handle_ = nullptr;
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

// The version text the harness reports by default: not of the one form that
// moves the settings-window buttons down.
extern const char *const kDefaultVersionText;

class Host {
public:
    explicit Host(PluginModule &module);
    ~Host();
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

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
    bool editing() const { return editing_; }
    void set_saving(bool saving) { saving_ = saving; }
    bool saving() const { return saving_; }
    void set_version_text(const std::string &text) { version_text_ = text; }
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

    // Called inside every rgb2yc the plug-in makes, after the conversion:
    // lets a test act in the middle of a frame pass.
    std::function<void()> on_rgb2yc;

private:
    friend struct HostCallbacks;

    PluginModule &module_;
    FILTER filter_{};
    EXFUNC exfunc_{};
    std::vector<int> track_;
    std::vector<int> check_;
    std::vector<PIXEL_YC> temp_;

    bool editing_ = false;
    bool saving_ = false;
    bool started_ = false;
    std::string source_path_;
    std::string version_text_;
    FILE_INFO file_info_{};
    SYS_INFO sys_info_{};
};

}  // namespace velkaro

#endif
