// Pasting quadrants: where one lands, which of the quadrants reaching a pixel
// show there, and the pixels of one run of an output row.
//
// A quadrant's kept rectangle is cropped and clipped once per frame, so the
// row loops need no per-pixel bounds tests.  The overlap rules come down to
// the set of quadrants reaching a pixel: without blending the last one drawn
// shows (quadrant 1 over quadrant 4 in ring order), with blending the first
// one drawn is averaged with each later one in turn.
#include <string.h>

#include "compose/compose.h"

static int crop_extent(int half, double cut) {
    int c = trunc_to_pixel(half * cut);
    if (c < 0) return 0;
    if (c > half) return half; /* the crop never reaches outside its quadrant */
    return c;
}

static int max_int(int a, int b) {
    return a > b ? a : b;
}

static int min_int(int a, int b) {
    return a < b ? a : b;
}

void place_quadrant(int W, int H, int sx, int sy, int cx, int cy, double cut, int mask_on, int mask_w, int mask_h,
                    QUAD_PLACE *out) {
    int hw = W / 2, hh = H / 2;
    int cw = crop_extent(hw, cut), ch = crop_extent(hh, cut);
    int x0 = (hw - cw) / 2, y0 = (hh - ch) / 2;
    int x1 = x0 + cw, y1 = y0 + ch;
    int ox = cx - hw / 2, oy = cy - hh / 2;
    int xa, xb, ya, yb;

    /* Quadrant-local columns xa..xb-1 and rows ya..yb-1 land inside the frame. */
    xa = max_int(x0, -ox);
    xb = min_int(x1, W - ox);
    ya = max_int(y0, -oy);
    yb = min_int(y1, H - oy);
    if (mask_on) {
        xb = min_int(xb, mask_w > sx ? mask_w - sx : 0);
        yb = min_int(yb, mask_h > sy ? mask_h - sy : 0);
    }
    if (xa >= xb || ya >= yb) {
        out->x0 = out->x1 = out->y0 = out->y1 = 0;
        out->dx = out->dy = 0;
        return;
    }
    out->x0 = ox + xa;
    out->x1 = ox + xb;
    out->y0 = oy + ya;
    out->y1 = oy + yb;
    out->dx = sx - ox;
    out->dy = sy - oy;
}

unsigned visible_set(unsigned reached, int blend, int ring) {
    if (reached == 0 || blend) return reached;
    /* Quadrant 4 passes under a pixel that only quadrant 1 has reached. */
    if (ring && (reached & 8) && (reached & 7) == 1) return 1;
    if (reached & 8) return 8;
    if (reached & 4) return 4;
    if (reached & 2) return 2;
    return 1;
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

/* The blend of one component: the sum of two halved with truncation toward
 * zero, as the integer division does. */
#define HALF_SUM(a, b) ((short)(((int)(a) + (int)(b)) / 2))

static void blend2(PIXEL_YC *__restrict o, const PIXEL_YC *__restrict a, const PIXEL_YC *__restrict b, int n) {
    int i;
    for (i = 0; i < n; ++i) {
        o[i].y = HALF_SUM(a[i].y, b[i].y);
        o[i].cb = HALF_SUM(a[i].cb, b[i].cb);
        o[i].cr = HALF_SUM(a[i].cr, b[i].cr);
    }
}

static void blend3(PIXEL_YC *__restrict o, const PIXEL_YC *__restrict a, const PIXEL_YC *__restrict b,
                   const PIXEL_YC *__restrict c, int n) {
    int i;
    for (i = 0; i < n; ++i) {
        o[i].y = HALF_SUM(HALF_SUM(a[i].y, b[i].y), c[i].y);
        o[i].cb = HALF_SUM(HALF_SUM(a[i].cb, b[i].cb), c[i].cb);
        o[i].cr = HALF_SUM(HALF_SUM(a[i].cr, b[i].cr), c[i].cr);
    }
}

static void blend4(PIXEL_YC *__restrict o, const PIXEL_YC *__restrict a, const PIXEL_YC *__restrict b,
                   const PIXEL_YC *__restrict c, const PIXEL_YC *__restrict d, int n) {
    int i;
    for (i = 0; i < n; ++i) {
        o[i].y = HALF_SUM(HALF_SUM(HALF_SUM(a[i].y, b[i].y), c[i].y), d[i].y);
        o[i].cb = HALF_SUM(HALF_SUM(HALF_SUM(a[i].cb, b[i].cb), c[i].cb), d[i].cb);
        o[i].cr = HALF_SUM(HALF_SUM(HALF_SUM(a[i].cr, b[i].cr), c[i].cr), d[i].cr);
    }
}

void paste_run(PIXEL_YC *out, const PIXEL_YC *const src[4], int n, unsigned set, PIXEL_YC bg) {
    const PIXEL_YC *s[4];
    int k = 0, i;
    for (i = 0; i < 4; ++i) {
        if (set & (1u << i)) s[k++] = src[i];
    }
    switch (k) {
    case 0:
        fill_pixels(out, n, bg);
        break;
    case 1:
        memcpy(out, s[0], (size_t)n * sizeof(PIXEL_YC));
        break;
    case 2:
        blend2(out, s[0], s[1], n);
        break;
    case 3:
        blend3(out, s[0], s[1], s[2], n);
        break;
    default:
        blend4(out, s[0], s[1], s[2], s[3], n);
        break;
    }
}
