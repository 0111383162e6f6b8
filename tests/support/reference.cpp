// The plain model of the frame composition (reference.h): the settings
// turned into the orbit's parameters, each quadrant's position and crop,
// and every output pixel decided on its own by the overlap rules, in
// double arithmetic with pi as the filter takes it (3.1415926535, ten
// decimals: the same positions to the last truncation).
#include "tests/support/reference.h"

#include <cmath>

#include "pixels/convert.h"

namespace velkaro::testing {

namespace {

const double kPi = 3.1415926535;
const double kSqrt2 = 1.4142135623730951;

// Truncation goes toward zero, not down, so -0.5 becomes 0 and not -1; this shows for centres that
// lie left of or above the frame.
int trunc_int(double v) {
    // The tests keep every value well inside int.
    return static_cast<int>(std::trunc(v));
}

// K scales the path used when the true circle is off, on quarter width and quarter height apart; R
// is the one radius, in pixels, of the true circle. Both are filled whatever the settings, and
// reference_centres picks one.
struct Params {
    int hw, hh, qw, qh;
    double theta, rr, K, R, d, cut;
};

Params params(const RefSettings &s, int w, int h, int frame, const std::vector<RefSequenceEntry> &seq) {
    Params p{};
    p.hw = w / 2;
    p.hh = h / 2;
    p.qw = w / 4;
    p.qh = h / 4;
    const double speed = static_cast<double>(s.track[TRACK_SPEED]) / 100;
    p.rr = static_cast<double>(s.track[TRACK_RADIUS]) / 1000;
    p.cut = static_cast<double>(s.track[TRACK_CUT]) / 100;
    if (s.check[CHECK_USE_SEQUENCE]) {
        // The last entry in list order that has been reached wins, so entries must come in
        // ascending frame order. Before the first one the track bar's radius stays.
        for (const RefSequenceEntry &e : seq)
            if (e.frame <= frame) p.rr = static_cast<double>(e.value) / 1000;
    }
    p.theta = frame * speed;
    if (s.check[CHECK_COUNTER_CLOCKWISE]) p.theta = -p.theta;
    // The root of two cancels the cosine of 45 degrees: with rr = 1 and theta = 0 each centre lies
    // exactly a quarter width and a quarter height from the middle, its home.
    p.K = p.rr * kSqrt2;
    p.d = std::sqrt(static_cast<double>(p.qw * p.qw + p.qh * p.qh));
    p.R = p.d * p.rr;
    if (s.check[CHECK_SWING]) {
        // The swing repeats every 90 degrees of theta, and the absolute values below make it the
        // same in both directions of turning.
        const double t = 2 * p.theta * kPi / 180;
        if (!s.check[CHECK_STRONG_SWING]) {
            // A runs from rr at theta 0 to 1 at 45 degrees: with rr = 0.5 the orbit widens from
            // half size to full and back.
            const double A = 1 + std::fabs(std::cos(t)) * (p.rr - 1);
            p.K = A * kSqrt2;
            p.R = p.d * A;
        } else {
            const double sw = std::fabs(std::sin(t));
            p.K = p.rr * kSqrt2 + 3.5 * sw;
            p.R = p.d * p.rr + 3.5 * p.d * sw;
        }
    }
    return p;
}

}  // namespace

void reference_centres(const RefSettings &s, int w, int h, int frame, const std::vector<RefSequenceEntry> &seq,
                       int cx[4], int cy[4]) {
    const Params p = params(s, w, h, frame, seq);
    double a[4];
    if (!s.check[CHECK_TRUE_CIRCLE]) {
        // Quadrants go clockwise from the top left. The centre is the middle minus the cosine and
        // sine terms, and y grows downward, so a growing angle turns clockwise.
        a[0] = p.theta + 45;
        for (int i = 1; i < 4; ++i) a[i] = a[i - 1] + 90;
        for (int i = 0; i < 4; ++i) {
            const double r = a[i] * kPi / 180;
            // The 0.01 keeps a result such as 3.9999999 from being truncated to 3.
            cx[i] = trunc_int(p.hw - std::cos(r) * p.qw * p.K + 0.01);
            cy[i] = trunc_int(p.hh - std::sin(r) * p.qh * p.K + 0.01);
        }
        return;
    }
    const double phid = std::atan2(static_cast<double>(p.qh), static_cast<double>(p.qw)) * 180 / kPi;
    a[0] = p.theta + phid;
    if (s.check[CHECK_FIXED_90]) {
        for (int i = 1; i < 4; ++i) a[i] = a[i - 1] + 90;
    } else {
        // These steps follow the frame's diagonals, so at theta 0 and rr = 1 every quadrant is at
        // home. Even steps of 90 degrees do that only where qw equals qh.
        a[1] = a[0] + 2 * (90 - phid);
        a[2] = a[1] + 2 * phid;
        a[3] = a[2] + 2 * (90 - phid);
    }
    for (int i = 0; i < 4; ++i) {
        const double r = a[i] * kPi / 180;
        cx[i] = trunc_int(p.hw - p.R * std::cos(r) + 0.01);
        cy[i] = trunc_int(p.hh - p.R * std::sin(r) + 0.01);
    }
}

Frame reference_compose(const RefSettings &s, int frame, const Frame &in, const RefMask *mask,
                        const std::vector<RefSequenceEntry> &seq) {
    const int W = in.w, H = in.h, pitch = in.pitch;
    const Params p = params(s, W, H, frame, seq);
    int cx[4], cy[4];
    reference_centres(s, W, H, frame, seq, cx, cy);

    const int k = s.track[TRACK_BACKGROUND];
    PIXEL rgb;
    rgb.b = (k & 1) ? 255 : 0;
    rgb.r = (k & 2) ? 255 : 0;
    rgb.g = (k & 4) ? 255 : 0;
    const PIXEL_YC bg = rgb_to_yc(rgb);

    Frame temp(W, H, pitch);  // all zero
    // One byte for each output pixel collects the tags of the quadrants drawn there. Rows are 4096
    // apart, so a frame must be no wider than that.
    std::vector<unsigned char> cov(static_cast<size_t>(H) * 4096, 0);
    const int origin[4][2] = {{0, 0}, {p.hw, 0}, {p.hw, p.hh}, {0, p.hh}};
    const unsigned char tags[4] = {1, 2, 4, 8};

    for (int q = 0; q < 4; ++q) {
        const int sx = origin[q][0], sy = origin[q][1], tag = tags[q];
        const int hw = W / 2, hh = H / 2;
        // The crop is centred: with hw = 8 and a cut of 50, cw is 4 and columns 2 to 5 remain.
        const int cw = trunc_int(hw * p.cut), ch = trunc_int(hh * p.cut);
        const int x0 = (hw - cw) / 2, y0 = (hh - ch) / 2, x1 = x0 + cw, y1 = y0 + ch;
        const int ox = cx[q] - hw / 2, oy = cy[q] - hh / 2;
        for (int y = y0; y < y1; ++y) {
            const int dy = oy + y;
            if (dy < 0 || dy >= H) continue;
            for (int x = x0; x < x1; ++x) {
                const int dx = ox + x;
                if (dx < 0 || dx >= W) continue;
                unsigned char &c = cov[static_cast<size_t>(dy) * 4096 + dx];
                if (mask != nullptr) {
                    // The mask is read at the source position, so its shape travels with the
                    // quadrant. Whatever lies beyond the mask's edges is cut away.
                    const int mx = sx + x, my = sy + y;
                    if (mx >= mask->width || my >= mask->height) continue;
                    const unsigned char *m = &mask->bgr[static_cast<size_t>(my) * 3 * mask->width + mx * 3];
                    if (m[0] + m[1] + m[2] > 383) continue;
                }
                const PIXEL_YC &sp = in.at(sx + x, sy + y);
                PIXEL_YC &t = temp.at(dx, dy);
                if (!s.check[CHECK_BLEND]) {
                    // Where only the first quadrant has drawn, the last one stays beneath it,
                    // which closes the ring of overlaps; elsewhere the later quadrant covers the
                    // earlier.
                    if (s.check[CHECK_RING] && tag == 8 && c == 1) continue;
                    t = sp;
                } else if (c == 0) {
                    t = sp;
                } else {
                    // This is a running average, so order counts: 100, 200 and 400 give 150, then
                    // 275.
                    t.y = static_cast<short>((int{t.y} + int{sp.y}) / 2);
                    t.cb = static_cast<short>((int{t.cb} + int{sp.cb}) / 2);
                    t.cr = static_cast<short>((int{t.cr} + int{sp.cr}) / 2);
                }
                c = static_cast<unsigned char>(c | tag);
            }
        }
    }
    // Coverage decides, not the pixel's value, since a source pixel may itself be all zero.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (cov[static_cast<size_t>(y) * 4096 + x] == 0) temp.at(x, y) = bg;
    return temp;  // the copy-out: every pixel of the scratch frame, padding included
}

}  // namespace velkaro::testing
