// Pasting one quadrant into the scratch frame.
//
// The quadrant's kept rectangle is clipped once against the frame (and the
// mask's extent) so that the row loops below need no per-pixel bounds tests.
// Rows that need no per-pixel decision (no mask, no blending, no ring rule
// for this quadrant) are copied whole.
#include <string.h>

#include "compose/compose.h"
#include "host/filter_state.h"

#define MASK_CUT_THRESHOLD 383 /* a mask pixel brighter than this cuts the pixel away */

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

/* cov[0..n-1] |= tag, eight bytes at a time. */
static void mark_coverage(unsigned char *cov, int n, unsigned char tag) {
    const unsigned long long tags = 0x0101010101010101ULL * tag;
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        unsigned long long word;
        memcpy(&word, cov + i, 8);
        word |= tags;
        memcpy(cov + i, &word, 8);
    }
    for (; i < n; ++i) cov[i] = (unsigned char)(cov[i] | tag);
}

void paste_quadrant(PIXEL_YC *dst, const PIXEL_YC *src, int pitch, int W, int H, int sx, int sy, int cx, int cy,
                    double cut, int blend, int ring, unsigned char tag) {
    FILTER_STATE *st = &filter_state;
    int hw = W / 2, hh = H / 2;
    int cw = crop_extent(hw, cut), ch = crop_extent(hh, cut);
    int x0 = (hw - cw) / 2, y0 = (hh - ch) / 2;
    int x1 = x0 + cw, y1 = y0 + ch;
    int ox = cx - hw / 2, oy = cy - hh / 2;
    const unsigned char *mask = NULL;
    int ring_here = !blend && ring && tag == 8;
    int xa, xb, ya, yb, y, n;

    /* Quadrant-local columns xa..xb-1 and rows ya..yb-1 land inside the frame. */
    xa = max_int(x0, -ox);
    xb = min_int(x1, W - ox);
    ya = max_int(y0, -oy);
    yb = min_int(y1, H - oy);
    if (st->mask_valid) {
        /* Source positions outside the mask are cut away. */
        mask = st->mask_pixels;
        xb = min_int(xb, st->mask_width > sx ? st->mask_width - sx : 0);
        yb = min_int(yb, st->mask_height > sy ? st->mask_height - sy : 0);
    }
    if (xa >= xb || ya >= yb) return;
    n = xb - xa;

    for (y = ya; y < yb; ++y) {
        int dy = oy + y;
        const PIXEL_YC *s = src + (ptrdiff_t)(sy + y) * pitch + (sx + xa);
        PIXEL_YC *t = dst + (ptrdiff_t)dy * pitch + (ox + xa);
        unsigned char *cov = st->coverage_map + (ptrdiff_t)dy * COVERAGE_PITCH + (ox + xa);
        const unsigned char *m = NULL;
        int i;

        if (mask == NULL && !blend && !ring_here) {
            memcpy(t, s, (size_t)n * sizeof(PIXEL_YC));
            mark_coverage(cov, n, tag);
            continue;
        }

        if (mask != NULL) m = mask + (ptrdiff_t)(sy + y) * st->mask_stride + (ptrdiff_t)(sx + xa) * 3;
        for (i = 0; i < n; ++i) {
            unsigned char c = cov[i];
            if (m != NULL && m[3 * i] + m[3 * i + 1] + m[3 * i + 2] > MASK_CUT_THRESHOLD) continue;
            if (blend) {
                if (c == 0) {
                    t[i] = s[i];
                } else {
                    t[i].y = (short)((t[i].y + s[i].y) / 2);
                    t[i].cb = (short)((t[i].cb + s[i].cb) / 2);
                    t[i].cr = (short)((t[i].cr + s[i].cr) / 2);
                }
            } else {
                if (ring_here && c == 1) continue;
                t[i] = s[i];
            }
            cov[i] = (unsigned char)(c | tag);
        }
    }
}
