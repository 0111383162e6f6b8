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
    // A frame decoded; `next` is the number the next frame would have had
    // without the losses since the last one.
    void frame_decoded(int64_t next);
    // The input ended; `next` as above.
    void input_ended(int64_t next);
    void read_failed(int err) { read_error_ = err; }

    int64_t decoded() const { return decoded_; }
    int64_t lost() const { return lost_; }
    int64_t lost_since_last() const { return since_last_; }
    // A seek's own leading frames are not damage: back to `lost` frames
    // lost in all, none since the last.
    void forgive(int64_t lost) {
        lost_ = lost;
        since_last_ = 0;
    }
    void restart() { since_last_ = 0; }
    // Counting again from nothing (the input opened again).
    void reset() { *this = FrameDamage{}; }

    // Why a source that gave no frame at all gave none.
    std::string why_no_frames(const std::string &path) const;

    // The damage and the shortfall, once: `ended` when the input itself
    // ended (a range may end before it), `got` the frames it had, of
    // `declared` (0: not known; `exact` when counted rather than worked out
    // from a duration, which may be a frame out).
    void report(bool ended, int64_t got, int64_t declared, bool exact);

private:
    int64_t decoded_ = 0;
    int64_t lost_ = 0;
    int64_t since_last_ = 0;
    int64_t first_lost_ = -1;  // source number of the first frame lost
    int read_error_ = 0;
    bool reported_ = false;
};

}  // namespace velkaro::media_detail

#endif
