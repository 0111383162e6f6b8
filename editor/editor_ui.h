// The user-interface side of our host: the settings window the plug-in puts
// its buttons in, the controls it created there, and the message boxes it
// shows.  One small interface with an implementation per platform: on Linux
// the stand-in's records and its message-box hook; on Windows one of its own
// (e.g. a patched MessageBoxA import of the plug-in), without changes to the
// callers.
#ifndef VELKARO_EDITOR_UI_H
#define VELKARO_EDITOR_UI_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/filter_abi.h"

namespace velkaro {

// A message box as the plug-in asked for it; texts as its bytes (code page
// 932, with any inserted path as the bytes it was given).
struct MessageBoxInfo {
    HWND owner = nullptr;
    std::string text;
    std::string caption;
    unsigned type = 0;
};

// A font as the plug-in created it.
struct FontInfo {
    bool known = false;  // false: the control got no font the host knows of
    std::string face;    // bytes, code page 932
    int height = 0, width = 0, escapement = 0, orientation = 0, weight = 0;
    unsigned italic = 0, underline = 0, strike_out = 0, charset = 0;
    unsigned out_precision = 0, clip_precision = 0, quality = 0, pitch_and_family = 0;
};

// A control the plug-in created in the settings window.
struct ControlInfo {
    HWND handle = nullptr;
    std::string class_name;
    std::string caption;  // bytes, code page 932
    unsigned ex_style = 0;
    unsigned style = 0;
    int x = 0, y = 0, width = 0, height = 0;
    int id = 0;  // the control identifier
    HINSTANCE instance = nullptr;
    FontInfo font;  // the last font set on it
};

class EditorUi {
public:
    virtual ~EditorUi() = default;

    // The filter's settings window: the parent of its buttons and the owner
    // of its message boxes.
    virtual HWND settings_window() = 0;

    // Controls created with the settings window as parent, in creation order.
    virtual std::vector<ControlInfo> controls() = 0;

    // Until the matching end_capture, every message box the plug-in shows
    // goes to `sink` (whose result is the box's answer) and none is shown.
    // Captures nest: the innermost one receives.
    using MessageBoxSink = std::function<int(const MessageBoxInfo &)>;
    virtual void begin_capture(MessageBoxSink sink) = 0;
    virtual void end_capture() = 0;
};

// The platform's implementation, for the given loaded plug-in.
std::unique_ptr<EditorUi> make_host_ui(void *module_instance);

}  // namespace velkaro

#endif
