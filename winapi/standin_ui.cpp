// Stand-in for the user-interface calls: nothing is shown, every call is
// recorded so that a host or a test can see what the plug-in asked for.
#include <stdarg.h>
#include <string.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "winapi/standin.h"

namespace {

// The text pointers in rec lead into the two strings beside it. A filled record must therefore
// stay at one address, because a moved short string may take its characters along and leave rec
// pointing at the old place.
struct WindowRecord {
    STANDIN_WINDOW rec{};
    std::string class_name, caption;
};

struct FontRecord {
    STANDIN_FONT rec{};
    std::string face;
};

struct BoxRecord {
    STANDIN_MESSAGE_BOX rec{};
    std::string text, caption;
};

// One lock guards all the lists, the hook and the handle counter. Windows, fonts and boxes sit
// behind unique_ptr, so growth of a vector moves only the owners and record addresses given to
// callers hold until the reset. Messages carry no text of their own and are stored by value.
struct UiLedger {
    std::recursive_mutex lock;
    std::vector<std::unique_ptr<WindowRecord>> windows;
    std::vector<std::unique_ptr<FontRecord>> fonts;
    std::vector<STANDIN_MESSAGE> messages;
    std::vector<std::unique_ptr<BoxRecord>> boxes;
    STANDIN_HOOK hook{nullptr, nullptr};
    uintptr_t next_handle = 0x10000;  // never reset: a stale handle never names a new object
};

UiLedger &ledger() {
    static UiLedger l;
    return l;
}

// The caller must hold the lock. Windows and fonts draw from this one counter, so a window and a
// font do not share a handle; the first handle is 0x10010.
void *new_handle(UiLedger &l) {
    l.next_handle += 0x10;
    return reinterpret_cast<void *>(l.next_handle);
}

// An index outside the list gives null. The result points into the heap record, not into the
// vector, so it outlives the lock and later additions. The caller holds the lock during the
// lookup.
template <typename T>
const auto *record_at(const std::vector<std::unique_ptr<T>> &v, int index) {
    return index >= 0 && static_cast<size_t>(index) < v.size() ? &v[static_cast<size_t>(index)]->rec : nullptr;
}

// Output of wsprintfA, cut at the system's limit.
struct Out {
    char *p;
    size_t n = 0;
    static constexpr size_t kLimit = 1024;  // bytes, the NUL included
    void put(char c) {
        // Storing stops at n = 1023, which keeps one byte for the NUL. Further characters are
        // dropped silently, so callers need no length check of their own.
        if (n + 1 < kLimit) p[n++] = c;
    }
    void pad(size_t count, char c) {
        for (size_t i = 0; i < count; ++i) put(c);
    }
};

// Width is a minimum: longer text is written whole. With len 2 and width 5, three fill characters
// come first, or three blanks follow when left is set, since zeros after a number would change its
// value. Comparing before subtracting keeps the unsigned difference from wrapping.
void put_field(Out &o, const char *s, size_t len, size_t width, bool left, char fill) {
    if (!left && width > len) o.pad(width - len, fill);
    for (size_t i = 0; i < len; ++i) o.put(s[i]);
    if (left && width > len) o.pad(width - len, ' ');
}

}  // namespace

extern "C" {

HWND CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR window_name, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    UiLedger &l = ledger();
    std::lock_guard<std::recursive_mutex> guard(l.lock);
    auto w = std::make_unique<WindowRecord>();
    w->class_name = class_name ? class_name : "";
    w->caption = window_name ? window_name : "";
    w->rec.handle = new_handle(l);
    w->rec.ex_style = ex_style;
    // Taken only after both strings have their final value, since a later assignment could move
    // the characters. The record keeps its own copies, so the caller's buffers may go away.
    w->rec.class_name = w->class_name.c_str();
    w->rec.caption = w->caption.c_str();
    w->rec.style = style;
    w->rec.x = x;
    w->rec.y = y;
    w->rec.width = width;
    w->rec.height = height;
    w->rec.parent = parent;
    w->rec.menu = menu;
    w->rec.instance = instance;
    w->rec.param = param;
    // Read before the move below, which leaves w empty.
    HWND h = w->rec.handle;
    l.windows.push_back(std::move(w));
    return h;
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    UiLedger &l = ledger();
    std::lock_guard<std::recursive_mutex> guard(l.lock);
    l.messages.push_back(STANDIN_MESSAGE{window, message, wparam, lparam});
    return 0;
}

HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strike_out, DWORD charset, DWORD out_precision, DWORD clip_precision, DWORD quality,
                  DWORD pitch_and_family, LPCSTR face_name) {
    UiLedger &l = ledger();
    std::lock_guard<std::recursive_mutex> guard(l.lock);
    auto f = std::make_unique<FontRecord>();
    f->face = face_name ? face_name : "";
    // The face is left null here and set on the next statement, from the string the record owns.
    f->rec = STANDIN_FONT{new_handle(l), height,     width,         escapement,     orientation,
                          weight,        italic,     underline,     strike_out,     charset,
                          out_precision, clip_precision, quality, pitch_and_family, nullptr};
    f->rec.face = f->face.c_str();
    HFONT h = f->rec.handle;
    l.fonts.push_back(std::move(f));
    return h;
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    UiLedger &l = ledger();
    // Both are filled under the lock and used after it is released.
    STANDIN_HOOK hook;
    const STANDIN_MESSAGE_BOX *rec;
    {
        std::lock_guard<std::recursive_mutex> guard(l.lock);
        auto b = std::make_unique<BoxRecord>();
        b->text = text ? text : "";
        b->caption = caption ? caption : "";
        b->rec = STANDIN_MESSAGE_BOX{owner, b->text.c_str(), b->caption.c_str(), type};
        rec = &b->rec;
        l.boxes.push_back(std::move(b));
        // Copied as a pair, so the function and its context belong together even if another thread
        // installs a new hook meanwhile.
        hook = l.hook;
    }
    // The hook runs outside the lock: it may well look at the records.
    return hook.hook ? hook.hook(hook.context, rec) : IDOK;
}

// Walks the format once: plain characters are copied, and after a % come flags, width, precision,
// size letter and conversion, in that order. For example, "%05d" with -42 writes "-0042" and
// returns 5.
int wsprintfA(LPSTR out, LPCSTR format, ...) {
    if (out == nullptr) return 0;
    Out o{out};
    va_list args;
    va_start(args, format);
    const char *f = format ? format : "";
    while (*f) {
        if (*f != '%') {
            o.put(*f++);
            continue;
        }
        const char *start = f++;
        bool left = false;
        char fill = ' ';
        // Flags may come in any order and be repeated. A leading 0 is consumed here, so the width
        // starts at the first digit from 1 to 9.
        for (;; ++f) {
            if (*f == '-') left = true;
            else if (*f == '0') fill = '0';
            else break;
        }
        // The largest size_t means no precision was given; a dot without digits means 0. Only %s
        // uses it.
        size_t width = 0, precision = static_cast<size_t>(-1);
        while (*f >= '0' && *f <= '9') width = width * 10 + static_cast<size_t>(*f++ - '0');
        if (*f == '.') {
            ++f;
            precision = 0;
            while (*f >= '0' && *f <= '9') precision = precision * 10 + static_cast<size_t>(*f++ - '0');
        }
        // A wider field could not fit in the output anyway, and the cap bounds the padding loops.
        if (width > Out::kLimit) width = Out::kLimit;
        bool is_long = false;
        if (*f == 'l' || *f == 'h') is_long = *f++ == 'l';
        (void)is_long;  // int and long are the same width on the system this stands in for
        // The minus flag wins over 0, whichever came first.
        if (left) fill = ' ';
        char num[24];
        switch (*f) {
        case 's': {
            const char *s = va_arg(args, const char *);
            if (s == nullptr) s = "(null)";
            size_t len = 0;
            while (s[len] && len < precision) ++len;
            put_field(o, s, len, width, left, ' ');
            break;
        }
        case 'c': {
            // A char passed through the variable arguments arrives promoted to int.
            const char c = static_cast<char>(va_arg(args, int));
            put_field(o, &c, 1, width, left, ' ');
            break;
        }
        case 'd':
        case 'i': {
            const int v = va_arg(args, int);
            // Negating as unsigned also works for the lowest int, whose magnitude 2147483648 does
            // not fit in an int.
            const unsigned mag = v < 0 ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v);
            size_t len = 0;
            char digits[16];
            unsigned m = mag;
            // Digits come out lowest first and are reversed into num below. Testing at the end
            // makes zero yield one digit.
            do {
                digits[len++] = static_cast<char>('0' + m % 10);
                m /= 10;
            } while (m);
            size_t n = 0;
            if (v < 0) num[n++] = '-';
            while (len) num[n++] = digits[--len];
            // Zeros belong between the sign and the digits, so the sign goes out first and takes
            // one column of the width: -42 in width 5 leaves "42" for width 4.
            if (v < 0 && fill == '0' && !left) {
                o.put('-');
                put_field(o, num + 1, n - 1, width > 0 ? width - 1 : 0, false, '0');
            } else {
                put_field(o, num, n, width, left, fill);
            }
            break;
        }
        case 'u':
        case 'x':
        case 'X': {
            unsigned v = va_arg(args, unsigned);
            const unsigned base = *f == 'u' ? 10 : 16;
            const char *set = *f == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
            char digits[16];
            size_t len = 0;
            do {
                digits[len++] = set[v % base];
                v /= base;
            } while (v);
            size_t n = 0;
            while (len) num[n++] = digits[--len];
            put_field(o, num, n, width, left, fill);
            break;
        }
        case '%':
            o.put('%');
            break;
        case '\0':
            // A lone % at the end: written as it stands.
            for (const char *c = start; c < f; ++c) o.put(*c);
            // Skips the step at the end of the loop, so f stays on the NUL and the loop ends.
            continue;
        // No argument is consumed, so later conversions still get theirs.
        default:
            // Not a conversion: the text is written as it stands.
            for (const char *c = start; c <= f; ++c) o.put(*c);
            break;
        }
        ++f;
    }
    va_end(args);
    // Here n is at most 1023. The caller's buffer must have room for the whole result and this
    // NUL.
    out[o.n] = '\0';
    return static_cast<int>(o.n);
}

// "a.b/c.tar.gz" becomes "a.b/c.tar", "a.b/c" stays as it is, and ".name" becomes empty.
void PathRemoveExtensionA(LPSTR path) {
    if (path == nullptr) return;
    // The last dot after the last separator starts the extension.  The bytes
    // are the system's (UTF-8 here), in which no byte of a multi-byte
    // character is a dot or a separator.
    char *dot = nullptr;
    for (char *p = path; *p; ++p) {
        if (*p == '/' || *p == '\\')
            dot = nullptr;
        else if (*p == '.')
            dot = p;
    }
    if (dot != nullptr) *dot = '\0';
}

int standin_window_count(void) {
    UiLedger &l = ledger();
    std::lock_guard<std::recursive_mutex> guard(l.lock);
    return static_cast<int>(l.windows.size());
}

const STANDIN_WINDOW *standin_window_at(int index) {
    UiLedger &l = ledger();
    std::lock_guard<std::recursive_mutex> guard(l.lock);
    return record_at(l.windows, index);
}

// A null handle matches nothing. The record found stays valid until the reset.
const STANDIN_WINDOW *standin_find_window(HWND handle) {
    UiLedger &l = ledger();
    std::lock_guard<std::recursive_mutex> guard(l.lock);
    for (const auto &w : l.windows)
        if (handle != nullptr && w->rec.handle == handle) return &w->rec;
    return nullptr;
}

int standin_font_count(void) {
    UiLedger &l = ledger();
    std::lock_guard<std::recursive_mutex> guard(l.lock);
    return static_cast<int>(l.fonts.size());
}

const STANDIN_FONT *standin_font_at(int index) {
    UiLedger &l = ledger();
    std::lock_guard<std::recursive_mutex> guard(l.lock);
    return record_at(l.fonts, index);
}

const STANDIN_FONT *standin_find_font(HFONT handle) {
    UiLedger &l = ledger();
    std::lock_guard<std::recursive_mutex> guard(l.lock);
    for (const auto &f : l.fonts)
        if (handle != nullptr && f->rec.handle == handle) return &f->rec;
    return nullptr;
}

int standin_message_count(void) {
    UiLedger &l = ledger();
    std::lock_guard<std::recursive_mutex> guard(l.lock);
    return static_cast<int>(l.messages.size());
}

// Points into the vector itself, so unlike the other records it holds only until the next
// SendMessageA, which may move the list, or the reset.
const STANDIN_MESSAGE *standin_message_at(int index) {
    UiLedger &l = ledger();
    std::lock_guard<std::recursive_mutex> guard(l.lock);
    return index >= 0 && static_cast<size_t>(index) < l.messages.size() ? &l.messages[static_cast<size_t>(index)]
                                                                         : nullptr;
}

int standin_message_box_count(void) {
    UiLedger &l = ledger();
    std::lock_guard<std::recursive_mutex> guard(l.lock);
    return static_cast<int>(l.boxes.size());
}

const STANDIN_MESSAGE_BOX *standin_message_box_at(int index) {
    UiLedger &l = ledger();
    std::lock_guard<std::recursive_mutex> guard(l.lock);
    return record_at(l.boxes, index);
}

// Returns the previous pair, so a caller can put it back later by passing both members. A null
// hook brings back the plain IDOK answer.
STANDIN_HOOK standin_set_message_box_hook(STANDIN_MESSAGE_BOX_HOOK hook, void *context) {
    UiLedger &l = ledger();
    std::lock_guard<std::recursive_mutex> guard(l.lock);
    STANDIN_HOOK before = l.hook;
    l.hook = STANDIN_HOOK{hook, context};
    return before;
}

// Records go; handles keep counting, and the message-box hook (the host's,
// not a planned failure) stays.
void standin_reset_ui_records() {
    UiLedger &l = ledger();
    std::lock_guard<std::recursive_mutex> guard(l.lock);
    // This frees the records, so pointers obtained earlier from the lookup calls must not be used
    // afterwards.
    l.windows.clear();
    l.fonts.clear();
    l.messages.clear();
    l.boxes.clear();
}

}  // extern "C"
