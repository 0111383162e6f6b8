// The settings-window procedure: three push buttons below the host's own
// controls, and their commands.
#include <stdint.h>
#include <string.h>

#include "inputs/inputs.h"
#include "winapi/winapi.h"

#define BUTTON_COUNT 3
#define BUTTON_X 206
#define BUTTON_WIDTH 104
#define BUTTON_HEIGHT 18
#define BUTTON_STYLE (WS_CHILD | WS_VISIBLE | WS_GROUP | WS_TABSTOP | BS_VCENTER | BS_PUSHBUTTON) /* 0x50030C00 */

/* Where the first button goes and how far apart they are: the host whose
 * version text is of the form "???9c" lays its own controls out taller. */
#define BUTTON_TOP_TALL 118
#define BUTTON_STEP_TALL 22
#define BUTTON_TOP 108
#define BUTTON_STEP 20

static const char button_class[] = "BUTTON";
static const char caption_mask_load[] = "\xCF\xBD\xB8\x42\x4D\x50\x93\xC7\x8D\x9E";         /* ﾏｽｸBMP読込 */
static const char caption_mask_clear[] = "\xCF\xBD\xB8\x42\x4D\x50\x8E\xE6\x8F\xC1";        /* ﾏｽｸBMP取消 */
static const char caption_seq_load[] = "\x94\xBC\x8C\x61\x43\x53\x56\x93\xC7\x8D\x9E";      /* 半径CSV読込 */
static const char button_font_face[] = "\x82\x6C\x82\x72\x20\x82\x6F\x83\x53\x83\x56\x83\x62\x83\x4E"; /* ＭＳ Ｐゴシック */

typedef struct BUTTON_DEF {
    const char *caption;
    int id;
} BUTTON_DEF;

static const BUTTON_DEF button_defs[BUTTON_COUNT] = {
    {caption_mask_load, BUTTON_ID_MASK_LOAD},
    {caption_mask_clear, BUTTON_ID_MASK_CLEAR},
    {caption_seq_load, BUTTON_ID_SEQ_LOAD},
};

/* The characters are compared one after the other and the comparison stops
 * at the first mismatch, so a text ending before index 3 is never read past
 * its end. */
static int tall_layout(const char *info) {
    int i;
    if (info == NULL) return 0;
    for (i = 0; i < 3; ++i)
        if (info[i] == '\0') return 0;
    return info[3] == '9' && info[4] == 'c' && info[5] == '\0';
}

static void create_buttons(HWND hwnd, void *editp, FILTER *fp) {
    FILTER_STATE *st = &filter_state;
    HWND *handles[BUTTON_COUNT];
    SYS_INFO si;
    int top, step, n;

    memset(&si, 0, sizeof si);
    if (fp->exfunc != NULL && fp->exfunc->get_sys_info != NULL) fp->exfunc->get_sys_info(editp, &si);
    if (tall_layout(si.info)) {
        top = BUTTON_TOP_TALL;
        step = BUTTON_STEP_TALL;
    } else {
        top = BUTTON_TOP;
        step = BUTTON_STEP;
    }

    st->button_font = CreateFontA(12, 0, 0, 0, FW_MEDIUM, FALSE, FALSE, FALSE, SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS,
                                  CLIP_DEFAULT_PRECIS, PROOF_QUALITY, FF_MODERN | DEFAULT_PITCH, button_font_face);

    handles[0] = &st->button_mask_load;
    handles[1] = &st->button_mask_clear;
    handles[2] = &st->button_seq_load;
    for (n = 0; n < BUTTON_COUNT; ++n) {
        *handles[n] = CreateWindowExA(0, button_class, button_defs[n].caption, BUTTON_STYLE, BUTTON_X, top + n * step,
                                      BUTTON_WIDTH, BUTTON_HEIGHT, hwnd, (HMENU)(intptr_t)button_defs[n].id,
                                      fp->dll_hinst, NULL);
        SendMessageA(*handles[n], WM_SETFONT, (WPARAM)st->button_font, FALSE);
    }
}

BOOL FILTER_CALL func_WndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, void *editp, FILTER *fp) {
    (void)lparam;
    if (message == WM_FILTER_INIT) {
        if (fp != NULL) create_buttons(hwnd, editp, fp);
        return FALSE;
    }
    if (message != WM_COMMAND) return FALSE;
    switch (LOWORD(wparam)) {
    case BUTTON_ID_MASK_LOAD:
        load_mask_bmp(fp, editp);
        return TRUE;
    case BUTTON_ID_MASK_CLEAR:
        filter_state.mask_valid = 0;
        return TRUE;
    case BUTTON_ID_SEQ_LOAD:
        load_radius_sequence(fp, editp);
        return TRUE;
    default:
        return FALSE;
    }
}
