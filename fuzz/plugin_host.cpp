// The fuzz targets' bare host: the plug-in's definition with our own
// callbacks (always editing, never saving, a crude rgb2yc, a dialog that
// names the one scratch file), func_init once for the whole run, and
// frames of at most 64 x 64 with that pitch: small enough to cost little
// beside the loaders, large enough for every quadrant and the paths of a
// crop.
#include "fuzz/plugin_host.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "editor/frame_record.h"
#include "host/filter_state.h"
#include "winapi/standin.h"

extern "C" FILTER_DLL *FILTER_CALL GetFilterTable(void);

namespace fuzz_host {
namespace {

char g_chosen[64];
int g_chosen_fd = -1;
int g_tracks[TRACK_COUNT];
int g_checks[CHECK_COUNT];
EXFUNC g_ex;
FILTER g_filter;
char g_file_name[] = "clip.avi";
int g_project;  // its address is the project handle

BOOL FILTER_CALL is_editing(void *) { return TRUE; }
BOOL FILTER_CALL is_saving(void *) { return FALSE; }
BOOL FILTER_CALL get_file_info(void *, FILE_INFO *fi) {
    fi->name = g_file_name;
    return TRUE;
}
BOOL FILTER_CALL rgb2yc(PIXEL_YC *yc, PIXEL *rgb, int w) {
    for (int i = 0; i < w; ++i) {
        yc[i].y = static_cast<short>((rgb[i].r + rgb[i].g + rgb[i].b) * 16 / 3);
        yc[i].cb = static_cast<short>((rgb[i].b - rgb[i].g) * 8);
        yc[i].cr = static_cast<short>((rgb[i].r - rgb[i].g) * 8);
    }
    return TRUE;
}
BOOL FILTER_CALL dlg_get_load_name(char *name, char *, char *) {
    strcpy(name, g_chosen);
    return TRUE;
}
BOOL FILTER_CALL reentry_probe(void *, void *, void *) { return TRUE; }

void start() {
    FILTER *def = GetFilterTable();
    g_filter = *def;
    memset(&g_ex, 0, sizeof g_ex);
    g_ex.is_editing = &is_editing;
    g_ex.is_saving = &is_saving;
    g_ex.get_file_info = &get_file_info;
    g_ex.rgb2yc = &rgb2yc;
    g_ex.dlg_get_load_name = &dlg_get_load_name;
    g_ex.reentry_probe = &reentry_probe;
    g_filter.exfunc = &g_ex;
    g_filter.track = g_tracks;
    g_filter.check = g_checks;
    reset_settings();

    strcpy(g_chosen, "/tmp/velkaro-fuzz-XXXXXX");
    g_chosen_fd = mkstemp(g_chosen);
    if (g_chosen_fd < 0) abort();
    // One scratch file for the whole run, gone when the fuzzer ends.
    atexit([] { unlink(g_chosen); });
    g_filter.func_init(&g_filter);
}

}  // namespace

FILTER *filter() {
    static bool started = false;
    if (!started) {
        start();
        started = true;
    }
    return &g_filter;
}

void *editp() { return &g_project; }

void reset_settings() {
    const FILTER *def = GetFilterTable();
    for (int i = 0; i < TRACK_COUNT; ++i) g_tracks[i] = def->track_default[i];
    for (int i = 0; i < CHECK_COUNT; ++i) g_checks[i] = def->check_default[i];
}

void set_chosen_file(const uint8_t *data, size_t size) {
    filter();
    if (ftruncate(g_chosen_fd, 0) != 0) abort();
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pwrite(g_chosen_fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) abort();
        done += static_cast<size_t>(n);
    }
    // The message boxes the loaders show pile up in the stand-in's record.
    standin_reset();
}

unsigned compose(int w, int h, int n) {
    enum { kMax = 64 };
    static PIXEL_YC edit[kMax * kMax], temp[kMax * kMax];
    if (w < 1 || h < 1 || w > kMax || h > kMax) abort();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            PIXEL_YC &p = edit[y * kMax + x];
            p.y = static_cast<short>((x * 64 + y * 16) & 4095);
            p.cb = static_cast<short>(x * 8 - 256);
            p.cr = static_cast<short>(y * 8 - 256);
        }
    FILTER_PROC_INFO fpi = velkaro::frame_record(edit, temp, w, h, kMax, editp(), n, n < 0x7FFFFFFF ? n + 1 : n);
    FILTER *fp = filter();
    fp->func_proc(fp, &fpi);
    unsigned sum = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) sum = sum * 31u + static_cast<unsigned short>(edit[y * kMax + x].y);
    return sum;
}

}  // namespace fuzz_host
