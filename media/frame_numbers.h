// The numbers of a video source's frames: from their time stamps where the
// frame rate is constant (a lost frame keeps its place, and a seek lands on
// the numbers a whole render gives), else counted as they come.
#ifndef VELKARO_MEDIA_FRAME_NUMBERS_H
#define VELKARO_MEDIA_FRAME_NUMBERS_H

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>

namespace velkaro::media_detail {

class FrameNumbers {
public:
    // Chooses between numbering by time and by count for the stream `st`
    // of (guessed) rate `fps`; by count where the container stores no time
    // stamps (`stamped` false: the times are the demuxer's guesses).
    void judge(const AVStream *st, AVRational fps, bool stamped = true);

    // The number of the next decoded frame, of time `t` (the stream's time
    // base; AV_NOPTS_VALUE where it has none), `lost` frames having been
    // lost since the one before it.
    int64_t number(int64_t t, int64_t lost);

    bool by_time() const { return by_time_; }
    bool variable_rate() const { return variable_rate_; }
    AVRational period() const { return period_; }
    int64_t first_pts() const { return first_pts_; }
    // The number of the frame last numbered, and the one after it.
    int64_t current() const { return current_; }
    bool have_last() const { return have_last_; }
    int64_t last() const { return last_; }
    int64_t next() const { return have_last_ ? last_ + 1 : 0; }
    // The time of frame `n`, and the number of the frame at time `t` (by
    // time only, once the first frame is numbered).
    int64_t time_of(int64_t n) const;
    int64_t number_of(int64_t t) const;
    // One second's worth of frames (25 where the rate isn't known).
    int64_t frames_a_second() const;

    // After a seek: the next frame's number comes from its time alone.
    void restart() { have_last_ = false; }

private:
    AVRational time_base_{1, 1};
    bool by_time_ = false;
    bool variable_rate_ = false;
    AVRational period_{0, 1};             // one frame, in seconds
    int64_t first_pts_ = AV_NOPTS_VALUE;  // the time of source frame 0, the first decoded
    int64_t current_ = 0;                 // number of the frame last numbered
    int64_t last_ = 0;                    // of the last frame decoded
    bool have_last_ = false;
};

}  // namespace velkaro::media_detail

#endif
