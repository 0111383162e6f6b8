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

#define BYTES_01 0x0101010101010101ULL
#define BYTES_80 0x8080808080808080ULL

/* Length of the run of covered (nonzero) or uncovered (zero) bytes at c[0],
 * at most n.  Runs are long, so the scan goes eight bytes at a time. */
static int coverage_run(const unsigned char *c, int n, int covered) {
    int i = 0;
    while (i + 8 <= n) {
        unsigned long long word;
        memcpy(&word, c + i, 8);
        if (covered) {
            if (((word - BYTES_01) & ~word & BYTES_80) != 0) break; /* a zero byte in the word */
        } else if (word != 0) {
            break;
        }
        i += 8;
    }
    if (covered) {
        while (i < n && c[i] != 0) ++i;
    } else {
        while (i < n && c[i] == 0) ++i;
    }
    return i;
}

/* n pixels of one colour: the first set by hand, the rest copied from the
 * part already filled, doubling each time. */
static void fill_pixels(PIXEL_YC *p, int n, PIXEL_YC v) {
    int done = 1;
    if (n <= 0) return;
    p[0] = v;
    while (done < n) {
        int step = done < n - done ? done : n - done;
        memcpy(p + done, p, (size_t)step * sizeof(PIXEL_YC));
        done += step;
    }
}

/* Every pixel no quadrant reached takes the background colour; the scratch
 * frame goes back to the host's frame, its padding columns as zero.  Each
 * coverage row is cleared once read, so the map is all zero again for the
 * next frame (it starts out zero from the system). */
static void fill_and_copy_out(PIXEL_YC *edit, const PIXEL_YC *temp, unsigned char *coverage, int w, int h,
                              int pitch, PIXEL_YC bg) {
    int y;
    for (y = 0; y < h; ++y) {
        PIXEL_YC *e = edit + (ptrdiff_t)y * pitch;
        const PIXEL_YC *t = temp + (ptrdiff_t)y * pitch;
        unsigned char *c = coverage + (ptrdiff_t)y * COVERAGE_PITCH;
        int x = 0;
        while (x < w) {
            int covered = c[x] != 0;
            int n = coverage_run(c + x, w - x, covered);
            if (covered) {
                memcpy(e + x, t + x, (size_t)n * sizeof(PIXEL_YC));
            } else {
                fill_pixels(e + x, n, bg);
            }
            x += n;
        }
        memset(c, 0, (size_t)w);
        if (pitch > w) memset(e + w, 0, (size_t)(pitch - w) * sizeof(PIXEL_YC));
    }
}

void compose_frame(FILTER *fp, FILTER_PROC_INFO *fpip) {
    FILTER_STATE *st = &filter_state;
    ORBIT_INPUT orbit;
    PIXEL_YC bg;
    int cx[4], cy[4];
    int w, h, pitch, hw, hh, i;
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

    /* The coverage map is all zero here: it starts zero and every frame
     * clears what it marked (fill_and_copy_out).  The scratch frame needs no
     * clearing either: every pixel read back from it was written by a paste
     * first, and the padding columns are written as zero directly. */
    for (i = 0; i < 4; ++i) {
        paste_quadrant(fpip->ycp_temp, fpip->ycp_edit, pitch, w, h, quadrants[i].home_x * hw,
                       quadrants[i].home_y * hh, cx[i], cy[i], cut, fp->check[CHECK_BLEND] != 0,
                       fp->check[CHECK_RING] != 0, quadrants[i].tag);
    }

    fill_and_copy_out(fpip->ycp_edit, fpip->ycp_temp, st->coverage_map, w, h, pitch, bg);
}
