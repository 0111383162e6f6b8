// The host's user interface on Windows: a real top-level settings window
// (hidden until a test shows it) and its child controls.  The plug-in's
// MessageBoxA import is redirected to our recorder, so no box is ever shown:
// each goes to the innermost capture, or, outside every capture, is answered
// OK and counted.
#ifdef _WIN32

#include <windows.h>

#include <map>
#include <vector>

#include "editor/editor_ui.h"
#include "editor/editor_ui_win32.h"
#include "editor/win32_imports.h"

namespace velkaro {

namespace {

const char kSettingsClass[] = "VelkaroHostSettings";

// The captures of every host, innermost last: a box carries no handle of its
// host, and every call into the plug-in comes from one thread.
std::vector<EditorUi::MessageBoxSink> &capture_stack() {
    static std::vector<EditorUi::MessageBoxSink> stack;
    return stack;
}

int uncaptured_boxes = 0;

int WINAPI recorded_message_box(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    auto &stack = capture_stack();
    if (stack.empty() || !stack.back()) {
        ++uncaptured_boxes;
        return IDOK;
    }
    MessageBoxInfo m;
    m.owner = owner;
    m.text = text ? text : "";
    m.caption = caption ? caption : "";
    m.type = type;
    // The sink may begin a capture of its own: call a copy.
    EditorUi::MessageBoxSink sink = stack.back();
    return sink(m);
}

// What a click in a settings window does, by window.
using CommandHandler = std::function<void(WPARAM, LPARAM)>;

std::map<HWND, CommandHandler> &command_handlers() {
    static std::map<HWND, CommandHandler> handlers;
    return handlers;
}

LRESULT CALLBACK settings_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_COMMAND) {
        auto it = command_handlers().find(hwnd);
        if (it != command_handlers().end() && it->second) {
            CommandHandler handler = it->second;  // it may change the map
            handler(wparam, lparam);
        }
        return 0;
    }
    return DefWindowProcA(hwnd, message, wparam, lparam);
}

HWND create_settings_window() {
    static ATOM atom = [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = settings_proc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = kSettingsClass;
        return RegisterClassA(&wc);
    }();
    if (atom == 0) return nullptr;
    // A client area of the editor's settings-window width, tall enough for
    // the buttons in either layout.
    const DWORD style = WS_OVERLAPPED | WS_CAPTION;
    RECT r{0, 0, 320, 200};
    AdjustWindowRect(&r, style, FALSE);
    return CreateWindowExA(0, kSettingsClass, "Velkaro", style, 16, 16, r.right - r.left, r.bottom - r.top,
                           nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
}

class Win32HostUi : public EditorUi {
public:
    Win32HostUi() { window_ = create_settings_window(); }
    ~Win32HostUi() override {
        while (depth_ > 0) end_capture();
        if (window_ != nullptr) {
            command_handlers().erase(window_);
            DestroyWindow(window_);
        }
    }

    HWND settings_window() override { return window_; }

    std::vector<ControlInfo> controls() override {
        std::vector<ControlInfo> out;
        for (HWND c = GetWindow(window_, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
            ControlInfo info;
            char text[512];
            info.handle = c;
            if (GetClassNameA(c, text, sizeof text) > 0) info.class_name = text;
            if (GetWindowTextA(c, text, sizeof text) > 0) info.caption = text;
            info.style = static_cast<unsigned>(GetWindowLongA(c, GWL_STYLE));
            info.ex_style = static_cast<unsigned>(GetWindowLongA(c, GWL_EXSTYLE));
            RECT r;
            if (GetWindowRect(c, &r)) {
                POINT p{r.left, r.top};
                ScreenToClient(window_, &p);
                info.x = p.x;
                info.y = p.y;
                info.width = r.right - r.left;
                info.height = r.bottom - r.top;
            }
            info.id = GetDlgCtrlID(c);
            info.instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(c, GWLP_HINSTANCE));
            HFONT font = reinterpret_cast<HFONT>(SendMessageA(c, WM_GETFONT, 0, 0));
            LOGFONTA lf;
            if (font != nullptr && GetObjectA(font, sizeof lf, &lf) == sizeof lf) {
                info.font.known = true;
                info.font.face = lf.lfFaceName;
                info.font.height = lf.lfHeight;
                info.font.width = lf.lfWidth;
                info.font.escapement = lf.lfEscapement;
                info.font.orientation = lf.lfOrientation;
                info.font.weight = lf.lfWeight;
                info.font.italic = lf.lfItalic;
                info.font.underline = lf.lfUnderline;
                info.font.strike_out = lf.lfStrikeOut;
                info.font.charset = lf.lfCharSet;
                info.font.out_precision = lf.lfOutPrecision;
                info.font.clip_precision = lf.lfClipPrecision;
                info.font.quality = lf.lfQuality;
                info.font.pitch_and_family = lf.lfPitchAndFamily;
            }
            out.push_back(std::move(info));
        }
        return out;
    }

    void begin_capture(MessageBoxSink sink) override {
        capture_stack().push_back(std::move(sink));
        ++depth_;
    }
    void end_capture() override {
        if (depth_ == 0) return;
        --depth_;
        capture_stack().pop_back();
    }

private:
    HWND window_ = nullptr;
    int depth_ = 0;
};

}  // namespace

std::unique_ptr<EditorUi> make_host_ui(void *module_instance) {
    // Once per module is enough; again does no harm (the entry already
    // points at the recorder).
    redirect_import(static_cast<HMODULE>(module_instance), "user32.dll", "MessageBoxA",
                    reinterpret_cast<void *>(&recorded_message_box));
    return std::make_unique<Win32HostUi>();
}

int uncaptured_message_boxes() {
    return uncaptured_boxes;
}

void set_settings_command_handler(HWND settings, std::function<void(WPARAM, LPARAM)> handler) {
    if (handler)
        command_handlers()[settings] = std::move(handler);
    else
        command_handlers().erase(settings);
}

}  // namespace velkaro

#endif  // _WIN32
