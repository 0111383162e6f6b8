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

#ifdef __cplusplus
extern "C" {
#endif

#if defined(VELKARO_WINAPI_BUILD)
#define VELKARO_WINAPI_EXPORT __attribute__((visibility("default")))
#else
#define VELKARO_WINAPI_EXPORT
#endif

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

#define MEM_COMMIT 0x00001000u
#define MEM_RESERVE 0x00002000u
#define MEM_RELEASE 0x00008000u
#define PAGE_READWRITE 0x04u

#define WM_SETFONT 0x0030u
#define WM_COMMAND 0x0111u
#define WM_USER 0x0400u
#define MB_OK 0x00000000u

#define LOWORD(l) ((unsigned short)(((uintptr_t)(l)) & 0xffffu))

VELKARO_WINAPI_EXPORT LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protect);
VELKARO_WINAPI_EXPORT BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD type);

#ifdef __cplusplus
}
#endif

#endif /* _WIN32 */

#endif /* VELKARO_WINAPI_H */
