// A filter plug-in that takes every button press and never asks for a file:
// the command must notice that nothing was loaded.
#include <stddef.h>

#include "host/filter_abi.h"
#include "winapi/winapi.h"

static char refusing_name[] = "refusing";

static BOOL FILTER_CALL refusing_proc(FILTER *, FILTER_PROC_INFO *) {
    return TRUE;
}

static BOOL FILTER_CALL refusing_wndproc(HWND, UINT message, WPARAM, LPARAM, void *, FILTER *) {
    return message == WM_COMMAND ? TRUE : FALSE;
}

static FILTER_DLL refusing_definition = {
    0, 0, 0, refusing_name, 0, NULL, NULL, NULL, NULL, 0, NULL, NULL, refusing_proc, NULL, NULL, NULL,
    refusing_wndproc, NULL, NULL, NULL, 0, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
    {0, 0}};

extern "C" __attribute__((visibility("default"))) FILTER_DLL *FILTER_CALL GetFilterTable(void) {
    return &refusing_definition;
}
