// The host's user interface on Windows: a real, hidden settings window and
// its child controls.  Message-box capture is still to be supplied for this
// build (by patching the plug-in's MessageBoxA import, so that no box is
// shown); until then begin_capture only remembers the sink and the system
// shows the boxes.
#ifdef _WIN32

#include <windows.h>

#include <vector>

#include "harness/host_ui.h"

namespace velkaro {

namespace {

// Stands in for the editor's settings window: a plug-in creates its buttons as children of this
// window, and controls() reads them back from the system afterwards. The object owns the window,
// and destroying it destroys the children too. Windows lets only the creating thread destroy a
// window, so build and delete this object on the same thread.
class Win32HostUi : public HostUi {
public:
    Win32HostUi() {
        // Without WS_VISIBLE the window stays hidden, yet it is a real parent that can hold child
        // controls.
        window_ = CreateWindowExA(0, "STATIC", "", WS_OVERLAPPED, 0, 0, 320, 400, nullptr, nullptr,
                                  GetModuleHandleA(nullptr), nullptr);
    }
    ~Win32HostUi() override {
        if (window_ != nullptr) DestroyWindow(window_);
    }

    HWND settings_window() override { return window_; }

    std::vector<ControlInfo> controls() override {
        std::vector<ControlInfo> out;
        // Walks direct children only, in Z order. Each call takes a fresh snapshot, so handles in
        // an earlier result may since have been destroyed.
        for (HWND c = GetWindow(window_, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
            ControlInfo info;
            char text[512];
            info.handle = c;
            // A return of 0 means failure or empty text, and the field then keeps its initial
            // value. Longer texts are cut to fit the 512-byte buffer, terminator included.
            if (GetClassNameA(c, text, sizeof text) > 0) info.class_name = text;
            if (GetWindowTextA(c, text, sizeof text) > 0) info.caption = text;
            info.style = static_cast<unsigned>(GetWindowLongA(c, GWL_STYLE));
            info.ex_style = static_cast<unsigned>(GetWindowLongA(c, GWL_EXSTYLE));
            RECT r;
            if (GetWindowRect(c, &r)) {
                POINT p{r.left, r.top};
                // GetWindowRect reports screen coordinates, while a child is placed relative to
                // its parent's client area. With the client origin at screen x 50, a left edge of
                // 256 becomes 206. Width and height are differences, so they need no conversion.
                ScreenToClient(window_, &p);
                info.x = p.x;
                info.y = p.y;
                info.width = r.right - r.left;
                info.height = r.bottom - r.top;
            }
            info.id = GetDlgCtrlID(c);
            info.instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(c, GWLP_HINSTANCE));
            // A control that was never given a font answers null here, and font.known is then not
            // set.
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

    // Sinks form a stack, so captures may nest: each end_capture drops the latest one, and a
    // surplus call does nothing.
    void begin_capture(MessageBoxSink sink) override { sinks_.push_back(std::move(sink)); }
    void end_capture() override {
        if (!sinks_.empty()) sinks_.pop_back();
    }

private:
    HWND window_ = nullptr;
    std::vector<MessageBoxSink> sinks_;
};

}  // namespace

std::unique_ptr<HostUi> make_host_ui(void *module_instance) {
    (void)module_instance;
    return std::make_unique<Win32HostUi>();
}

}  // namespace velkaro

#endif  // _WIN32
