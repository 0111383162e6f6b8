// What the files of media/parts.* share inside media/: the parts' tags, an
// input opened by name, digests, the record of a part's frames as its
// packets pass, decode time stamps filled in, a file's packets one by one.
#ifndef VELKARO_MEDIA_PART_COMMON_H
#define VELKARO_MEDIA_PART_COMMON_H

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/hash.h>
}

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "media/parts.h"

namespace velkaro::media_detail {

inline constexpr char kPartTag[] = "VELKARO_PART";          // K/N
inline constexpr char kRangeTag[] = "VELKARO_RANGE";        // FROM-TO/TOTAL, TO empty: to the end
inline constexpr char kSettingsTag[] = "VELKARO_SETTINGS";
inline constexpr char kSourceTag[] = "VELKARO_SOURCE";
inline constexpr char kFramesTag[] = "VELKARO_FRAMES";      // COUNT FIRST_US DIGEST

struct InputDeleter {
    void operator()(AVFormatContext *f) const { avformat_close_input(&f); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputDeleter>;

InputPtr open_file(const std::string &path, bool with_stream_info);

int video_stream_of(AVFormatContext *f);

struct HashDeleter {
    void operator()(AVHashContext *c) const { av_hash_freep(&c); }
};
using HashPtr = std::unique_ptr<AVHashContext, HashDeleter>;

HashPtr new_hash(const char *name);

std::string final_hex(AVHashContext *h);

std::string hex_digest(const std::string &path, const char *hash_name);

// The record of a part's frames, made from its video packets as they are
// read: the same whether made from the file as written or from the part
// that a join reads.
class FrameRecorder {
public:
    // `bound`: the label the frames go with, digested first, so that the
    // frames under another part's label do not match its record.
    FrameRecorder(AVRational time_base, const std::string &bound) : tb_(time_base), hash_(new_hash("murmur3")) {
        av_hash_update(hash_.get(), reinterpret_cast<const uint8_t *>(bound.data()), bound.size());
    }
    void add(const AVPacket *pkt) {
        if (record_.frames < 0) record_.frames = 0;
        if (record_.frames == 0 && pkt->pts != AV_NOPTS_VALUE) {
            record_.first_us = av_rescale_q(pkt->pts, tb_, AV_TIME_BASE_Q);
            has_first_ = true;
        }
        ++record_.frames;
        uint8_t head[9];
        uint64_t size = static_cast<uint64_t>(pkt->size);
        for (int i = 0; i < 8; ++i) head[i] = static_cast<uint8_t>(size >> (8 * i));
        head[8] = (pkt->flags & AV_PKT_FLAG_KEY) ? 1 : 0;
        av_hash_update(hash_.get(), head, sizeof head);
        if (pkt->size > 0) av_hash_update(hash_.get(), pkt->data, static_cast<size_t>(pkt->size));
    }
    PartRecord record() {
        PartRecord r = record_;
        if (r.frames < 0) r.frames = 0;
        r.digest = final_hex(hash_.get());
        return r;
    }
    bool has_first() const { return has_first_; }

private:
    AVRational tb_;
    HashPtr hash_;
    PartRecord record_;
    bool has_first_ = false;
};

// Decode time stamps for packets that come without them, as Matroska's
// first packets of a stream with reordered frames do: a muxer wants every
// packet's, rising.  Packets wait until one with a time stamp comes, and
// those before it take stamps a frame apart before it (or evenly between
// the last one sent and it).
class DtsFiller {
public:
    DtsFiller(int64_t frame_time, std::function<void(AVPacket *)> send)
        : step_(frame_time > 0 ? frame_time : 1), send_(std::move(send)) {}
    ~DtsFiller() {
        for (AVPacket *p : waiting_) av_packet_free(&p);
    }
    DtsFiller(const DtsFiller &) = delete;
    DtsFiller &operator=(const DtsFiller &) = delete;

    void push(AVPacket *pkt) {
        if (pkt->dts == AV_NOPTS_VALUE && waiting_.size() < kMaxWaiting) {
            AVPacket *held = av_packet_clone(pkt);
            if (held == nullptr) throw std::bad_alloc();
            waiting_.push_back(held);
            av_packet_unref(pkt);
            return;
        }
        if (pkt->dts == AV_NOPTS_VALUE) {
            release(AV_NOPTS_VALUE);
            pkt->dts = fallback(pkt);
        } else {
            release(pkt->dts);
        }
        emit(pkt);
    }
    void flush() { release(AV_NOPTS_VALUE); }

private:
    static constexpr size_t kMaxWaiting = 64;

    int64_t fallback(const AVPacket *p) const {
        int64_t d = p->pts != AV_NOPTS_VALUE ? p->pts : (have_last_ ? last_ + step_ : 0);
        if (have_last_ && d <= last_) d = last_ + 1;
        return d;
    }
    // The waiting packets sent, stamped before `next` (a packet's stamp, or
    // none: from the last one sent, else their own presentation times).
    void release(int64_t next) {
        const int64_t m = static_cast<int64_t>(waiting_.size());
        for (int64_t j = 0; j < m; ++j) {
            AVPacket *p = waiting_[static_cast<size_t>(j)];
            if (next == AV_NOPTS_VALUE) p->dts = fallback(p);
            else if (have_last_ && next - last_ > m) p->dts = last_ + (j + 1) * (next - last_) / (m + 1);
            else p->dts = next - (m - j) * step_;
            if (p->pts != AV_NOPTS_VALUE && p->dts > p->pts) p->dts = p->pts;
            if (have_last_ && p->dts <= last_) p->dts = last_ + 1;
            emit(p);
            av_packet_free(&p);
        }
        waiting_.clear();
    }
    void emit(AVPacket *p) {
        last_ = p->dts;
        have_last_ = true;
        send_(p);
    }

    int64_t step_;
    std::function<void(AVPacket *)> send_;
    std::vector<AVPacket *> waiting_;
    int64_t last_ = 0;
    bool have_last_ = false;
};

// The codec tag of a stream copied into `format`: kept where that format
// knows it for the codec (raw video's tag names its pixel layout), else left
// to the muxer.
uint32_t copied_codec_tag(const AVOutputFormat *format, const AVCodecParameters *par);

std::vector<std::pair<std::string, std::string>> file_tags(const AVFormatContext *f);

std::string part_name(const PartLabel &l);

// What a part's record is bound to: every tag of its label but the record.
std::string label_binding(const PartLabel &l);

bool parse_i64(const std::string &s, int64_t *out);

// Part K's first frame of N parts of `total` frames.
int64_t part_start(int k, int n, int64_t total);

std::string frames_text(int64_t from, int64_t to);

struct Part {
    std::string name;
    InputPtr in;
    int video = -1;
    PartLabel label;
};

bool same_video(const AVCodecParameters *a, const AVCodecParameters *b);

bool same_file(const std::string &a, const std::string &b);

// An output context closed and freed, however its writing ends.
struct OutputCloser {
    AVFormatContext *f;
    ~OutputCloser() {
        if (f->pb != nullptr) avio_closep(&f->pb);
        avformat_free_context(f);
    }
};

// Every packet of an open file, in file order, to `fn`; UserError naming
// `path` where it cannot be read, and when the command is interrupted.
void for_each_packet(AVFormatContext *in, const std::string &path, const std::function<void(const AVPacket *)> &fn);

}  // namespace velkaro::media_detail

#endif
