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

/* Forget every counter, recorded call and planned failure. */
VELKARO_WINAPI_EXPORT void standin_reset(void);

/* Make the n-th VirtualAlloc from now on fail (1 = the next one); 0 = none. */
VELKARO_WINAPI_EXPORT void standin_fail_alloc(int n);

/* VirtualAlloc calls since the last reset, successful or not. */
VELKARO_WINAPI_EXPORT int standin_alloc_calls(void);

/* Blocks handed out by VirtualAlloc and not yet released. */
VELKARO_WINAPI_EXPORT int standin_live_blocks(void);

/* VirtualFree calls that named no live block or used the wrong arguments. */
VELKARO_WINAPI_EXPORT int standin_bad_frees(void);

#ifdef __cplusplus
}
#endif

#endif /* !_WIN32 */

#endif /* VELKARO_STANDIN_H */
