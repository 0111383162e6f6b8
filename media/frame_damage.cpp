// Counting and telling a video source's lost frames (frame_damage.h).
#include "media/messages.h"
#include "media/frame_damage.h"

#include <algorithm>
#include <cstdio>

#include "media/av_common.h"

namespace velkaro::media_detail {

// Errors only mark that something was lost; the jump in numbering gives the amount. With `next` 10
// and `n` 13 after a single error, three frames are counted and the first lost is 10. Where `n`
// equals `next`, nothing is added.
void FrameDamage::frame_decoded(int64_t next, int64_t n, bool counts, int64_t dropped, int64_t first_dropped) {
    ++decoded_;
    if (since_last_ > 0 && counts && n > next) {
        frames_lost_ += n - next;
        if (first_lost_ < 0) first_lost_ = next;
    } else if (dropped > 0 && counts && n > next) {
        // The smaller of the two, since a jump may be wider than the packets that vanished: 2
        // dropped across a jump of 5 count as 2.
        frames_lost_ += std::min(dropped, n - next);
        if (first_lost_ < 0) first_lost_ = first_dropped >= 0 ? first_dropped : next;
    }
    // Cleared even when nothing was counted, so that old errors are not charged to a later jump.
    since_last_ = 0;
}

void FrameDamage::input_ended(int64_t next, int64_t dropped) {
    // Errors after the last frame: about a frame each.
    const int64_t lost = std::max(since_last_, dropped);
    // The first loss noted here stands; a repeated call at the end of input does not add to it.
    if (lost > 0 && tail_lost_ == 0) {
        tail_lost_ = lost;
        if (first_lost_ < 0) first_lost_ = next;
    }
}

std::string FrameDamage::why_no_frames(const std::string &path) const {
    // `lost_` counts errors as they come, whereas `frames_lost_` grows only once a later frame
    // decodes and would still be 0 here.
    if (lost_ > 0) return "no frame could be decoded from " + path + " (" + std::to_string(lost_) + " damaged)";
    if (read_error_ != 0) return "cannot read " + path + ": " + av_message(read_error_);
    return path + " holds no frames";
}

void FrameDamage::report(int64_t rendered, bool ended, int64_t got, int64_t expected, Length length, double fps) {
    if (reported_) return;
    // Set before anything is judged, so a call that finds nothing to tell also uses up the one
    // report, until reset().
    reported_ = true;
    int64_t damaged = frames_lost_;
    int64_t missing = ended && expected > 0 && got < expected ? expected - got : 0;
    // Frames lost to damage after the last one decoded are part of what
    // is missing, counted as damaged.
    const int64_t tail = missing > 0 ? std::min(tail_lost_, missing) : tail_lost_;
    // With 100 expected, 95 reached and 3 tail errors, 3 go to damaged and 2 stay missing; 8 tail
    // errors would be capped at 5.
    damaged += tail;
    missing -= std::min(missing, tail);
    // A file's duration may be a frame longer than its video.
    if (length == Length::Container && missing <= 1) missing = 0;
    // Frames short of the declared length that the gaps account for are
    // not missing: the input spans its length with fewer frames.
    const bool gaps = ended && expected > 0 && gaps_ > 0 && decoded_ + frames_lost_ < expected;
    // Gaps of 2.0 s at 25 fps excuse up to 51 missing frames, the extra one covering the fraction
    // the cast drops.
    if (gaps && fps > 0 && missing <= static_cast<int64_t>(gap_total_ * fps) + 1) missing = 0;
    if (damaged == 0 && missing == 0 && cut_short_ < 0 && broken_ == 0 && !gaps) return;
    std::string line = std::to_string(rendered) + " frames rendered";
    if (damaged > 0)
        line += ", " + std::to_string(damaged) + " skipped as damaged (first at source frame " +
                std::to_string(first_lost_ >= 0 ? first_lost_ : 0) + ")";
    // "Of them" means the rendered frames: broken ones were handed on, so they are not in
    // `damaged`.
    if (broken_ > 0)
        line += ", " + std::to_string(broken_) + " of them decoded with errors and possibly wrong (first at source frame " +
                std::to_string(first_broken_) + ")";
    if (missing > 0 && length == Length::Counted) {
        line += ", " + std::to_string(missing) + " missing at the end (the input ended after " + std::to_string(got) +
                " of " + std::to_string(expected) + ")";
    } else if (missing > 0) {
        line += "; the input ended after " + std::to_string(got) + " frames, short of the " +
                std::to_string(expected) + " its declared length gives";
    }
    if (gaps) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "; the input's time stamps have %lld gap%s, %.1f s in all (the first, of %.1f s, after source "
                      "frame %lld at %.2f s), so that its frames span its declared length",
                      static_cast<long long>(gaps_), gaps_ == 1 ? "" : "s", gap_total_, first_gap_,
                      static_cast<long long>(first_gap_after_), first_gap_at_);
        line += text;
    }
    // Told only when no shortfall is.
    if (cut_short_ >= 0 && missing == 0)
        line += "; the input ended partway through frame " + std::to_string(cut_short_) + ", which is left out";
    say(MediaSays::Warning, "%s", line.c_str());
}

}  // namespace velkaro::media_detail
