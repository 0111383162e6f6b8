// The frame-number rule (control/frame_number.h).
#include "control/frame_number.h"

#include <climits>
#include <cstdint>
#include <string>

#include "common/errors.h"

namespace velkaro {

namespace {

// An unsigned 128-bit number, for products of a time and a rate that can
// pass 64 bits on long streams (nanoseconds times 30000/1001).
struct Wide {
    uint64_t hi = 0, lo = 0;
};

// Schoolbook product of 32-bit halves: a1:a0 times b1:b0 gives four partial products, none of
// which can pass 64 bits.
Wide times(uint64_t a, uint64_t b) {
    const uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32, b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
    const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    // Adds three values below 2^32, so the sum can't overflow; its low half becomes the upper half
    // of lo, and what lies above carries into hi.
    const uint64_t mid = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
    Wide w;
    w.lo = (mid << 32) | (p00 & 0xFFFFFFFFu);
    w.hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
    return w;
}

Wide plus(Wide w, uint64_t v) {
    w.lo += v;
    // Unsigned addition wraps, so a sum below the addend means a carry out of lo.
    if (w.lo < v) ++w.hi;
    return w;
}

// floor(w / d), d > 0, saturated to int64.
int64_t over(Wide w, uint64_t d) {
    uint64_t q_hi = 0, q_lo = 0, r = 0;
    // Long division, one bit at a time from the top; r stays below d between rounds.
    for (int i = 127; i >= 0; --i) {
        const uint64_t bit = i >= 64 ? (w.hi >> (i - 64)) & 1u : (w.lo >> i) & 1u;
        // With d above 2^63 the shift can push a bit out of r. The true remainder then exceeds d,
        // and the subtraction, wrapping modulo 2^64, still leaves the right one.
        const bool carry = (r >> 63) != 0;
        r = (r << 1) | bit;
        if (carry || r >= d) {
            r -= d;
            if (i >= 64)
                q_hi |= uint64_t{1} << (i - 64);
            else
                q_lo |= uint64_t{1} << i;
        }
    }
    if (q_hi != 0 || q_lo > static_cast<uint64_t>(INT64_MAX)) return INT64_MAX;
    return static_cast<int64_t>(q_lo);
}

// round(t * time_base * fps), halves up, for t >= 0:
// floor((2 t tb.num fps.num + tb.den fps.den) / (2 tb.den fps.den)).
int64_t rounded_frames(int64_t t, Rational tb, Rational fps) {
    const uint64_t rate = static_cast<uint64_t>(tb.num) * static_cast<uint64_t>(fps.num);
    const uint64_t per = static_cast<uint64_t>(tb.den) * static_cast<uint64_t>(fps.den);
    // For t = 33 in milliseconds at 30000/1001, rate is 30000 and per 1001000: (2 * 990000 +
    // 1001000) / 2002000 gives frame 1.
    Wide n = times(static_cast<uint64_t>(t), rate);
    // The top bit of lo must move into hi before lo is shifted.
    n.hi = (n.hi << 1) | (n.lo >> 63);
    n.lo <<= 1;
    return over(plus(n, per), 2 * per);
}

}  // namespace

int64_t nearest_frame(int64_t t, Rational time_base, Rational fps) {
    return t <= 0 ? 0 : rounded_frames(t, time_base, fps);
}

int64_t frame_ending_at(int64_t end, Rational time_base, Rational fps) {
    // The end rounds to the frame that starts there, and the one before it is closed: at 25 fps an
    // end of 80 ms rounds to 2 and gives frame 1.
    const int64_t n = end <= 0 ? 0 : rounded_frames(end, time_base, fps);
    return n > 0 ? n - 1 : 0;
}

int64_t SourceFrames::next(int64_t candidate) {
    int64_t n = candidate;
    if (have_last_) {
        if (!backwards_ && n <= last_) n = last_ + 1;
        if (backwards_ && n >= last_) n = last_ > 0 ? last_ - 1 : 0;
    }
    have_last_ = true;
    // Keeps the number given out, not the candidate, so three frames with candidate 5 become 5, 6
    // and 7.
    last_ = n;
    return n;
}

int64_t SourceFrames::next_untimed() {
    // After a restart this begins at 0 in either direction; backwards it counts down and stops at
    // 0.
    const int64_t n = !have_last_ ? 0 : backwards_ ? (last_ > 0 ? last_ - 1 : 0) : last_ + 1;
    have_last_ = true;
    last_ = n;
    return n;
}

int filter_frame_number(int start, int64_t source_frame, const char *prefix) {
    // Start is moved to the other side in 64 bits, so the test itself can't overflow: with start 1
    // the last source frame allowed is INT_MAX - 1.
    const bool beyond = source_frame > static_cast<int64_t>(INT_MAX) - start ||
                        source_frame < static_cast<int64_t>(INT_MIN) - start;
    if (beyond)
        throw UsageError(std::string(prefix != nullptr ? prefix : "") + "start " + std::to_string(start) +
                         " puts frame numbers beyond the editor's range");
    return static_cast<int>(start + source_frame);
}

}  // namespace velkaro
