// The plug-in's buttons in a real settings window (Windows only; run under
// Wine with a display, Xvfb in CI).  The host's settings window is a real
// top-level window; the buttons are read back with Windows' own calls, and
// a click is a real click on the button's window.
//
// With VELKARO_SHOW_WINDOW=FILE, the test ShownForAPicture keeps the window
// on screen, writes its screen rectangle (WxH+X+Y) to FILE and waits until
// FILE.done exists, so that a script can take a screenshot.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "editor/editor_ui_win32.h"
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

TEST_F(SettingsWindow, ShownForAPicture) {
    const char *ready = std::getenv("VELKARO_SHOW_WINDOW");
    if (ready == nullptr) GTEST_SKIP() << "VELKARO_SHOW_WINDOW not set";
    HWND w = show();
    host->init_window();
    SetForegroundWindow(w);
    RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    pump();
    RECT r;
    ASSERT_TRUE(GetWindowRect(w, &r));
    FILE *f = std::fopen(ready, "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "%ldx%ld+%ld+%ld\n", r.right - r.left, r.bottom - r.top, r.left, r.top);
    std::fclose(f);
    const std::string done = std::string(ready) + ".done";
    // The script's picture is taken while the window is on screen; it says
    // when it is done.
    for (int i = 0; i < 6000; ++i) {
        pump();
        if (GetFileAttributesA(done.c_str()) != INVALID_FILE_ATTRIBUTES) return;
        Sleep(10);
    }
    FAIL() << "nobody took the picture";
}

}  // namespace
}  // namespace velkaro::testing
