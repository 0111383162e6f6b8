// What a video source lost on the way: frames and packets that could not be
// decoded, a read error that ended the input early, and the one warning
// about them (and about an input shorter than it said) as the range ends.
#ifndef VELKARO_MEDIA_FRAME_DAMAGE_H
#define VELKARO_MEDIA_FRAME_DAMAGE_H

#include <cstdint>
#include <string>

namespace velkaro::media_detail {

class FrameDamage {
public:
    // A frame or packet that could not be decoded: its frame is lost.
    void frame_lost() {
        ++lost_;
        ++since_last_;
    }
    // A frame decoded, numbered `n`; `next` is the number it would have had
    // without the losses since the last one (`counts`: false where the
    // numbers start afresh, after a seek).  The frames between are the ones
    // the damage cost, each counted once however many errors it gave; where
    // the decoder gave no error, those of them whose packets went in and
    // did not come out (`dropped`, the first numbered `first_dropped`).
    void frame_decoded(int64_t next, int64_t n, bool counts, int64_t dropped = 0, int64_t first_dropped = -1);
    // The input ended; `next` as above, `dropped` packets after the last
    // frame decoded that gave none.
    void input_ended(int64_t next, int64_t dropped = 0);
    void read_failed(int err) { read_error_ = err; }
    // Source frame `n` was handed on though the decoder said it was broken
    // (an error, a missing reference, concealment).
    void frame_broken(int64_t n) {
        if (broken_++ == 0) first_broken_ = n;
    }
    // A gap in the time stamps: `secs` seconds without a frame after source
    // frame `after`, shown at `at` seconds.
    void gap(int64_t after, double at, double secs) {
        if (gaps_++ == 0) {
            first_gap_after_ = after;
            first_gap_at_ = at;
            first_gap_ = secs;
        }
        gap_total_ += secs;
    }
    // The input ended partway through source frame `n`, which is left out.
    void frame_cut_short(int64_t n) { cut_short_ = n; }

    int64_t decoded() const { return decoded_; }
    int64_t lost_since_last() const { return since_last_; }
    // A seek's own leading frames are not damage: back to the count of
    // `before`, none since the last.
    void forgive(const FrameDamage &before) {
        lost_ = before.lost_;
        frames_lost_ = before.frames_lost_;
        tail_lost_ = before.tail_lost_;
        first_lost_ = before.first_lost_;
        broken_ = before.broken_;
        first_broken_ = before.first_broken_;
        since_last_ = 0;
    }
    void restart() { since_last_ = 0; }
    // Counting again from nothing (the input opened again).
    void reset() { *this = FrameDamage{}; }

    // Why a source that gave no frame at all gave none.
    std::string why_no_frames(const std::string &path) const;

    // How the length of the input is known.
    enum class Length {
        Unknown,
        Counted,    // the container's count of frames
        Declared,   // the video's own duration
        Container,  // the file's duration, which other streams may stretch by a frame
    };
    // The damage and the shortfall, in one line, once: `rendered` frames
    // handed out; `ended` when the input itself ended (a range may end
    // before it), `got` the frames it reached, of `expected` (the range's
    // end, or the declared length: -1 not known) known as `length`, at
    // `fps` frames a second (0: not known).  Gaps in the time stamps are
    // told where the frames fall short of the declared length, for what
    // they are: the input did not end early.
    void report(int64_t rendered, bool ended, int64_t got, int64_t expected, Length length, double fps = 0);

private:
    int64_t decoded_ = 0;
    int64_t lost_ = 0;
    int64_t since_last_ = 0;
    int64_t frames_lost_ = 0;  // frames the damage cost, each once
    int64_t tail_lost_ = 0;    // errors after the last frame decoded
    int64_t first_lost_ = -1;  // source number of the first frame lost
    int64_t gaps_ = 0;
    int64_t first_gap_after_ = 0;
    double first_gap_at_ = 0, first_gap_ = 0, gap_total_ = 0;
    int64_t broken_ = 0;       // frames handed on that the decoder said were broken
    int64_t first_broken_ = -1;
    int read_error_ = 0;
    int64_t cut_short_ = -1;
    bool reported_ = false;
};

}  // namespace velkaro::media_detail

#endif
