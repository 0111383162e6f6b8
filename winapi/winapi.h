/*
 * The handful of Windows calls the plug-in makes.
 *
 * On Windows this is <windows.h> and <shlwapi.h> and the calls are the real
 * ones.  Everywhere else the same names are declared here with the same
 * shapes and implemented by our own stand-in library (libvelkaro_winapi),
 * which a host or a test links too, so that it can watch the calls and make
 * them fail.
 */
#ifndef VELKARO_WINAPI_H
#define VELKARO_WINAPI_H

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shlwapi.h>

#else /* !_WIN32 */

#include <stddef.h>
#include <stdint.h>

#include "winapi/win_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(VELKARO_WINAPI_BUILD)
#define VELKARO_WINAPI_EXPORT __attribute__((visibility("default")))
#else
#define VELKARO_WINAPI_EXPORT
#endif

#define MEM_COMMIT 0x00001000u
#define MEM_RESERVE 0x00002000u
#define MEM_RELEASE 0x00008000u
#define PAGE_READWRITE 0x04u

#define WM_SETFONT 0x0030u
#define WM_COMMAND 0x0111u
#define MB_OK 0x00000000u

#define IDOK 1

/* Window styles of a push button. */
#define WS_CHILD 0x40000000u
#define WS_VISIBLE 0x10000000u
#define WS_GROUP 0x00020000u
#define WS_TABSTOP 0x00010000u
#define BS_PUSHBUTTON 0x00000000u
#define BS_VCENTER 0x00000C00u

/* Font request values. */
#define FW_MEDIUM 500
#define SHIFTJIS_CHARSET 128
#define OUT_DEFAULT_PRECIS 0
#define CLIP_DEFAULT_PRECIS 0
#define PROOF_QUALITY 2
#define DEFAULT_PITCH 0
#define FF_MODERN 0x30

#define LOWORD(l) ((unsigned short)(((uintptr_t)(l)) & 0xffffu))
#define MAKEWPARAM(l, h) ((WPARAM)(((uintptr_t)(unsigned short)(l)) | (((uintptr_t)(unsigned short)(h)) << 16)))

VELKARO_WINAPI_EXPORT LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protect);
VELKARO_WINAPI_EXPORT BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD type);

/* User interface: windows, fonts, messages and message boxes.  The stand-in
 * shows nothing; it records every call (see winapi/standin.h). */
VELKARO_WINAPI_EXPORT HWND CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR window_name, DWORD style,
                                           int x, int y, int width, int height, HWND parent, HMENU menu,
                                           HINSTANCE instance, LPVOID param);
VELKARO_WINAPI_EXPORT LRESULT SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
VELKARO_WINAPI_EXPORT HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight,
                                        DWORD italic, DWORD underline, DWORD strike_out, DWORD charset,
                                        DWORD out_precision, DWORD clip_precision, DWORD quality,
                                        DWORD pitch_and_family, LPCSTR face_name);
VELKARO_WINAPI_EXPORT int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

/* Formats as the system's own does: at most 1024 bytes written, the NUL
 * included; returns the characters written without the NUL.  Conversions:
 * %s %c %d %i %u %x %X %%, with the flags - and 0, a width and (for %s) a
 * precision. */
VELKARO_WINAPI_EXPORT int wsprintfA(LPSTR out, LPCSTR format, ...);

/* Removes the extension of the last component of a path in place: from its
 * last dot, if the component has one.  Both / and \ separate components. */
VELKARO_WINAPI_EXPORT void PathRemoveExtensionA(LPSTR path);

#ifdef __cplusplus
}
#endif

#endif /* _WIN32 */

#endif /* VELKARO_WINAPI_H */
