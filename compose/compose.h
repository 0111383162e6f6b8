/*
 * Frame composition: the frame pass, the orbit of the four quadrants and the
 * quadrant paste.
 */
#ifndef VELKARO_COMPOSE_H
#define VELKARO_COMPOSE_H

#include "host/filter_abi.h"
#include "host/limits.h"

/* pi as the filter has always used it (ten decimals) and the square root of
 * two as a double. */
#define ORBIT_PI 3.1415926535
#define ORBIT_SQRT2 1.4142135623730951

/* Orbit scale of one frame: K for the elliptical orbit, R (pixels) for the
 * true circle. */
typedef struct ORBIT_SCALE {
    double K;
    double R;
} ORBIT_SCALE;

/* What the orbit of one frame depends on. */
typedef struct ORBIT_INPUT {
    int hw, hh; /* frame centre */
    int qw, qh; /* quarter sizes: a quadrant centre's offset from the frame centre */
    double theta;  /* rotation angle in degrees */
    double rr;     /* radius ratio, 1 = home distance */
    int swing;     /* the radius swings during a turn */
    int strong;    /* ... by the strong rule */
    int circle;    /* true-circle orbit */
    int fixed90;   /* ... with quadrants exactly 90 degrees apart */
} ORBIT_INPUT;

/* Cut a double toward zero into a pixel position.  Values beyond any frame
 * are held at +-2^30, far outside every frame, so no conversion overflows. */
int trunc_to_pixel(double v);

ORBIT_SCALE orbit_scale(const ORBIT_INPUT *in);

/* Centres of quadrants 1 to 4 (top left, top right, bottom right, bottom
 * left). */
void orbit_centres(const ORBIT_INPUT *in, int cx[4], int cy[4]);

/* Where one quadrant lands: the output rectangle of columns x0..x1-1 and rows
 * y0..y1-1 (empty when x0 >= x1 or y0 >= y1), already cropped and clipped
 * against the frame and the mask's extent, and the offset from an output
 * pixel to its source pixel (the same offset in the mask). */
typedef struct QUAD_PLACE {
    int x0, x1, y0, y1;
    int dx, dy;
} QUAD_PLACE;

/* Places the quadrant of source origin (sx, sy) centred on (cx, cy).  With a
 * mask (mask_on nonzero) source positions beyond mask_w x mask_h are cut away. */
void place_quadrant(int W, int H, int sx, int sy, int cx, int cy, double cut, int mask_on, int mask_w, int mask_h,
                    QUAD_PLACE *out);

/* The quadrants, as a set of tags (1, 2, 4, 8 for quadrants 1 to 4), whose
 * pixels make an output pixel that the quadrants of `reached` reach, under
 * the overlap rule: one quadrant without blending, all of them with it. */
unsigned visible_set(unsigned reached, int blend, int ring);

/* n output pixels from the quadrants of `set`: background when empty, a copy
 * of one quadrant, or the quadrants averaged in order.  src[i] is quadrant
 * i+1's pixel for out[0] (only read for the quadrants of the set). */
void paste_run(PIXEL_YC *out, const PIXEL_YC *const src[4], int n, unsigned set, PIXEL_YC bg);

/* The whole frame: rewrites fpip->ycp_edit in place, or leaves it untouched
 * when a precondition fails. */
void compose_frame(FILTER *fp, FILTER_PROC_INFO *fpip);

#endif /* VELKARO_COMPOSE_H */
