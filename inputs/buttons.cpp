// The settings-window procedure.
#include "host/filter_state.h"

BOOL FILTER_CALL func_WndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, void *editp, FILTER *fp) {
    (void)hwnd;
    (void)message;
    (void)wparam;
    (void)lparam;
    (void)editp;
    (void)fp;
    return FALSE;
}
