// Numbering a video source's frames by time or by count (frame_numbers.h).
#include "media/frame_numbers.h"

#include "control/frame_number.h"

extern "C" {
#include <libavutil/mathematics.h>
}

namespace velkaro::media_detail {

void FrameNumbers::judge(const AVStream *st, AVRational fps, bool stamped) {
    time_base_ = st->time_base;
    by_time_ = false;
    if (!stamped) return;
    if (fps.num <= 0 || fps.den <= 0 || st->time_base.num <= 0 || st->time_base.den <= 0) return;
    // A time base that tells one frame from the next.
    if (av_compare_ts(1, st->time_base, 1, av_inv_q(fps)) > 0) return;
    const AVRational r = st->r_frame_rate, a = st->avg_frame_rate;
    if (st->nb_frames > 0 && st->duration > 0 && r.num > 0 && r.den > 0) {
        // The count the nominal rate gives for the duration, against the
        // real one (a last frame of unknown length aside).
        const int64_t by_rate = av_rescale_q(st->duration, st->time_base, av_inv_q(r));
        const int64_t off = by_rate > st->nb_frames ? by_rate - st->nb_frames : st->nb_frames - by_rate;
        variable_rate_ = off > 1 + st->nb_frames / 1000;
    } else if (r.num > 0 && r.den > 0 && a.num > 0 && a.den > 0) {
        // The average rate a whisker off the nominal one: frames come
        // and go with the time.
        const double ratio = av_q2d(a) / av_q2d(r);
        variable_rate_ = ratio < 0.999 || ratio > 1.001;
    }
    if (variable_rate_) return;
    by_time_ = true;
    period_ = av_inv_q(fps);
    // Source frame 0 is the first frame decoded, however it is stamped (an
    // AVI of packed B-frames stamps it a frame late, a stream may start
    // with frames that don't decode): its time comes with it.
}

int64_t FrameNumbers::number(int64_t t, int64_t lost) {
    int64_t n;
    if (by_time_ && t != AV_NOPTS_VALUE) {
        if (first_pts_ == AV_NOPTS_VALUE) first_pts_ = t;
        // The one rule of every host: the nearest frame, and never one at
        // or before the last.
        n = nearest_frame(t - first_pts_, {time_base_.num, time_base_.den}, {period_.den, period_.num});
        if (have_last_ && n <= last_) n = last_ + 1;
    } else {
        n = next() + lost;
    }
    current_ = n;
    last_ = n;
    have_last_ = true;
    return n;
}

int64_t FrameNumbers::time_of(int64_t n) const { return first_pts_ + av_rescale_q(n, period_, time_base_); }

int64_t FrameNumbers::number_of(int64_t t) const {
    if (first_pts_ == AV_NOPTS_VALUE) return 0;
    return nearest_frame(t - first_pts_, {time_base_.num, time_base_.den}, {period_.den, period_.num});
}

int64_t FrameNumbers::frames_a_second() const {
    return period_.num > 0 ? av_rescale(1, period_.den, period_.num) : 25;
}

}  // namespace velkaro::media_detail
