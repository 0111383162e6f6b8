// The stand-in's user-interface calls behave as the system's own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "winapi/standin.h"

namespace {

// A dot counts as the start of an extension when it follows the last separator, and both slash and
// backslash separate. A leading dot is no exception: "/a/.hidden" loses its whole last component,
// and "clip." loses the bare dot.
TEST(StandinPathRemoveExtension, RemovesOnlyTheLastExtensionOfTheLastComponent) {
    struct Case {
        const char *in;
        const char *out;
    };
    const Case cases[] = {
        {"clip.avi", "clip"},
        {"clip.tar.gz", "clip.tar"},
        {"clip", "clip"},
        {"", ""},
        {"/a.b/clip", "/a.b/clip"},
        {"C:\\a.b\\clip", "C:\\a.b\\clip"},
        {"C:\\a.b\\clip.avi", "C:\\a.b\\clip"},
        {"/a.b\\c/clip.x", "/a.b\\c/clip"},
        {"/a.b/", "/a.b/"},
        {"/a/.hidden", "/a/"},
        {"/a/clip.", "/a/clip"},
        {"./clip", "./clip"},
        {"動画.mp4", "動画"},
    };
    for (const Case &c : cases) {
        // The call edits its argument in place, so each literal is first copied into a writable
        // buffer.
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s", c.in);
        PathRemoveExtensionA(buf);
        EXPECT_STREQ(buf, c.out) << c.in;
    }
    PathRemoveExtensionA(nullptr);  // no effect, no crash
}

TEST(StandinWsprintf, ConversionsAndTheLimitOf1024Bytes) {
    char buf[2048];
    struct Case {
        std::string got;
        const char *want;
    };
    // Every call writes to the same buffer, so the result is copied into a string before the next
    // one overwrites it.
    auto f = [&buf](auto... args) {
        wsprintfA(buf, args...);
        return std::string(buf);
    };
    // Points easily lost here: the sign counts towards the width and precedes the zeros (-42 in
    // %05d is -0042), a minus flag overrides zero padding, an unknown conversion stays as text,
    // and the byte 5C after 83 is copied as it stands although it equals a backslash.
    const Case cases[] = {
        {f("[%s]", "a b"), "[a b]"},
        {f("%d|%i|%u", -12, 34, 4000000000u), "-12|34|4000000000"},
        {f("%x %X %c %%", 255u, 255u, 'q'), "ff FF q %"},
        {f("%5d|%-5d|%05d|%-05d", 42, 42, -42, 42), "   42|42   |-0042|42   "},
        {f("%.2s|%4s|%-4s|", "abc", "ab", "ab"), "ab|  ab|ab  |"},
        {f("%d", -2147483647 - 1), "-2147483648"},
        {f("no conversion %q", 1), "no conversion %q"},
        {f("\x83\x7D[%s]", "\x83\x5C"), "\x83\x7D[\x83\x5C]"},
    };
    for (const Case &c : cases) EXPECT_EQ(c.got, c.want);

    const std::string big(3000, 'z');
    // The filler makes an overrun visible, and the buffer is twice the limit so that such an
    // overrun would still land inside it.
    std::memset(buf, 'X', sizeof buf);
    const int n = wsprintfA(buf, "%s", big.c_str());
    // The limit includes the terminator: 1023 characters and a NUL fill indexes 0 to 1023, which
    // leaves index 1024 as the first byte that must stay untouched.
    EXPECT_EQ(n, 1023);
    EXPECT_EQ(std::string(buf), std::string(1023, 'z'));
    EXPECT_EQ(buf[1024], 'X');  // nothing written past the limit
}

TEST(StandinUi, RecordsAndResets) {
    // The records outlive a single test, so the counts below hold only after a reset.
    standin_reset();
    HWND parent = CreateWindowExA(0, "P", "parent", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    // Nearly every argument has a value of its own, so a field stored in the wrong place shows up
    // in the checks below.
    HWND child = CreateWindowExA(1, "BUTTON", "\x83\x78", 2, 3, 4, 5, 6, parent, reinterpret_cast<HMENU>(7),
                                 reinterpret_cast<HINSTANCE>(8), reinterpret_cast<LPVOID>(9));
    EXPECT_NE(parent, child);
    // ASSERT where later lines depend on the result, since the record pointers are dereferenced
    // afterwards.
    ASSERT_EQ(standin_window_count(), 2);
    const STANDIN_WINDOW *w = standin_find_window(child);
    ASSERT_NE(w, nullptr);
    // Records keep the order of creation: the parent is at 0 and the child at 1.
    EXPECT_EQ(w, standin_window_at(1));
    EXPECT_EQ(w->ex_style, 1u);
    EXPECT_STREQ(w->class_name, "BUTTON");
    EXPECT_STREQ(w->caption, "\x83\x78");
    EXPECT_EQ(w->style, 2u);
    EXPECT_EQ(w->x, 3);
    EXPECT_EQ(w->y, 4);
    EXPECT_EQ(w->width, 5);
    EXPECT_EQ(w->height, 6);
    EXPECT_EQ(w->parent, parent);
    EXPECT_EQ(w->menu, reinterpret_cast<HMENU>(7));
    EXPECT_EQ(w->instance, reinterpret_cast<HINSTANCE>(8));
    EXPECT_EQ(w->param, reinterpret_cast<LPVOID>(9));

    HFONT font = CreateFontA(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, "face");
    ASSERT_EQ(standin_font_count(), 1);
    const STANDIN_FONT *fr = standin_find_font(font);
    ASSERT_NE(fr, nullptr);
    // The arguments were 1 to 13 in order, so the groups add up to 1+...+5 = 15, 6+...+9 = 30 and
    // 10+...+13 = 46.
    EXPECT_EQ(fr->height + fr->width + fr->escapement + fr->orientation + fr->weight, 15);
    EXPECT_EQ(fr->italic + fr->underline + fr->strike_out + fr->charset, 30u);
    EXPECT_EQ(fr->out_precision + fr->clip_precision + fr->quality + fr->pitch_and_family, 46u);
    EXPECT_STREQ(fr->face, "face");

    EXPECT_EQ(SendMessageA(child, 0x30, 11, 12), 0);
    ASSERT_EQ(standin_message_count(), 1);
    EXPECT_EQ(standin_message_at(0)->window, child);
    EXPECT_EQ(standin_message_at(0)->wparam, 11u);
    EXPECT_EQ(standin_message_at(0)->lparam, 12);

    EXPECT_EQ(MessageBoxA(parent, "text", "cap", 0), IDOK);
    ASSERT_EQ(standin_message_box_count(), 1);
    EXPECT_STREQ(standin_message_box_at(0)->text, "text");
    EXPECT_STREQ(standin_message_box_at(0)->caption, "cap");
    EXPECT_EQ(standin_message_box_at(0)->owner, parent);
    // An index past the last record gives null rather than a stale entry.
    EXPECT_EQ(standin_message_box_at(1), nullptr);

    standin_reset();
    EXPECT_EQ(standin_window_count(), 0);
    EXPECT_EQ(standin_font_count(), 0);
    EXPECT_EQ(standin_message_count(), 0);
    EXPECT_EQ(standin_message_box_count(), 0);
    // Handles are never given out twice.
    HWND again = CreateWindowExA(0, "P", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    // Handles kept from before the reset must not match a new object, and windows and fonts must
    // not share a value either.
    EXPECT_NE(again, parent);
    EXPECT_NE(again, child);
    EXPECT_NE(static_cast<void *>(again), static_cast<void *>(font));
}

// Copies the text into the string passed as context; the value returned here becomes MessageBoxA's
// answer.
int answer_two(void *context, const STANDIN_MESSAGE_BOX *box) {
    *static_cast<std::string *>(context) = box->text;
    return 2;
}

TEST(StandinUi, MessageBoxHookAnswersAndIsPutBack) {
    std::string seen;
    // The setter hands back the hook and context it replaces. They must be restored before the
    // test ends, because `seen` is a local the hook would otherwise still point to.
    const STANDIN_HOOK before = standin_set_message_box_hook(&answer_two, &seen);
    EXPECT_EQ(MessageBoxA(nullptr, "hello", nullptr, 0), 2);
    EXPECT_EQ(seen, "hello");
    standin_set_message_box_hook(before.hook, before.context);
    EXPECT_EQ(MessageBoxA(nullptr, "again", "c", 0), IDOK);
    // Still the first text, which shows that the hook was not called the second time.
    EXPECT_EQ(seen, "hello");
}

}  // namespace
