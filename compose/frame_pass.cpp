// The frame pass: settings, angle and orbit, then the frame rewritten in
// place, row by row.
//
// Each output row is made of at most nine column intervals, each reached by
// a known set of quadrants: the quadrants' clipped rectangles decide them,
// and they stay the same over bands of rows, so they are worked out once a
// band.  Every output pixel is written once: copied from the quadrant that
// shows there, averaged from several, or the background colour.  With a mask
// the pixels of an interval are told apart by the mask's keep map, which the
// mask loader made at the start of the coverage map (one bit a mask pixel):
// 64 pixels at a time, each quadrant's bits show where the set of quadrants
// reaching the pixels changes, and each run of pixels reached by the same
// ones is pasted whole.
//
// The source is the host's frame itself.  Rows are written in one direction,
// top down or bottom up; a quadrant whose source lies ahead of its output in
// that direction is read in place, and only the others are staged in the
// scratch frame, a row at a time just before the row is overwritten.  Of the
// two directions the pass takes the one that stages less.
#include <string.h>

#include "compose/compose.h"
#include "host/filter_state.h"

typedef struct QUADRANT {
    int home_x, home_y; /* source origin, in halves of the frame */
} QUADRANT;

/* Drawn in this order, quadrant i having the tag 1 << i: top left, top
 * right, bottom right, bottom left. */
static const QUADRANT quadrants[4] = {
    {0, 0},
    {1, 0},
    {1, 1},
    {0, 1},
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

/* 64 bits of a keep-map row from column `at` on: bit i of the result is
 * column at + i.  The row's last word is clear, so the word after the one
 * holding any column of the mask can be read. */
static MASK_WORD keep_bits(const MASK_WORD *row, int at) {
    int k = at / MASK_WORD_BITS, s = at % MASK_WORD_BITS;
    MASK_WORD w = row[k] >> s;
    if (s != 0) w |= row[k + 1] << (MASK_WORD_BITS - s);
    return w;
}

/* Index of the lowest set bit of v (v nonzero). */
static int lowest_bit(MASK_WORD v) {
#if defined(__GNUC__)
    return __builtin_ctzll(v);
#else
    int i = 0;
    while (!(v & 1)) {
        v >>= 1;
        ++i;
    }
    return i;
#endif
}

/* Four rectangles have at most eight edges in a row, so with the frame's two
 * edges a band of rows has at most nine column intervals. */
#define MAX_RUNS 9

/* One column interval of a band: the quadrants reaching it, reduced to those
 * that show when no mask decides pixel by pixel. */
typedef struct RUN {
    int x0, x1;
    unsigned set;
} RUN;

/* The frame as the pass sees it. */
typedef struct PASS {
    PIXEL_YC *edit, *temp;
    int w, h, pitch;
    int blend, ring;
    PIXEL_YC bg;
    QUAD_PLACE place[4];
    /* Quadrants read from ycp_temp, staged there row by row just before
     * their source row is overwritten; the others are read straight from
     * ycp_edit, from rows not yet written. */
    unsigned staged;
    const MASK_WORD *keep; /* the mask's keep map; null without a mask */
    int keep_pitch;
} PASS;

static int place_empty(const QUAD_PLACE *p) {
    return p->x0 >= p->x1 || p->y0 >= p->y1;
}

static void sort_ints(int *v, int n) {
    int i, j;
    for (i = 1; i < n; ++i) {
        int x = v[i];
        for (j = i; j > 0 && v[j - 1] > x; --j) v[j] = v[j - 1];
        v[j] = x;
    }
}

/* The column intervals of a band reached by the quadrants of `active`.
 * Without a mask, neighbours that show the same quadrants are merged. */
static int plan_band(const PASS *ps, unsigned active, RUN runs[MAX_RUNS]) {
    int edges[10];
    int n = 0, count = 0, i, q;
    edges[n++] = 0;
    edges[n++] = ps->w;
    for (q = 0; q < 4; ++q) {
        if (active & (1u << q)) {
            edges[n++] = ps->place[q].x0;
            edges[n++] = ps->place[q].x1;
        }
    }
    sort_ints(edges, n);
    for (i = 0; i + 1 < n; ++i) {
        int a = edges[i], b = edges[i + 1];
        unsigned set = 0;
        if (a == b) continue;
        for (q = 0; q < 4; ++q) {
            if ((active & (1u << q)) && ps->place[q].x0 <= a && a < ps->place[q].x1) set |= 1u << q;
        }
        if (ps->keep == NULL) set = visible_set(set, ps->blend, ps->ring);
        if (count > 0 && runs[count - 1].set == set && ps->keep == NULL) {
            runs[count - 1].x1 = b;
        } else {
            runs[count].x0 = a;
            runs[count].x1 = b;
            runs[count].set = set;
            ++count;
        }
    }
    return count;
}

/* Before row y of ycp_edit is overwritten, the parts of it that staged
 * quadrants still have to read go to the same place in ycp_temp. */
static void stage_row(const PASS *ps, int y) {
    int q;
    for (q = 0; q < 4; ++q) {
        const QUAD_PLACE *p = &ps->place[q];
        ptrdiff_t at;
        if (!(ps->staged & (1u << q))) continue;
        if (y < p->y0 + p->dy || y >= p->y1 + p->dy) continue;
        at = (ptrdiff_t)y * ps->pitch + p->x0 + p->dx;
        memcpy(ps->temp + at, ps->edit + at, (size_t)(p->x1 - p->x0) * sizeof(PIXEL_YC));
    }
}

/* One interval of n pixels, from output column x, where the mask decides
 * pixel by pixel which of the quadrants of `set` reach: each run of pixels
 * that the same quadrants reach is pasted whole.  row[q] + i is quadrant q's
 * source pixel for the interval's pixel i, and column kx[q] + i of the
 * keep-map row krow[q] says whether the mask keeps it. */
static void paste_masked(const PASS *ps, PIXEL_YC *out, const PIXEL_YC *const row[4], const MASK_WORD *const krow[4],
                         const int kx[4], int n, unsigned set) {
    const PIXEL_YC *src[4] = {NULL, NULL, NULL, NULL};
    MASK_WORD flip[4] = {0, 0, 0, 0};
    int i = 0, q;
    while (i < n) {
        unsigned reached = 0;
        MASK_WORD change = 0;
        int len = 0;
        /* Bit 0 of each window is the run's first pixel; a set bit of
         * `change` is a pixel where some quadrant's mark differs from it. */
        for (q = 0; q < 4; ++q) {
            MASK_WORD w;
            if (!(set & (1u << q))) continue;
            w = keep_bits(krow[q], kx[q] + i);
            flip[q] = (w & 1) ? ~(MASK_WORD)0 : 0;
            if (w & 1) reached |= 1u << q;
            change |= w ^ flip[q];
        }
        for (;;) {
            int rest = n - i - len;
            if (rest < MASK_WORD_BITS) change |= ~(MASK_WORD)0 << rest;
            if (change != 0) {
                len += lowest_bit(change);
                break;
            }
            len += MASK_WORD_BITS;
            if (len == n - i) break;
            for (q = 0; q < 4; ++q) {
                if (set & (1u << q)) change |= keep_bits(krow[q], kx[q] + i + len) ^ flip[q];
            }
        }
        reached = visible_set(reached, ps->blend, ps->ring);
        for (q = 0; q < 4; ++q) {
            if (reached & (1u << q)) src[q] = row[q] + i;
        }
        paste_run(out + i, src, len, reached, ps->bg);
        i += len;
    }
}

/* Output row y from the band's intervals. */
static void compose_row(const PASS *ps, const RUN *runs, int nruns, unsigned active, int y) {
    PIXEL_YC *out = ps->edit + (ptrdiff_t)y * ps->pitch;
    const PIXEL_YC *row[4] = {NULL, NULL, NULL, NULL};
    const MASK_WORD *krow[4] = {NULL, NULL, NULL, NULL};
    int q, r;

    /* row[q] + (x - x0) is quadrant q's source pixel for output column x,
     * for the columns the quadrant reaches; krow[q] is the keep-map row of
     * its source row. */
    for (q = 0; q < 4; ++q) {
        const QUAD_PLACE *p = &ps->place[q];
        const PIXEL_YC *buf = (ps->staged & (1u << q)) ? ps->temp : ps->edit;
        if (!(active & (1u << q))) continue;
        row[q] = buf + (ptrdiff_t)(y + p->dy) * ps->pitch + p->dx + p->x0;
        if (ps->keep != NULL) krow[q] = ps->keep + (ptrdiff_t)(y + p->dy) * ps->keep_pitch;
    }

    for (r = 0; r < nruns; ++r) {
        const RUN *run = &runs[r];
        const PIXEL_YC *src[4] = {NULL, NULL, NULL, NULL};
        int x = run->x0;
        if (ps->keep == NULL || run->set == 0) {
            for (q = 0; q < 4; ++q) {
                if (run->set & (1u << q)) src[q] = row[q] + (x - ps->place[q].x0);
            }
            paste_run(out + x, src, run->x1 - x, run->set, ps->bg);
        } else {
            int kx[4] = {0, 0, 0, 0};
            for (q = 0; q < 4; ++q) {
                if (run->set & (1u << q)) {
                    src[q] = row[q] + (x - ps->place[q].x0);
                    kx[q] = x + ps->place[q].dx;
                }
            }
            paste_masked(ps, out + x, src, krow, kx, run->x1 - x, run->set);
        }
    }
    if (ps->pitch > ps->w) memset(out + ps->w, 0, (size_t)(ps->pitch - ps->w) * sizeof(PIXEL_YC));
}

/* Staged area when rows are written top down (down = 1) or bottom up: a
 * quadrant whose source lies below its output (dy > 0) can be read in place
 * while the rows go down, one whose source lies above while they go up. */
static unsigned staged_quadrants(const PASS *ps, int down, long long *area) {
    unsigned set = 0;
    int q;
    *area = 0;
    for (q = 0; q < 4; ++q) {
        const QUAD_PLACE *p = &ps->place[q];
        if (place_empty(p)) continue;
        if (down ? p->dy > 0 : p->dy < 0) continue;
        set |= 1u << q;
        *area += (long long)(p->x1 - p->x0) * (p->y1 - p->y0);
    }
    return set;
}

/* Every output row once, each from the rectangles of the quadrants reaching
 * it, in bands of rows that the same quadrants reach. */
static void compose_rows(PASS *ps) {
    int edges[10];
    int n = 0, i, q, down, b;
    long long area_down, area_up;
    unsigned staged_down = staged_quadrants(ps, 1, &area_down);
    unsigned staged_up = staged_quadrants(ps, 0, &area_up);

    down = area_down <= area_up;
    ps->staged = down ? staged_down : staged_up;

    edges[n++] = 0;
    edges[n++] = ps->h;
    for (q = 0; q < 4; ++q) {
        if (!place_empty(&ps->place[q])) {
            edges[n++] = ps->place[q].y0;
            edges[n++] = ps->place[q].y1;
        }
    }
    sort_ints(edges, n);

    for (b = 0; b + 1 < n; ++b) {
        int i0 = down ? b : n - 2 - b;
        int ya = edges[i0], yb = edges[i0 + 1], y;
        unsigned active = 0;
        RUN runs[MAX_RUNS];
        int nruns;
        if (ya == yb) continue;
        for (q = 0; q < 4; ++q) {
            const QUAD_PLACE *p = &ps->place[q];
            if (!place_empty(p) && p->y0 <= ya && yb <= p->y1) active |= 1u << q;
        }
        nruns = plan_band(ps, active, runs);
        for (i = 0; i < yb - ya; ++i) {
            y = down ? ya + i : yb - 1 - i;
            stage_row(ps, y);
            compose_row(ps, runs, nruns, active, y);
        }
    }
}

void compose_frame(FILTER *fp, FILTER_PROC_INFO *fpip) {
    FILTER_STATE *st = &filter_state;
    ORBIT_INPUT orbit;
    PASS ps;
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

    ps.edit = fpip->ycp_edit;
    ps.temp = fpip->ycp_temp;
    ps.w = w;
    ps.h = h;
    ps.pitch = pitch;
    ps.blend = fp->check[CHECK_BLEND] != 0;
    ps.ring = fp->check[CHECK_RING] != 0;
    ps.bg = background_colour(fp);
    /* The loader made the keep map of the mask in force. */
    ps.keep = st->mask_valid ? (const MASK_WORD *)st->coverage_map : NULL;
    ps.keep_pitch = st->mask_keep_pitch;
    ps.staged = 0;
    for (i = 0; i < 4; ++i) {
        place_quadrant(w, h, quadrants[i].home_x * hw, quadrants[i].home_y * hh, cx[i], cy[i], cut,
                       st->mask_valid, st->mask_width, st->mask_height, &ps.place[i]);
    }
    compose_rows(&ps);
}
