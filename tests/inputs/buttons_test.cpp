// The settings-window buttons: what WM_FILTER_INIT creates, the layout rule
// of the version text, and which commands do what.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/inputs_fixture.h"

namespace velkaro::testing {
namespace {

class ButtonsTest : public InputsTest {
protected:
    void SetUp() override {
#ifndef _WIN32
        standin_reset();
#endif
        HostTest::SetUp();  // the settings window not announced yet
    }
};

#ifndef _WIN32
// These read the stand-in's records of the calls; under Wine the buttons are
// real windows (tests/windows/settings_window_test.cpp).

TEST_F(ButtonsTest, InitCreatesThreeButtonsWithTheirFont) {
    EXPECT_FALSE(host->init_window());
    const std::vector<ControlInfo> c = host->controls();
    ASSERT_EQ(c.size(), 3u);
    const int ids[] = {40101, 40102, 40103};
    ASSERT_EQ(standin_font_count(), 1);
    const STANDIN_FONT *font = standin_font_at(0);
    for (size_t n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(c[n].class_name, "BUTTON");
        EXPECT_EQ(c[n].ex_style, 0u);
        EXPECT_EQ(c[n].style, 0x50030C00u);
        EXPECT_EQ(c[n].x, 206);
        EXPECT_EQ(c[n].y, 108 + 20 * static_cast<int>(n));
        EXPECT_EQ(c[n].width, 104);
        EXPECT_EQ(c[n].height, 18);
        EXPECT_EQ(c[n].id, ids[n]);
        EXPECT_EQ(c[n].instance, plugin().instance());
        const STANDIN_WINDOW *w = standin_find_window(c[n].handle);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->parent, host->settings_window());
        EXPECT_EQ(w->param, nullptr);
        ASSERT_TRUE(c[n].font.known);
        EXPECT_EQ(c[n].font.face, font->face);
    }
    // Height 12, width 0, escapement 0, orientation 0, weight 500, not
    // italic, underlined or struck out, Shift-JIS, default precisions, proof
    // quality, modern family with default pitch.
    EXPECT_EQ(font->height, 12);
    EXPECT_EQ(font->width, 0);
    EXPECT_EQ(font->escapement, 0);
    EXPECT_EQ(font->orientation, 0);
    EXPECT_EQ(font->weight, 500);
    EXPECT_EQ(font->italic, 0u);
    EXPECT_EQ(font->underline, 0u);
    EXPECT_EQ(font->strike_out, 0u);
    EXPECT_EQ(font->charset, 128u);
    EXPECT_EQ(font->out_precision, 0u);
    EXPECT_EQ(font->clip_precision, 0u);
    EXPECT_EQ(font->quality, 2u);
    EXPECT_EQ(font->pitch_and_family, 0x30u);
}

TEST_F(ButtonsTest, EachButtonGetsTheFontRightAfterItIsCreatedWithoutRedraw) {
    host->init_window();
    // Calls in order: font, then per button its window and at once WM_SETFONT.
    ASSERT_EQ(standin_message_count(), 3);
    const std::vector<ControlInfo> c = host->controls();
    ASSERT_EQ(c.size(), 3u);
    for (int n = 0; n < 3; ++n) {
        const STANDIN_MESSAGE *m = standin_message_at(n);
        EXPECT_EQ(m->window, c[static_cast<size_t>(n)].handle);
        EXPECT_EQ(m->message, 0x30u);
        EXPECT_EQ(reinterpret_cast<HFONT>(m->wparam), standin_font_at(0)->handle);
        EXPECT_EQ(m->lparam, 0);
    }
}

TEST_F(ButtonsTest, VersionTextDecidesTheLayout) {
    struct Case {
        const char *text;  // null: no text at all
        int top;
        int step;
    };
    const Case cases[] = {
        {"0.99c", 118, 22},  {"abc9c", 118, 22},  {"1.10", 108, 20},  {"0.99", 108, 20},
        {"0.99c ", 108, 20}, {"0.99C", 108, 20},  {"0.98c", 108, 20}, {"0.9c", 108, 20},
        {"", 108, 20},       {"ab", 108, 20},     {"abc", 108, 20},   {"abc9", 108, 20},
        {nullptr, 108, 20},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text ? k.text : "(null)");
        standin_reset();
        host->set_version_text_missing(k.text == nullptr);
        if (k.text) host->set_version_text(k.text);
        host->init_window();
        const std::vector<ControlInfo> c = host->controls();
        ASSERT_EQ(c.size(), 3u);
        for (int n = 0; n < 3; ++n) EXPECT_EQ(c[static_cast<size_t>(n)].y, k.top + n * k.step);
    }
}

#endif  // !_WIN32

TEST_F(ButtonsTest, OtherCommandsAndMessagesReturnFalseAndChangeNothing) {
    host->init_window();
    host->on_load_dialog = [](const LoadDialogRequest &) { return LoadDialogAnswer("x"); };
    for (int id : {0, 40100, 40104, 1}) {
        const ButtonPress p = host->press_button(id);
        EXPECT_FALSE(p.result) << id;
        EXPECT_EQ(p.dialogs, 0) << id;
    }
    // The high word of wparam is not part of the identifier.
    FILTER &f = host->filter();
    EXPECT_FALSE(f.func_WndProc(f.hwnd, WM_COMMAND, MAKEWPARAM(40100, 1), 0, host.get(), &f));
    EXPECT_TRUE(f.func_WndProc(f.hwnd, WM_COMMAND, MAKEWPARAM(40102, 1), 0, host.get(), &f));
    EXPECT_FALSE(f.func_WndProc(f.hwnd, 0x0001, 40101, 0, host.get(), &f));
    EXPECT_FALSE(f.func_WndProc(f.hwnd, WM_USER + 102, 0, 0, host.get(), &f));
#ifndef _WIN32
    EXPECT_EQ(standin_message_box_count(), 0);
#endif
}

TEST_F(ButtonsTest, LoadButtonsWhileADialogIsOpenReturnTrueAndDoNothing) {
    host->init_window();
    ScratchDir d;
    const std::string mask = d.write("m.bmp", mask_bmp(16, 8, [](int, int) { return kLight; }).bytes());
    const std::string seq = d.write("s.csv", "0,3000\n");
    std::vector<ButtonPress> inner;
    bool frame_untouched = false;
    host->on_load_dialog = [&](const LoadDialogRequest &) -> LoadDialogAnswer {
        // The user clicks again while the dialog is up; a frame is asked for.
        inner.push_back(host->press_button(kMaskLoad));
        inner.push_back(host->press_button(kSeqLoad));
        Frame f = patterned_frame(16, 8);
        host->process(f, 5);
        frame_untouched = same_pixels(f, patterned_frame(16, 8));
        return std::nullopt;
    };
    for (int outer : {kMaskLoad, kSeqLoad}) {
        inner.clear();
        const ButtonPress p = host->press_button(outer);
        EXPECT_TRUE(p.result);
        EXPECT_EQ(p.dialogs, 1);
        ASSERT_EQ(inner.size(), 2u);
        for (const ButtonPress &i : inner) {
            EXPECT_TRUE(i.result);
            EXPECT_EQ(i.dialogs, 0);
            EXPECT_TRUE(i.message_boxes.empty());
        }
        EXPECT_TRUE(frame_untouched);
    }
    // After the dialog closes frames are composed again.
    Frame f = patterned_frame(16, 8);
    host->process(f, 5);
    EXPECT_FALSE(same_pixels(f, patterned_frame(16, 8)));
}

TEST_F(ButtonsTest, InitWithoutTheHostsSysInfoUsesTheUsualLayout) {
    host->exfunc().get_sys_info = nullptr;
    host->init_window();
    const std::vector<ControlInfo> c = host->controls();
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].y, 108);
}

}  // namespace
}  // namespace velkaro::testing
