/*
 * The editor's filter plug-in interface: the records it exchanges with a
 * filter and the messages it sends.  Field for field as the editor lays them
 * out in its 32-bit build, so that the same code built for 32-bit Windows
 * loads in the editor.  Hosts of our own include this header too.
 */
#ifndef VELKARO_FILTER_ABI_H
#define VELKARO_FILTER_ABI_H

#include "winapi/win_types.h"

#include <stddef.h>

#if defined(_WIN32)
#define FILTER_CALL __cdecl
#else
#define FILTER_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One pixel as the editor keeps it: y 0..4096, cb and cr -2048..2048. */
typedef struct PIXEL_YC {
    short y;
    short cb;
    short cr;
} PIXEL_YC;

/* One RGB pixel, byte order blue, green, red. */
typedef struct PIXEL {
    unsigned char b;
    unsigned char g;
    unsigned char r;
} PIXEL;

typedef struct FILTER_PROC_INFO {
    int flag;
    PIXEL_YC *ycp_edit; /* the frame to rewrite */
    PIXEL_YC *ycp_temp; /* scratch frame of the same geometry */
    int w, h;           /* frame size in pixels */
    int max_w, max_h;   /* row pitch and rows of both frames */
    int frame;          /* current frame number */
    int frame_n;
    int org_w, org_h;
    short *audiop;
    int audio_n;
    int audio_ch;
    PIXEL *pixelp;
    void *editp; /* project handle, passed back to the host's functions */
    int yc_size;
    int line_size;
    int reserve[8];
} FILTER_PROC_INFO;

typedef struct FILE_INFO {
    int flag;
    char *name; /* path of the edited file */
    int w, h;
    int video_rate, video_scale;
    int audio_rate, audio_ch;
    int frame_n;
    DWORD video_decode_format;
    int video_decode_bit;
    int audio_n;
    int reserve[4];
} FILE_INFO;

typedef struct SYS_INFO {
    int flag;
    char *info; /* the host's version text */
    int filter_n;
    int min_w, min_h;
    int max_w, max_h;
    int max_frame;
    char *edit_name;
    char *project_name;
    char *output_name;
    int vram_w, vram_h;
    int vram_yc_size;
    int vram_line_size;
    HFONT hfont;
    int build;
    int reserve[2];
} SYS_INFO;

/* The host's function table: 80 pointer-sized slots, of which the filter
 * uses a few; the rest are opaque. */
typedef struct EXFUNC {
    void *slot_0_3[4];
    BOOL(FILTER_CALL *is_editing)(void *editp);                   /* slot 4 */
    BOOL(FILTER_CALL *is_saving)(void *editp);                    /* slot 5 */
    void *slot_6_22[17];
    BOOL(FILTER_CALL *get_file_info)(void *editp, FILE_INFO *fip); /* slot 23 */
    void *slot_24_29[6];
    BOOL(FILTER_CALL *rgb2yc)(PIXEL_YC *ycp, PIXEL *pixelp, int w); /* slot 30 */
    void *slot_31;
    BOOL(FILTER_CALL *dlg_get_load_name)(char *name, char *filter, char *def); /* slot 32 */
    void *slot_33_39[7];
    BOOL(FILTER_CALL *get_sys_info)(void *editp, SYS_INFO *sip); /* slot 40 */
    void *slot_41_50[10];
    /* slot 51: only tested for non-null, by the frame callback's re-entry guard */
    BOOL(FILTER_CALL *reentry_probe)(void *func, void *param1, void *param2);
    void *slot_52_72[21];
    void *reserved_73_79[7];
} EXFUNC;

struct FILTER;

typedef BOOL(FILTER_CALL *FILTER_PROC_FN)(struct FILTER *fp, FILTER_PROC_INFO *fpip);
typedef BOOL(FILTER_CALL *FILTER_INIT_FN)(struct FILTER *fp);
typedef BOOL(FILTER_CALL *FILTER_EXIT_FN)(struct FILTER *fp);
typedef BOOL(FILTER_CALL *FILTER_UPDATE_FN)(struct FILTER *fp, int status);
typedef BOOL(FILTER_CALL *FILTER_WNDPROC_FN)(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam,
                                             void *editp, struct FILTER *fp);

/* The filter definition (as returned by GetFilterTable) and the live filter
 * the host hands to every callback share one layout. */
typedef struct FILTER {
    int flag;
    int x, y;
    char *name;
    int track_n;
    char **track_name;
    int *track_default;
    int *track_s; /* minima */
    int *track_e; /* maxima */
    int check_n;
    char **check_name;
    int *check_default;
    FILTER_PROC_FN func_proc;
    FILTER_INIT_FN func_init;
    FILTER_EXIT_FN func_exit;
    FILTER_UPDATE_FN func_update;
    FILTER_WNDPROC_FN func_WndProc;
    int *track; /* current track-bar values, filled by the host */
    int *check; /* current check-box values, filled by the host */
    void *ex_data_ptr;
    int ex_data_size;
    char *information;
    BOOL(FILTER_CALL *func_save_start)(struct FILTER *fp, int s, int e, void *editp);
    BOOL(FILTER_CALL *func_save_end)(struct FILTER *fp, void *editp);
    EXFUNC *exfunc;
    HWND hwnd;           /* the settings window */
    HINSTANCE dll_hinst; /* the plug-in's module instance */
    void *ex_data_def;
    BOOL(FILTER_CALL *func_is_saveframe)(struct FILTER *fp, void *editp, int saveno, int frame, int fps,
                                         int edit_flag, int inter);
    BOOL(FILTER_CALL *func_project_load)(struct FILTER *fp, void *editp, void *data, int size);
    BOOL(FILTER_CALL *func_project_save)(struct FILTER *fp, void *editp, void *data, int *size);
    BOOL(FILTER_CALL *func_modify_title)(struct FILTER *fp, void *editp, int frame, char *title, int max_title);
    char *dll_path;
    int reserve[2];
} FILTER;

typedef FILTER FILTER_DLL;

typedef FILTER_DLL *(FILTER_CALL *GET_FILTER_TABLE_FN)(void);

/* Filter flag bits the definition uses. */
#define FILTER_FLAG_EX_INFORMATION 0x00040000
#define FILTER_FLAG_WINDOW_SIZE_FIXED_OFF 0x40000000

/* Sent to func_WndProc once the settings window exists. */
#define WM_FILTER_INIT (WM_USER + 103)

#ifdef __cplusplus
}
#endif

/* In the 32-bit build the layout is the editor's own. */
#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4 || defined(_WIN32) && !defined(_WIN64)
#ifdef __cplusplus
#define VELKARO_ABI_ASSERT static_assert
#else
#define VELKARO_ABI_ASSERT _Static_assert
#endif
VELKARO_ABI_ASSERT(sizeof(PIXEL_YC) == 6, "PIXEL_YC");
VELKARO_ABI_ASSERT(sizeof(PIXEL) == 3, "PIXEL");
VELKARO_ABI_ASSERT(sizeof(FILTER_PROC_INFO) == 104, "FILTER_PROC_INFO");
VELKARO_ABI_ASSERT(offsetof(FILTER_PROC_INFO, ycp_edit) == 4, "ycp_edit");
VELKARO_ABI_ASSERT(offsetof(FILTER_PROC_INFO, ycp_temp) == 8, "ycp_temp");
VELKARO_ABI_ASSERT(offsetof(FILTER_PROC_INFO, w) == 12, "w");
VELKARO_ABI_ASSERT(offsetof(FILTER_PROC_INFO, h) == 16, "h");
VELKARO_ABI_ASSERT(offsetof(FILTER_PROC_INFO, max_w) == 20, "max_w");
VELKARO_ABI_ASSERT(offsetof(FILTER_PROC_INFO, max_h) == 24, "max_h");
VELKARO_ABI_ASSERT(offsetof(FILTER_PROC_INFO, frame) == 28, "frame");
VELKARO_ABI_ASSERT(offsetof(FILTER_PROC_INFO, frame_n) == 32, "frame_n");
VELKARO_ABI_ASSERT(offsetof(FILTER_PROC_INFO, editp) == 60, "editp");
VELKARO_ABI_ASSERT(offsetof(FILTER_PROC_INFO, reserve) == 72, "reserve");
VELKARO_ABI_ASSERT(sizeof(FILE_INFO) == 64, "FILE_INFO");
VELKARO_ABI_ASSERT(offsetof(FILE_INFO, name) == 4, "FILE_INFO.name");
VELKARO_ABI_ASSERT(offsetof(FILE_INFO, reserve) == 48, "FILE_INFO.reserve");
VELKARO_ABI_ASSERT(sizeof(SYS_INFO) == 76, "SYS_INFO");
VELKARO_ABI_ASSERT(offsetof(SYS_INFO, info) == 4, "SYS_INFO.info");
VELKARO_ABI_ASSERT(offsetof(SYS_INFO, hfont) == 60, "SYS_INFO.hfont");
VELKARO_ABI_ASSERT(offsetof(SYS_INFO, build) == 64, "SYS_INFO.build");
VELKARO_ABI_ASSERT(sizeof(EXFUNC) == 320, "EXFUNC");
VELKARO_ABI_ASSERT(offsetof(EXFUNC, is_editing) == 16, "is_editing");
VELKARO_ABI_ASSERT(offsetof(EXFUNC, is_saving) == 20, "is_saving");
VELKARO_ABI_ASSERT(offsetof(EXFUNC, get_file_info) == 92, "get_file_info");
VELKARO_ABI_ASSERT(offsetof(EXFUNC, rgb2yc) == 120, "rgb2yc");
VELKARO_ABI_ASSERT(offsetof(EXFUNC, dlg_get_load_name) == 128, "dlg_get_load_name");
VELKARO_ABI_ASSERT(offsetof(EXFUNC, get_sys_info) == 160, "get_sys_info");
VELKARO_ABI_ASSERT(offsetof(EXFUNC, reentry_probe) == 204, "reentry_probe");
VELKARO_ABI_ASSERT(offsetof(EXFUNC, reserved_73_79) == 292, "reserved slots");
VELKARO_ABI_ASSERT(sizeof(FILTER) == 140, "FILTER");
VELKARO_ABI_ASSERT(offsetof(FILTER, name) == 12, "name");
VELKARO_ABI_ASSERT(offsetof(FILTER, track_n) == 16, "track_n");
VELKARO_ABI_ASSERT(offsetof(FILTER, track_name) == 20, "track_name");
VELKARO_ABI_ASSERT(offsetof(FILTER, track_default) == 24, "track_default");
VELKARO_ABI_ASSERT(offsetof(FILTER, track_s) == 28, "track_s");
VELKARO_ABI_ASSERT(offsetof(FILTER, track_e) == 32, "track_e");
VELKARO_ABI_ASSERT(offsetof(FILTER, check_n) == 36, "check_n");
VELKARO_ABI_ASSERT(offsetof(FILTER, check_name) == 40, "check_name");
VELKARO_ABI_ASSERT(offsetof(FILTER, check_default) == 44, "check_default");
VELKARO_ABI_ASSERT(offsetof(FILTER, func_proc) == 48, "func_proc");
VELKARO_ABI_ASSERT(offsetof(FILTER, func_init) == 52, "func_init");
VELKARO_ABI_ASSERT(offsetof(FILTER, func_exit) == 56, "func_exit");
VELKARO_ABI_ASSERT(offsetof(FILTER, func_update) == 60, "func_update");
VELKARO_ABI_ASSERT(offsetof(FILTER, func_WndProc) == 64, "func_WndProc");
VELKARO_ABI_ASSERT(offsetof(FILTER, track) == 68, "track");
VELKARO_ABI_ASSERT(offsetof(FILTER, check) == 72, "check");
VELKARO_ABI_ASSERT(offsetof(FILTER, ex_data_ptr) == 76, "ex_data_ptr");
VELKARO_ABI_ASSERT(offsetof(FILTER, ex_data_size) == 80, "ex_data_size");
VELKARO_ABI_ASSERT(offsetof(FILTER, exfunc) == 96, "exfunc");
VELKARO_ABI_ASSERT(offsetof(FILTER, hwnd) == 100, "hwnd");
VELKARO_ABI_ASSERT(offsetof(FILTER, dll_hinst) == 104, "dll_hinst");
VELKARO_ABI_ASSERT(offsetof(FILTER, dll_path) == 128, "dll_path");
VELKARO_ABI_ASSERT(offsetof(FILTER, reserve) == 132, "reserve");
#endif

#endif /* VELKARO_FILTER_ABI_H */
