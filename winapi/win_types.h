/*
 * The Windows types that the editor's records are made of (handles, BOOL,
 * the message parameters) and nothing else: on Windows the system's own,
 * elsewhere the same shapes.  The calls the plug-in makes are in
 * winapi/winapi.h.
 */
#ifndef VELKARO_WIN_TYPES_H
#define VELKARO_WIN_TYPES_H

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#else /* !_WIN32 */

#include <stddef.h>
#include <stdint.h>

typedef int BOOL;
typedef unsigned int UINT;
typedef uint32_t DWORD;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef size_t SIZE_T;
typedef void *LPVOID;
typedef void *HWND;
typedef void *HINSTANCE;
typedef void *HMENU;
typedef void *HFONT;
typedef char *LPSTR;
typedef const char *LPCSTR;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define WM_USER 0x0400u

#endif /* _WIN32 */

#endif /* VELKARO_WIN_TYPES_H */
