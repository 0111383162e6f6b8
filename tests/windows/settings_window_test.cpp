// The plug-in's buttons in a real settings window (Windows only; run under
// Wine with a display, Xvfb in CI).  The host's settings window is a real
// top-level window; the buttons are read back with Windows' own calls, and
// a click is a real click on the button's window.
//
// The editor's own part of that window (the track bars with their names and
// values, the check boxes with their labels) is drawn here too, by this test
// host, where the editor puts it; beside the window, the frame the editor
// would show.  Neither is the editor's own drawing: they show where the
// plug-in's buttons land among the editor's controls.
//
// With VELKARO_SHOW_WINDOW=FILE, the tests ShownForAPicture (the defaults)
// and ShownWithAMaskForAPicture keep the window and the frame on screen,
// write the screen rectangle round both (WxH+X+Y) to FILE and wait until
// FILE.done exists, so that a script can take a screenshot.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "editor/editor_ui_win32.h"
#include "pixels/convert.h"
#include "tests/support/side_files.h"
#include "tests/support/plugin_fixture.h"

namespace velkaro::testing {
namespace {

constexpr int kMaskLoad = 40101;
constexpr int kMaskClear = 40102;

// The captions as the plug-in's bytes (code page 932).
const char *const kCaptions[] = {
    "\xCF\xBD\xB8\x42\x4D\x50\x93\xC7\x8D\x9E",  // ﾏｽｸBMP読込
    "\xCF\xBD\xB8\x42\x4D\x50\x8E\xE6\x8F\xC1",  // ﾏｽｸBMP取消
    "\x94\xBC\x8C\x61\x43\x53\x56\x93\xC7\x8D\x9E",  // 半径CSV読込
};
const char kFontFace[] = "\x82\x6C\x82\x72\x20\x82\x6F\x83\x53\x83\x56\x83\x62\x83\x4E";  // ＭＳ Ｐゴシック

// Lets the window system catch up (painting, activation) without waiting.
void pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// A child of the settings window as Windows itself reports it.
struct Child {
    HWND handle;
    std::string class_name;
    std::string caption;
    LONG style, ex_style;
    int id;
    RECT client;  // its rectangle in the parent's client coordinates
    HWND parent;
    HINSTANCE instance;
    bool visible;
    LOGFONTA font;
    bool has_font;
};

std::vector<Child> children_of(HWND parent) {
    std::vector<Child> out;
    for (HWND c = GetWindow(parent, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        Child k{};
        k.handle = c;
        char text[256] = {};
        GetClassNameA(c, text, sizeof text);
        k.class_name = text;
        text[0] = '\0';
        GetWindowTextA(c, text, sizeof text);
        k.caption = text;
        k.style = GetWindowLongA(c, GWL_STYLE);
        k.ex_style = GetWindowLongA(c, GWL_EXSTYLE);
        k.id = GetDlgCtrlID(c);
        GetWindowRect(c, &k.client);
        MapWindowPoints(nullptr, parent, reinterpret_cast<POINT *>(&k.client), 2);
        k.parent = GetParent(c);
        k.instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(c, GWLP_HINSTANCE));
        k.visible = IsWindowVisible(c) != FALSE;
        HFONT f = reinterpret_cast<HFONT>(SendMessageA(c, WM_GETFONT, 0, 0));
        k.has_font = f != nullptr && GetObjectA(f, sizeof k.font, &k.font) == sizeof k.font;
        out.push_back(k);
    }
    // In the order of their identifiers (the z order says nothing here).
    std::sort(out.begin(), out.end(), [](const Child &a, const Child &b) { return a.id < b.id; });
    return out;
}

// --- the editor's part of the settings window, as this host draws it ---------
//
// The editor builds its settings window from the definition: a row for each
// track bar at the top (its name, the bar, its value), then the check boxes
// in one column on the left.  The plug-in's buttons assume that layout: they
// go at x = 206, from y = 108 (118 for version 0.99c), right of the check
// boxes and below the last track bar.  Coordinates are the client area's,
// in pixels (docs/windows.md has the same table).
constexpr int kClientWidth = 320, kClientHeight = 240;
constexpr int kTrackTop = 6, kTrackStep = 24;               // row n at y = 6 + 24 n
constexpr int kNameX = 8, kNameWidth = 62, kNameDown = 4;    // the name, left-aligned
constexpr int kBarX = 72, kBarWidth = 176, kBarHeight = 22;  // the bar
constexpr int kValueX = 252, kValueWidth = 58, kValueHeight = 16, kValueDown = 3;  // the value, right-aligned
constexpr int kCheckX = 8, kCheckTop = 108, kCheckStep = 16;  // box n at y = 108 + 16 n
constexpr int kCheckWidth = 194, kCheckHeight = 16;
constexpr int kCheckLabelAt = 16;  // the box and the gap before its label
constexpr int kButtonLeft = 206;
// The labels' font: a Japanese font of Debian's (fonts-ipafont-gothic) at
// the height of the plug-in's button font.
constexpr int kFontHeight = 12;
const wchar_t kLabelFace[] = L"IPAPGothic";
constexpr int kFirstEditorId = 1000;  // the editor's controls: 1000 and on

std::wstring wide(const std::string &utf8) {
    if (utf8.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], n);
    return out;
}

// A text the editor's part shows, and where its letters are drawn.
struct Label {
    HWND handle;
    std::wstring text;
    RECT control;  // the control, in the window's client coordinates
    RECT drawn;    // its text's extent there, in the labels' font
};

bool overlap(const RECT &a, const RECT &b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

std::string show_rect(const RECT &r) {
    return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" + std::to_string(r.right) + "," +
           std::to_string(r.bottom) + ")";
}

class EditorPart {
public:
    // Draws the track bars and check boxes of `host`'s definition, at the
    // host's values, into its settings window, titled with the filter's name.
    explicit EditorPart(EditorHost &host) : window_(host.settings_window()) {
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_BAR_CLASSES};
        InitCommonControlsEx(&icc);
        SetWindowTextW(window_, wide(filter_name(host.definition())).c_str());
        RECT r{0, 0, kClientWidth, kClientHeight};
        AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongA(window_, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongA(window_, GWL_EXSTYLE)));
        SetWindowPos(window_, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        font_ = CreateFontW(kFontHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, SHIFTJIS_CHARSET, 0, 0,
                            PROOF_QUALITY, FF_MODERN | DEFAULT_PITCH, kLabelFace);
        dc_ = GetDC(window_);
        old_font_ = SelectObject(dc_, font_);

        int id = kFirstEditorId;
        const std::vector<TrackBar> tracks = track_bars(host.definition());
        for (size_t n = 0; n < tracks.size(); ++n) {
            const int y = kTrackTop + static_cast<int>(n) * kTrackStep;
            label(L"STATIC", wide(tracks[n].name), SS_LEFT, kNameX, y + kNameDown, kNameWidth, kFontHeight + 2, id++, 0);
            HWND bar = control(L"msctls_trackbar32", L"", TBS_HORZ | TBS_NOTICKS | WS_TABSTOP, kBarX, y, kBarWidth,
                               kBarHeight, id++);
            SendMessageW(bar, TBM_SETRANGEMIN, FALSE, tracks[n].minimum);
            SendMessageW(bar, TBM_SETRANGEMAX, FALSE, tracks[n].maximum);
            SendMessageW(bar, TBM_SETPOS, TRUE, host.track(static_cast<int>(n)));
            label(L"STATIC", std::to_wstring(host.track(static_cast<int>(n))), SS_RIGHT | SS_SUNKEN, kValueX,
                  y + kValueDown, kValueWidth, kValueHeight, id++, 0);
        }
        const std::vector<CheckBox> checks = check_boxes(host.definition());
        for (size_t n = 0; n < checks.size(); ++n) {
            HWND box = label(L"BUTTON", wide(checks[n].name), BS_AUTOCHECKBOX | WS_TABSTOP, kCheckX,
                             kCheckTop + static_cast<int>(n) * kCheckStep, kCheckWidth, kCheckHeight, id++,
                             kCheckLabelAt);
            SendMessageW(box, BM_SETCHECK, host.check(static_cast<int>(n)) ? BST_CHECKED : BST_UNCHECKED, 0);
        }
    }
    ~EditorPart() {
        for (HWND c : controls_) DestroyWindow(c);
        SelectObject(dc_, old_font_);
        ReleaseDC(window_, dc_);
        DeleteObject(font_);
    }
    EditorPart(const EditorPart &) = delete;
    EditorPart &operator=(const EditorPart &) = delete;

    const std::vector<Label> &labels() const { return labels_; }
    // The face the system gave the labels' font.
    std::wstring face() const {
        wchar_t name[LF_FACESIZE] = {};
        GetTextFaceW(dc_, LF_FACESIZE, name);
        return name;
    }

private:
    HWND control(const wchar_t *cls, const std::wstring &text, DWORD style, int x, int y, int w, int h, int id) {
        HWND c = CreateWindowExW(0, cls, text.c_str(), WS_CHILD | WS_VISIBLE | style, x, y, w, h, window_,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
        EXPECT_NE(c, nullptr) << "no " << id;
        SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
        controls_.push_back(c);
        return c;
    }
    // A control with a text; `text_at` is where its text starts, from its
    // left edge (a right-aligned one: -1).
    HWND label(const wchar_t *cls, const std::wstring &text, DWORD style, int x, int y, int w, int h, int id,
               int text_at) {
        HWND c = control(cls, text, style, x, y, w, h, id);
        SIZE size{};
        GetTextExtentPoint32W(dc_, text.c_str(), static_cast<int>(text.size()), &size);
        Label l{c, text, RECT{x, y, x + w, y + h}, RECT{}};
        const bool right_aligned = (style & SS_TYPEMASK) == SS_RIGHT && lstrcmpiW(cls, L"STATIC") == 0;
        const int left = right_aligned ? x + w - 2 - size.cx : x + text_at;
        l.drawn = RECT{left, y, left + size.cx, y + size.cy};
        labels_.push_back(l);
        return c;
    }

    HWND window_;
    HFONT font_ = nullptr;
    HDC dc_ = nullptr;
    HGDIOBJ old_font_ = nullptr;
    std::vector<HWND> controls_;
    std::vector<Label> labels_;
};

// --- the frame beside it ------------------------------------------------------
//
// A window of its own right of the settings window, showing the host's
// current frame (EditorHost::shown_frame) in RGB, one pixel for one.
class FrameView {
public:
    explicit FrameView(HWND beside) {
        static const ATOM atom = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = proc;
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
            wc.lpszClassName = L"VelkaroTestFrame";
            return RegisterClassW(&wc);
        }();
        EXPECT_NE(atom, 0);
        RECT next;
        GetWindowRect(beside, &next);
        const DWORD style = WS_OVERLAPPED | WS_CAPTION;
        RECT r{0, 0, kFrameWidth, kFrameHeight};
        AdjustWindowRect(&r, style, FALSE);
        window_ = CreateWindowExW(0, L"VelkaroTestFrame", L"", style, next.right + 8, next.top, r.right - r.left,
                                  r.bottom - r.top, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        EXPECT_NE(window_, nullptr);
        SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        ShowWindow(window_, SW_SHOWNOACTIVATE);
    }
    ~FrameView() { DestroyWindow(window_); }
    FrameView(const FrameView &) = delete;
    FrameView &operator=(const FrameView &) = delete;

    HWND handle() const { return window_; }
    void show(const Frame &f, const std::wstring &title) {
        w_ = f.w;
        h_ = f.h;
        bgrx_.assign(static_cast<size_t>(w_) * static_cast<size_t>(h_), 0);
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x) {
                const PIXEL p = yc_to_rgb(f.at(x, y));
                bgrx_[static_cast<size_t>(y) * static_cast<size_t>(w_) + static_cast<size_t>(x)] =
                    static_cast<uint32_t>(p.b) | static_cast<uint32_t>(p.g) << 8 | static_cast<uint32_t>(p.r) << 16;
            }
        SetWindowTextW(window_, title.c_str());
        InvalidateRect(window_, nullptr, TRUE);
        UpdateWindow(window_);
    }

    static constexpr int kFrameWidth = 320, kFrameHeight = 240;

private:
    static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
        auto *self = reinterpret_cast<FrameView *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (message == WM_PAINT && self != nullptr) {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            if (!self->bgrx_.empty()) {
                BITMAPINFO bi{};
                bi.bmiHeader.biSize = sizeof bi.bmiHeader;
                bi.bmiHeader.biWidth = self->w_;
                bi.bmiHeader.biHeight = -self->h_;  // top row first
                bi.bmiHeader.biPlanes = 1;
                bi.bmiHeader.biBitCount = 32;
                bi.bmiHeader.biCompression = BI_RGB;
                SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(self->w_), static_cast<DWORD>(self->h_), 0, 0, 0,
                                  static_cast<UINT>(self->h_), self->bgrx_.data(), &bi, DIB_RGB_COLORS);
            }
            EndPaint(hwnd, &ps);
            return 0;
        }
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }

    HWND window_ = nullptr;
    int w_ = 0, h_ = 0;
    std::vector<uint32_t> bgrx_;
};

// A test card for the picture: the four quadrants in four colours, a light
// grid every 20 pixels.
Frame card(int w, int h) {
    Frame f(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool left = x < w / 2, top = y < h / 2;
            PIXEL p = top ? (left ? PIXEL{70, 70, 220} : PIXEL{90, 180, 60}) : (left ? PIXEL{200, 90, 150} : PIXEL{60, 200, 230});
            if (x % 20 == 0 || y % 20 == 0) p = PIXEL{235, 235, 235};
            f.at(x, y) = rgb_to_yc(p);
        }
    return f;
}

class SettingsWindow : public HostTest {
protected:
    // The host's settings window, shown as the editor shows it.
    HWND show() {
        HWND w = host->settings_window();
        EXPECT_TRUE(IsWindow(w));
        ShowWindow(w, SW_SHOWNOACTIVATE);
        UpdateWindow(w);
        pump();
        return w;
    }
};

struct Layout {
    const char *version;
    int top;
    int step;
};

class SettingsWindowLayout : public SettingsWindow, public ::testing::WithParamInterface<Layout> {};

TEST_P(SettingsWindowLayout, InitPutsThreeButtonsInTheRealWindow) {
    const Layout &k = GetParam();
    host->set_version_text(k.version);
    HWND w = show();
    // A real top-level window, as the editor's settings window is.
    EXPECT_EQ(GetAncestor(w, GA_PARENT), GetDesktopWindow());
    EXPECT_TRUE(IsWindowVisible(w));

    EXPECT_FALSE(host->init_window());
    pump();
    const std::vector<Child> c = children_of(w);
    ASSERT_EQ(c.size(), 3u);
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        const Child &b = c[static_cast<size_t>(n)];
        EXPECT_EQ(lstrcmpiA(b.class_name.c_str(), "BUTTON"), 0) << b.class_name;
        EXPECT_EQ(b.caption, kCaptions[n]);
        EXPECT_EQ(b.id, 40101 + n);
        EXPECT_EQ(static_cast<unsigned long>(b.style), 0x50030C00ul);
        EXPECT_EQ(b.ex_style, 0);
        EXPECT_EQ(b.client.left, 206);
        EXPECT_EQ(b.client.top, k.top + n * k.step);
        EXPECT_EQ(b.client.right - b.client.left, 104);
        EXPECT_EQ(b.client.bottom - b.client.top, 18);
        EXPECT_EQ(b.parent, w);
        EXPECT_EQ(b.instance, static_cast<HINSTANCE>(plugin().instance()));
        EXPECT_TRUE(b.visible);
        ASSERT_TRUE(b.has_font);
        EXPECT_STREQ(b.font.lfFaceName, kFontFace);
        EXPECT_EQ(b.font.lfHeight, 12);
        EXPECT_EQ(b.font.lfWidth, 0);
        EXPECT_EQ(b.font.lfWeight, 500);
        EXPECT_EQ(b.font.lfItalic, 0);
        EXPECT_EQ(b.font.lfUnderline, 0);
        EXPECT_EQ(b.font.lfStrikeOut, 0);
        EXPECT_EQ(b.font.lfCharSet, 128);
        EXPECT_EQ(b.font.lfQuality, 2);
        EXPECT_EQ(b.font.lfPitchAndFamily, 0x30);
    }
    // The host's own view of them agrees.
    const std::vector<ControlInfo> seen = host->controls();
    ASSERT_EQ(seen.size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(VersionTexts, SettingsWindowLayout,
                         ::testing::Values(Layout{"0.99c", 118, 22}, Layout{"1.10", 108, 20},
                                           Layout{"0.99d", 108, 20}, Layout{"0.99c1", 108, 20}),
                         [](const ::testing::TestParamInfo<Layout> &p) {
                             std::string s = std::string("v") + p.param.version;
                             for (char &ch : s)
                                 if (ch == '.') ch = '_';
                             return s;
                         });

// The editor's part drawn round the plug-in's buttons, in either layout: the
// track bars above the buttons, the check boxes left of them, and no label's
// text under a button or cut short by its own control.
TEST_P(SettingsWindowLayout, EditorPartLeavesTheButtonsFree) {
    const Layout &k = GetParam();
    host->set_version_text(k.version);
    HWND w = show();
    EditorPart part(*host);
    ASSERT_FALSE(host->init_window());
    pump();
    // A Japanese font from Debian, not a stand-in of the system's.
    EXPECT_EQ(part.face(), kLabelFace) << "install fonts-ipafont-gothic";

    std::vector<RECT> buttons;
    for (int id = 40101; id <= 40103; ++id) {
        HWND b = GetDlgItem(w, id);
        ASSERT_NE(b, nullptr) << id;
        RECT r;
        GetWindowRect(b, &r);
        MapWindowPoints(nullptr, w, reinterpret_cast<POINT *>(&r), 2);
        buttons.push_back(r);
    }
    EXPECT_EQ(buttons.front().left, kButtonLeft);
    EXPECT_EQ(buttons.front().top, k.top);
    RECT client;
    GetClientRect(w, &client);
    EXPECT_EQ(client.right, kClientWidth);
    EXPECT_EQ(client.bottom, kClientHeight);
    EXPECT_LE(buttons.back().bottom, client.bottom);

    // The names of the definition, in its order: 4 track bars (name and
    // value), then the 8 check boxes.
    const std::vector<TrackBar> tracks = track_bars(host->definition());
    const std::vector<CheckBox> checks = check_boxes(host->definition());
    const std::vector<Label> &labels = part.labels();
    ASSERT_EQ(labels.size(), 2 * tracks.size() + checks.size());
    for (size_t n = 0; n < tracks.size(); ++n) {
        EXPECT_EQ(labels[2 * n].text, wide(tracks[n].name));
        EXPECT_EQ(labels[2 * n + 1].text, std::to_wstring(tracks[n].default_value));
    }
    for (size_t n = 0; n < checks.size(); ++n) {
        const Label &l = labels[2 * tracks.size() + n];
        EXPECT_EQ(l.text, wide(checks[n].name));
        EXPECT_EQ(SendMessageW(l.handle, BM_GETCHECK, 0, 0), BST_UNCHECKED) << "every check box starts unticked";
        EXPECT_LE(l.control.right, kButtonLeft) << "check box " << n << " reaches the buttons' column";
    }
    for (const Label &l : labels) {
        SCOPED_TRACE(l.text.size());
        EXPECT_GT(l.drawn.right, l.drawn.left);
        EXPECT_LE(l.drawn.right, l.control.right) << "a label cut short: " << show_rect(l.drawn) << " in "
                                                   << show_rect(l.control);
        EXPECT_LE(l.drawn.bottom, l.control.bottom);
        EXPECT_LE(l.control.right, client.right);
        EXPECT_LE(l.control.bottom, client.bottom);
        for (const RECT &b : buttons) {
            EXPECT_FALSE(overlap(l.drawn, b)) << "a label under a button: " << show_rect(l.drawn) << " and "
                                              << show_rect(b);
            EXPECT_FALSE(overlap(l.control, b)) << show_rect(l.control) << " and " << show_rect(b);
        }
    }
    // Every track bar above the first button.
    for (HWND c = GetWindow(w, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        char cls[64] = {};
        GetClassNameA(c, cls, sizeof cls);
        if (lstrcmpiA(cls, "msctls_trackbar32") != 0) continue;
        RECT r;
        GetWindowRect(c, &r);
        MapWindowPoints(nullptr, w, reinterpret_cast<POINT *>(&r), 2);
        EXPECT_LE(r.bottom, buttons.front().top);
    }
}

// A click on "ﾏｽｸBMP取消" reaches the plug-in from the button itself and
// comes back true; the next frame is composed without the mask.
TEST_F(SettingsWindow, ClickOnMaskClearReturnsTrueAndDropsTheMask) {
    constexpr int w = 16, h = 8;
    HWND win = show();
    host->init_window();
    const Frame plain = [&] {
        Frame f = patterned_frame(w, h);
        host->process(f, 0);
        return f;
    }();

    ScratchDir dir;
    const std::string mask =
        dir.write("m.bmp", mask_bmp(w, h, [](int x, int) { return x < w / 2 ? kLight : kDark; }).bytes());
    host->on_load_dialog = [&mask](const LoadDialogRequest &) { return LoadDialogAnswer(mask); };
    ASSERT_TRUE(host->press_button(kMaskLoad).result);
    Frame masked = patterned_frame(w, h);
    host->process(masked, 0);
    ASSERT_FALSE(same_pixels(masked, plain)) << "the mask did not take";

    // The settings window hands its buttons' clicks to the host, as the
    // editor's does.
    std::vector<ButtonPress> presses;
    std::vector<std::pair<WPARAM, LPARAM>> commands;
    set_settings_command_handler(win, [&](WPARAM wp, LPARAM lp) {
        commands.emplace_back(wp, lp);
        presses.push_back(host->press_button(LOWORD(wp)));
    });
    HWND clear = GetDlgItem(win, kMaskClear);
    ASSERT_NE(clear, nullptr);
    SendMessageA(clear, BM_CLICK, 0, 0);
    pump();
    set_settings_command_handler(win, nullptr);

    ASSERT_EQ(presses.size(), 1u);
    EXPECT_EQ(LOWORD(commands[0].first), kMaskClear);
    EXPECT_EQ(HIWORD(commands[0].first), BN_CLICKED);
    EXPECT_EQ(reinterpret_cast<HWND>(commands[0].second), clear);
    EXPECT_TRUE(presses[0].result);
    EXPECT_EQ(presses[0].dialogs, 0);
    EXPECT_TRUE(presses[0].message_boxes.empty());

    Frame after = patterned_frame(w, h);
    host->process(after, 0);
    EXPECT_TRUE(same_pixels(after, plain));
    EXPECT_EQ(uncaptured_message_boxes(), 0);
}

// A refused mask's message box is caught by the host, in the real window
// too: nothing waits on it.
TEST_F(SettingsWindow, MessageBoxOfARefusedFileIsCaughtNotShown) {
    HWND win = show();
    host->init_window();
    ScratchDir dir;
    const std::string missing = dir.file("none.bmp");
    host->on_load_dialog = [&missing](const LoadDialogRequest &) { return LoadDialogAnswer(missing); };
    const ButtonPress p = host->press_button(kMaskLoad);
    EXPECT_TRUE(p.result);
    ASSERT_EQ(p.message_boxes.size(), 1u);
    EXPECT_EQ(p.message_boxes[0].owner, win);
    EXPECT_EQ(p.message_boxes[0].caption, "\x83\x78\x83\x8B\x83\x4A\x83\x8D\x83\x74\x83\x42\x83\x8B\x83\x5E");  // ベルカロフィルタ
    EXPECT_EQ(p.message_boxes[0].type, static_cast<unsigned>(MB_OK));
    EXPECT_EQ(uncaptured_message_boxes(), 0);
}

// Keeps the settings window, with the editor's part, and the frame beside it
// on screen for a script's screenshot (see the top of this file).
void hold_for_a_picture(const char *ready, HWND settings, HWND frame) {
    SetForegroundWindow(settings);
    for (HWND w : {settings, frame})
        RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    pump();
    RECT a, b, r;
    ASSERT_TRUE(GetWindowRect(settings, &a));
    ASSERT_TRUE(GetWindowRect(frame, &b));
    UnionRect(&r, &a, &b);
    FILE *f = std::fopen(ready, "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "%ldx%ld+%ld+%ld\n", r.right - r.left, r.bottom - r.top, r.left, r.top);
    std::fclose(f);
    const std::string done = std::string(ready) + ".done";
    // The script's picture is taken while the windows are on screen; it says
    // when it is done.
    for (int i = 0; i < 6000; ++i) {
        pump();
        if (GetFileAttributesA(done.c_str()) != INVALID_FILE_ATTRIBUTES) return;
        Sleep(10);
    }
    FAIL() << "nobody took the picture";
}

constexpr int kPictureFrame = 30;

TEST_F(SettingsWindow, ShownForAPicture) {
    const char *ready = std::getenv("VELKARO_SHOW_WINDOW");
    if (ready == nullptr) GTEST_SKIP() << "VELKARO_SHOW_WINDOW not set";
    HWND w = show();
    EditorPart part(*host);
    host->init_window();
    FrameView view(w);
    host->show_frame(card(FrameView::kFrameWidth, FrameView::kFrameHeight), kPictureFrame);
    ASSERT_NE(host->shown_frame(), nullptr);
    view.show(*host->shown_frame(), L"frame " + std::to_wstring(kPictureFrame));
    hold_for_a_picture(ready, w, view.handle());
}

// The same after "ﾏｽｸBMP読込" with a mask that keeps a disc in each quadrant.
TEST_F(SettingsWindow, ShownWithAMaskForAPicture) {
    const char *ready = std::getenv("VELKARO_SHOW_WINDOW");
    if (ready == nullptr) GTEST_SKIP() << "VELKARO_SHOW_WINDOW not set";
    constexpr int fw = FrameView::kFrameWidth, fh = FrameView::kFrameHeight;
    HWND w = show();
    EditorPart part(*host);
    host->init_window();
    FrameView view(w);
    const Frame source = card(fw, fh);
    host->show_frame(source, kPictureFrame);
    ScratchDir dir;
    const std::string mask = dir.write("discs.bmp", mask_bmp(fw, fh, [](int x, int y) {
                                                        const int dx = x % (fw / 2) - fw / 4, dy = y % (fh / 2) - fh / 4;
                                                        return dx * dx + dy * dy < 52 * 52 ? kDark : kLight;
                                                    }).bytes());
    host->on_load_dialog = [&mask](const LoadDialogRequest &) { return LoadDialogAnswer(mask); };
    const ButtonPress p = host->press_button(kMaskLoad);
    ASSERT_TRUE(p.result);
    ASSERT_TRUE(p.redrawn);
    ASSERT_TRUE(p.message_boxes.empty());
    ASSERT_NE(host->shown_frame(), nullptr);
    view.show(*host->shown_frame(), L"frame " + std::to_wstring(kPictureFrame) + L", mask loaded");
    hold_for_a_picture(ready, w, view.handle());
}

}  // namespace
}  // namespace velkaro::testing
