/*
 * Control surface of the stand-in Windows layer (not on Windows).
 *
 * Hosts and tests use it to watch what the plug-in asked of the system and
 * to make a chosen call fail.  The plug-in itself never includes this.
 */
#ifndef VELKARO_STANDIN_H
#define VELKARO_STANDIN_H

#include "winapi/winapi.h"

#ifndef _WIN32

#ifdef __cplusplus
extern "C" {
#endif

/* Forget every counter, recorded call and planned failure.  The message-box
 * hook (the host's own, see below) stays, and handles keep counting. */
VELKARO_WINAPI_EXPORT void standin_reset(void);

/* Make the n-th VirtualAlloc from now on fail (1 = the next one); 0 = none. */
VELKARO_WINAPI_EXPORT void standin_fail_alloc(int n);

/* Make the next VirtualAlloc of exactly `size` bytes fail, wherever it comes
 * among the others: a buffer named by its size rather than by the order of
 * the requests.  0 = none. */
VELKARO_WINAPI_EXPORT void standin_fail_alloc_of_size(SIZE_T size);

/* VirtualAlloc calls since the last reset, successful or not. */
VELKARO_WINAPI_EXPORT int standin_alloc_calls(void);

/* Blocks handed out by VirtualAlloc and not yet released. */
VELKARO_WINAPI_EXPORT int standin_live_blocks(void);

/* VirtualFree calls that named no live block or used the wrong arguments. */
VELKARO_WINAPI_EXPORT int standin_bad_frees(void);

/* --- user interface ---------------------------------------------------------
 * Every window, font, sent message and message box is recorded in the order
 * of the calls.  Texts are kept as the bytes passed (code page 932 from the
 * plug-in).  A record and its texts stay valid until standin_reset; handles
 * are never reused, not even after a reset. */

typedef struct STANDIN_WINDOW {
    HWND handle;
    DWORD ex_style;
    const char *class_name; /* "" when none was given */
    const char *caption;    /* "" when none was given */
    DWORD style;
    int x, y, width, height;
    HWND parent;
    HMENU menu; /* for a child window: its control identifier */
    HINSTANCE instance;
    LPVOID param;
} STANDIN_WINDOW;

typedef struct STANDIN_FONT {
    HFONT handle;
    int height, width, escapement, orientation, weight;
    DWORD italic, underline, strike_out, charset;
    DWORD out_precision, clip_precision, quality, pitch_and_family;
    const char *face; /* "" when none was given */
} STANDIN_FONT;

typedef struct STANDIN_MESSAGE {
    HWND window;
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
} STANDIN_MESSAGE;

typedef struct STANDIN_MESSAGE_BOX {
    HWND owner;
    const char *text;    /* "" when none was given */
    const char *caption; /* "" when none was given */
    UINT type;
} STANDIN_MESSAGE_BOX;

/* Counts and records since the last reset; a record by index (0 = first),
 * null when out of range. */
VELKARO_WINAPI_EXPORT int standin_window_count(void);
VELKARO_WINAPI_EXPORT const STANDIN_WINDOW *standin_window_at(int index);
VELKARO_WINAPI_EXPORT const STANDIN_WINDOW *standin_find_window(HWND handle);
VELKARO_WINAPI_EXPORT int standin_font_count(void);
VELKARO_WINAPI_EXPORT const STANDIN_FONT *standin_font_at(int index);
VELKARO_WINAPI_EXPORT const STANDIN_FONT *standin_find_font(HFONT handle);
VELKARO_WINAPI_EXPORT int standin_message_count(void);
VELKARO_WINAPI_EXPORT const STANDIN_MESSAGE *standin_message_at(int index);
VELKARO_WINAPI_EXPORT int standin_message_box_count(void);
VELKARO_WINAPI_EXPORT const STANDIN_MESSAGE_BOX *standin_message_box_at(int index);

/* Called by MessageBoxA once the box is recorded; its result is the box's
 * answer.  Without a hook every box is answered IDOK.  Returns the hook that
 * was set before, so that a caller can put it back. */
typedef int (*STANDIN_MESSAGE_BOX_HOOK)(void *context, const STANDIN_MESSAGE_BOX *box);
typedef struct STANDIN_HOOK {
    STANDIN_MESSAGE_BOX_HOOK hook;
    void *context;
} STANDIN_HOOK;
VELKARO_WINAPI_EXPORT STANDIN_HOOK standin_set_message_box_hook(STANDIN_MESSAGE_BOX_HOOK hook, void *context);

#ifdef __cplusplus
}
#endif

#endif /* !_WIN32 */

#endif /* VELKARO_STANDIN_H */
