// The one rule of the frame numbers the filter sees.  Each host hands in a
// frame's position in its own terms (the command's time stamps, GStreamer's
// stream time, MLT's position within the filter); the rule turns it into a
// source frame, and that and `start` into the number the filter sees.
#ifndef VELKARO_CONTROL_FRAME_NUMBER_H
#define VELKARO_CONTROL_FRAME_NUMBER_H

#include <cstdint>

#include "io/frame_io.h"

namespace velkaro {

// The frame shown at time t (in units of `time_base` seconds) at `fps`: the
// nearest, halves up, so that time stamps rounded to a coarser clock
// (Matroska's milliseconds) keep their frames.  Negative times give 0.
// `time_base` and `fps` must be positive.
int64_t nearest_frame(int64_t t, Rational time_base, Rational fps);

// The frame of a buffer that starts part-way into it, clipped at the start
// of a segment (the first frame after an accurate seek, stamped with the
// seek's time): the frame its end time closes.
int64_t frame_ending_at(int64_t end, Rational time_base, Rational fps);

// Numbering within one segment: a frame never gets a number at or before
// the last one's (at or after it, in a segment played backwards), so that
// two frames of one time stamp are two frames.  Without a time, the frame
// after the last.
class SourceFrames {
public:
    // A new segment, seek or flush: the next number comes from its time.
    void restart(bool backwards = false) {
        have_last_ = false;
        backwards_ = backwards;
    }
    // The number for a frame whose time gives `candidate`.
    int64_t next(int64_t candidate);
    // The number for a frame without a time.
    int64_t next_untimed();
    bool have_last() const { return have_last_; }
    int64_t last() const { return last_; }

private:
    bool have_last_ = false;
    bool backwards_ = false;
    int64_t last_ = 0;
};

// The number the filter sees for source frame `source_frame`: start + the
// frame.  UsageError where it falls beyond the editor's int range, naming
// the start as the host spells it (`prefix` "--" for the command).
int filter_frame_number(int start, int64_t source_frame, const char *prefix = "");

}  // namespace velkaro

#endif
