// The orbit: where the four quadrant centres are at a given angle, on the
// elliptical orbit through their home places or on a true circle, with the
// optional radius swing.
#include <math.h>

#include "compose/compose.h"

#define PIXEL_LIMIT 1073741824.0 /* 2^30 */

int trunc_to_pixel(double v) {
    // The test is negated because every comparison with NaN is false, so NaN takes this return and
    // never reaches the cast.
    if (!(v > -PIXEL_LIMIT)) return -(int)PIXEL_LIMIT; /* also catches NaN */
    if (v > PIXEL_LIMIT) return (int)PIXEL_LIMIT;
    return (int)v;
}

ORBIT_SCALE orbit_scale(const ORBIT_INPUT *in) {
    ORBIT_SCALE s;
    double d = sqrt((double)(in->qw * in->qw + in->qh * in->qh));
    // The root of two cancels cos 45 and sin 45, so ratio 1 at angle 0 gives the home centres.
    s.K = in->rr * ORBIT_SQRT2;
    s.R = d * in->rr;
    if (in->swing) {
        // Doubling the angle makes either swing repeat every 90 degrees.
        double t = 2 * in->theta * ORBIT_PI / 180;
        if (in->strong) {
            double sw = fabs(sin(t));
            s.K = in->rr * ORBIT_SQRT2 + 3.5 * sw;
            s.R = d * in->rr + 3.5 * d * sw;
        } else {
            // A runs from rr at 0 degrees to 1 at 45: with rr 0.5, from 0.5 to 1. Ratio 1 never
            // swings.
            double A = 1 + fabs(cos(t)) * (in->rr - 1);
            s.K = A * ORBIT_SQRT2;
            s.R = d * A;
        }
    }
    return s;
}

void orbit_centres(const ORBIT_INPUT *in, int cx[4], int cy[4]) {
    ORBIT_SCALE s = orbit_scale(in);
    double a[4];
    int i;

    if (in->circle) {
        double phid = atan2((double)in->qh, (double)in->qw) * 180 / ORBIT_PI;
        a[0] = in->theta + phid;
        if (in->fixed90) {
            a[1] = a[0] + 90;
            a[2] = a[1] + 90;
            a[3] = a[2] + 90;
        } else {
            // For qw 160 and qh 120, phid is about 36.87, giving 36.87, 143.13, 216.87 and 323.13
            // at theta 0: the corners of the home rectangle.
            a[1] = a[0] + 2 * (90 - phid);
            a[2] = a[1] + 2 * phid;
            a[3] = a[2] + 2 * (90 - phid);
        }
        for (i = 0; i < 4; ++i) {
            double r = a[i] * ORBIT_PI / 180;
            cx[i] = trunc_to_pixel(in->hw - s.R * cos(r) + 0.01);
            cy[i] = trunc_to_pixel(in->hh - s.R * sin(r) + 0.01);
        }
        return;
    }

    a[0] = in->theta + 45;
    a[1] = a[0] + 90;
    a[2] = a[1] + 90;
    a[3] = a[2] + 90;
    for (i = 0; i < 4; ++i) {
        double r = a[i] * ORBIT_PI / 180;
        // The 0.01 keeps a centre computed as 159.9999 from being cut to 159.
        cx[i] = trunc_to_pixel(in->hw - cos(r) * in->qw * s.K + 0.01);
        cy[i] = trunc_to_pixel(in->hh - sin(r) * in->qh * s.K + 0.01);
    }
}
