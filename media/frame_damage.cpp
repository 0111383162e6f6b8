// Counting and telling a video source's lost frames (frame_damage.h).
#include "media/frame_damage.h"

#include <cstdio>

#include "media/av_common.h"

namespace velkaro::media_detail {

void FrameDamage::frame_decoded(int64_t next) {
    ++decoded_;
    if (since_last_ > 0 && first_lost_ < 0) first_lost_ = next;
    since_last_ = 0;
}

void FrameDamage::input_ended(int64_t next) {
    if (since_last_ > 0 && first_lost_ < 0) first_lost_ = next;
}

std::string FrameDamage::why_no_frames(const std::string &path) const {
    if (lost_ > 0) return "no frame could be decoded from " + path + " (" + std::to_string(lost_) + " damaged)";
    if (read_error_ != 0) return "cannot read " + path + ": " + av_message(read_error_);
    return path + " holds no frames";
}

void FrameDamage::report(bool ended, int64_t got, int64_t declared, bool exact) {
    if (reported_) return;
    reported_ = true;
    if (lost_ > 0)
        std::fprintf(stderr, "velkaro: warning: %lld damaged frames skipped (first at source frame %lld)\n",
                     static_cast<long long>(lost_), static_cast<long long>(first_lost_ >= 0 ? first_lost_ : 0));
    if (ended && declared > 0 && got > 0) {
        const int64_t short_by = declared - got;
        if (short_by > (exact ? 0 : 1))
            std::fprintf(stderr, "velkaro: warning: the input ended after %lld of %lld frames\n",
                         static_cast<long long>(got), static_cast<long long>(declared));
    }
}

}  // namespace velkaro::media_detail
