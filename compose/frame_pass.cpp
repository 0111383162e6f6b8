// The frame pass: settings, angle and orbit, four pastes, background fill and
// copy-out.
#include <string.h>

#include "compose/compose.h"
#include "host/filter_state.h"

typedef struct QUADRANT {
    int home_x, home_y; /* source origin, in halves of the frame */
    unsigned char tag;
} QUADRANT;

/* Pasted in this order: top left, top right, bottom right, bottom left. */
static const QUADRANT quadrants[4] = {
    {0, 0, 1},
    {1, 0, 2},
    {1, 1, 4},
    {0, 1, 8},
};

static int host_offers_frame_pass(const FILTER *fp, const FILTER_PROC_INFO *fpip) {
    const EXFUNC *ex;
    if (fp == NULL || fpip == NULL) return 0;
    ex = fp->exfunc;
    if (ex == NULL || ex->is_editing == NULL || ex->is_saving == NULL || ex->rgb2yc == NULL) return 0;
    if (fp->track == NULL || fp->check == NULL) return 0;
    return 1;
}

static int frame_fits(const FILTER_PROC_INFO *fpip) {
    if (fpip->ycp_edit == NULL || fpip->ycp_temp == NULL) return 0;
    if (fpip->w <= 0 || fpip->h <= 0 || fpip->max_w < fpip->w) return 0;
    /* The coverage map has room for no more. */
    return fpip->w <= FRAME_MAX_W && fpip->h <= FRAME_MAX_H;
}

static double radius_ratio(const FILTER *fp, int frame) {
    const FILTER_STATE *st = &filter_state;
    double rr = fp->track[TRACK_RADIUS] / 1000.0;
    int i;
    if (fp->check[CHECK_USE_SEQUENCE] && st->seq_table != NULL) {
        for (i = 0; i < st->seq_count; ++i) {
            if (st->seq_table[i].frame <= frame) rr = st->seq_table[i].value / 1000.0;
        }
    }
    return rr;
}

static PIXEL_YC background_colour(const FILTER *fp) {
    int k = fp->track[TRACK_BACKGROUND];
    PIXEL rgb;
    PIXEL_YC yc = {0, 0, 0};
    rgb.b = (k & 1) ? 255 : 0;
    rgb.r = (k & 2) ? 255 : 0;
    rgb.g = (k & 4) ? 255 : 0;
    fp->exfunc->rgb2yc(&yc, &rgb, 1);
    return yc;
}

/* Length of the run of covered (nonzero) or uncovered (zero) bytes at c[0],
 * at most n. */
static int coverage_run(const unsigned char *c, int n, int covered) {
    int i = 0;
    if (covered) {
        while (i < n && c[i] != 0) ++i;
    } else {
        /* Uncovered stretches are often long: skip them eight bytes at a time. */
        while (i + 8 <= n) {
            unsigned long long word;
            memcpy(&word, c + i, 8);
            if (word != 0) break;
            i += 8;
        }
        while (i < n && c[i] == 0) ++i;
    }
    return i;
}

/* Every pixel no quadrant reached takes the background colour; the scratch
 * frame goes back to the host's frame, its padding columns as zero. */
static void fill_and_copy_out(PIXEL_YC *edit, const PIXEL_YC *temp, const unsigned char *coverage, int w, int h,
                              int pitch, PIXEL_YC bg) {
    int y;
    for (y = 0; y < h; ++y) {
        PIXEL_YC *e = edit + (ptrdiff_t)y * pitch;
        const PIXEL_YC *t = temp + (ptrdiff_t)y * pitch;
        const unsigned char *c = coverage + (ptrdiff_t)y * COVERAGE_PITCH;
        int x = 0;
        while (x < w) {
            int covered = c[x] != 0;
            int n = coverage_run(c + x, w - x, covered);
            if (covered) {
                memcpy(e + x, t + x, (size_t)n * sizeof(PIXEL_YC));
            } else {
                int i;
                for (i = 0; i < n; ++i) e[x + i] = bg;
            }
            x += n;
        }
        if (pitch > w) memset(e + w, 0, (size_t)(pitch - w) * sizeof(PIXEL_YC));
    }
}

void compose_frame(FILTER *fp, FILTER_PROC_INFO *fpip) {
    FILTER_STATE *st = &filter_state;
    ORBIT_INPUT orbit;
    PIXEL_YC bg;
    int cx[4], cy[4];
    int w, h, pitch, hw, hh, y, i;
    double speed, cut;

    if (!host_offers_frame_pass(fp, fpip)) return;
    if (!fp->exfunc->is_editing(fpip->editp) && !fp->exfunc->is_saving(fpip->editp)) return;
    if (st->dialog_busy) return;
    if (st->coverage_map == NULL || !frame_fits(fpip)) return;

    w = fpip->w;
    h = fpip->h;
    pitch = fpip->max_w;
    hw = w / 2;
    hh = h / 2;

    speed = fp->track[TRACK_SPEED] / 100.0;
    cut = fp->track[TRACK_CUT] / 100.0;

    orbit.hw = hw;
    orbit.hh = hh;
    orbit.qw = w / 4;
    orbit.qh = h / 4;
    orbit.rr = radius_ratio(fp, fpip->frame);
    orbit.theta = fpip->frame * speed;
    if (fp->check[CHECK_COUNTER_CLOCKWISE]) orbit.theta = -orbit.theta;
    orbit.swing = fp->check[CHECK_SWING] != 0;
    orbit.strong = fp->check[CHECK_STRONG_SWING] != 0;
    orbit.circle = fp->check[CHECK_TRUE_CIRCLE] != 0;
    orbit.fixed90 = fp->check[CHECK_FIXED_90] != 0;
    orbit_centres(&orbit, cx, cy);

    bg = background_colour(fp);

    /* Only the first w bytes of each coverage row are ever used.  The scratch
     * frame needs no clearing: every pixel read back from it was written by a
     * paste first, and the padding columns are written as zero directly. */
    if (w == COVERAGE_PITCH) {
        memset(st->coverage_map, 0, (size_t)h * COVERAGE_PITCH);
    } else {
        for (y = 0; y < h; ++y) memset(st->coverage_map + (ptrdiff_t)y * COVERAGE_PITCH, 0, (size_t)w);
    }

    for (i = 0; i < 4; ++i) {
        paste_quadrant(fpip->ycp_temp, fpip->ycp_edit, pitch, w, h, quadrants[i].home_x * hw,
                       quadrants[i].home_y * hh, cx[i], cy[i], cut, fp->check[CHECK_BLEND] != 0,
                       fp->check[CHECK_RING] != 0, quadrants[i].tag);
    }

    fill_and_copy_out(fpip->ycp_edit, fpip->ycp_temp, st->coverage_map, w, h, pitch, bg);
}
