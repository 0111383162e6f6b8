// The filter definition the editor reads through GetFilterTable, with the
// names, ranges and defaults of the settings.  Every text is in code page
// 932, as the editor expects; the UTF-8 form stands beside each one.
#include "host/filter_state.h"

#if defined(_WIN32)
#define VELKARO_EXPORT extern "C" __declspec(dllexport)
#else
#define VELKARO_EXPORT extern "C" __attribute__((visibility("default")))
#endif

static char filter_name[] = "\x83\x78\x83\x8B\x83\x4A\x83\x8D"; /* ベルカロ */

static char track_name_speed[] = "\x89\xF1\x93\x5D\x91\xAC\x25\x20";   /* 回転速% (ends in a blank) */
static char track_name_radius[] = "\x94\xBC\x8C\x61\x30\x2E\x31\x25";  /* 半径0.1% */
static char track_name_cut[] = "\x90\xD8\x8F\x6F\x82\xB5\x25";         /* 切出し% */
static char track_name_background[] = "\x94\x77\x8C\x69\x90\x46";      /* 背景色 */

static char *track_names[TRACK_COUNT] = {track_name_speed, track_name_radius, track_name_cut,
                                         track_name_background};
static int track_defaults[TRACK_COUNT] = {100, 1000, 100, 1};
static int track_minima[TRACK_COUNT] = {1, 1, 25, 0};
static int track_maxima[TRACK_COUNT] = {500, 3000, 100, 7};

/* 半時計周り */
static char check_name_ccw[] = "\x94\xBC\x8E\x9E\x8C\x76\x8E\xFC\x82\xE8";
/* 真円で回す */
static char check_name_circle[] = "\x90\x5E\x89\x7E\x82\xC5\x89\xF1\x82\xB7";
/* 真円で回す時に角度を90度に固定 */
static char check_name_fixed90[] =
    "\x90\x5E\x89\x7E\x82\xC5\x89\xF1\x82\xB7\x8E\x9E\x82\xC9\x8A\x70\x93\x78\x82\xF0\x39\x30\x93\x78"
    "\x82\xC9\x8C\xC5\x92\xE8";
/* 半透明重ね(簡易版) */
static char check_name_blend[] = "\x94\xBC\x93\xA7\x96\xBE\x8F\x64\x82\xCB\x28\x8A\xC8\x88\xD5\x94\xC5\x29";
/* 重ねの優先順位をリングにする */
static char check_name_ring[] =
    "\x8F\x64\x82\xCB\x82\xCC\x97\x44\x90\xE6\x8F\x87\x88\xCA\x82\xF0\x83\x8A\x83\x93\x83\x4F\x82\xC9"
    "\x82\xB7\x82\xE9";
/* 半径振幅([半径%]で範囲指定) */
static char check_name_swing[] =
    "\x94\xBC\x8C\x61\x90\x55\x95\x9D\x28\x5B\x94\xBC\x8C\x61\x25\x5D\x82\xC5\x94\xCD\x88\xCD\x8E\x77"
    "\x92\xE8\x29";
/* 半径振幅の幅を指数(過剰に振らす) */
static char check_name_strong[] =
    "\x94\xBC\x8C\x61\x90\x55\x95\x9D\x82\xCC\x95\x9D\x82\xF0\x8E\x77\x90\x94\x28\x89\xDF\x8F\xE8\x82"
    "\xC9\x90\x55\x82\xE7\x82\xB7\x29";
/* *半径の値にｼｰｹﾝｽﾃﾞｰﾀを使用する */
static char check_name_sequence[] =
    "\x2A\x94\xBC\x8C\x61\x82\xCC\x92\x6C\x82\xC9\xBC\xB0\xB9\xDD\xBD\xC3\xDE\xB0\xC0\x82\xF0\x8E\x67"
    "\x97\x70\x82\xB7\x82\xE9";

static char *check_names[CHECK_COUNT] = {check_name_ccw,   check_name_circle, check_name_fixed90,
                                         check_name_blend, check_name_ring,   check_name_swing,
                                         check_name_strong, check_name_sequence};
static int check_defaults[CHECK_COUNT] = {0, 0, 0, 0, 0, 0, 0, 0};

static FILTER_DLL filter_definition = {
    FILTER_FLAG_EX_INFORMATION | FILTER_FLAG_WINDOW_SIZE_FIXED_OFF, /* flag 0x40040000 */
    0, 0,                                                          /* window size: the host's */
    filter_name,
    TRACK_COUNT, track_names, track_defaults, track_minima, track_maxima,
    CHECK_COUNT, check_names, check_defaults,
    func_proc,
    func_init,
    func_exit,
    NULL, /* func_update */
    func_WndProc,
    NULL, NULL, /* track, check: the host's */
    NULL, 0,    /* no extra data */
    NULL,       /* information */
    NULL, NULL, /* save start / end */
    NULL,       /* exfunc */
    NULL,       /* hwnd */
    NULL,       /* dll_hinst */
    NULL,       /* ex_data_def */
    NULL,       /* func_is_saveframe */
    NULL, NULL, /* project load / save */
    NULL,       /* func_modify_title */
    NULL,       /* dll_path */
    {0, 0},
};

VELKARO_EXPORT FILTER_DLL *FILTER_CALL GetFilterTable(void) {
    return &filter_definition;
}
