// Reading: demux, decode on the libraries' own threads, convert into the
// host's pixels.  YUV sources go through 16-bit 4:4:4 full-range YUV, never
// through 8-bit RGB; RGB and palette sources through the editor's rgb2yc.
#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "common/errors.h"
#include "pixels/convert.h"
#include "media/av_common.h"
#include "media/media.h"
#include "media/picture.h"

namespace velkaro {

using namespace media_detail;

namespace {

int64_t time_of(const AVPacket *pkt) {
    return pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
}

struct PacketFree {
    void operator()(AVPacket *p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

// What a y4m header says of the frame size, for a header the libraries
// refuse: "" when it isn't a y4m file or the size isn't what is wrong.
std::string y4m_size_fault(const std::string &path) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return "";
    char line[256] = {0};
    const bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (!got || std::strncmp(line, "YUV4MPEG2 ", 10) != 0) return "";
    long w = -1, h = -1;
    for (char *tok = std::strtok(line + 10, " \n"); tok != nullptr; tok = std::strtok(nullptr, " \n")) {
        if (tok[0] == 'W') w = std::strtol(tok + 1, nullptr, 10);
        if (tok[0] == 'H') h = std::strtol(tok + 1, nullptr, 10);
    }
    if (w > 0 && h > 0 && av_image_check_size(static_cast<unsigned>(w), static_cast<unsigned>(h), 0, nullptr) == 0) return "";
    return "its y4m header gives a frame size of " + std::to_string(w) + "x" + std::to_string(h) +
           ", which no picture has";
}

class MediaSource : public FrameSource, public MediaSourceLink {
public:
    MediaSource(const std::string &path, bool quiet)
        : path_(path == "-" ? "standard input" : path), input_(path), quiet_(quiet) {
        try {
            open(path);
        } catch (...) {
            release();
            throw;
        }
    }

    ~MediaSource() override { release(); }

    const VideoInfo &info() const override { return info_; }

    bool read(Frame &frame) override {
        if (!next_frame()) return false;
        to_host_.convert(frame_, info_.w, info_.h, path_, frame);
        if (!started_) {
            started_ = true;
            start_ = current_;
            if (out_ == nullptr) drop_all_packets();
        }
        shown_ = current_;
        shown_duration_ = last_duration_;
        returned_index_ = index_;
        forward_before(current_);
        return true;
    }

    bool skip() override {
        if (!next_frame()) return false;
        av_frame_unref(frame_);
        returned_index_ = index_;
        // What comes before a skipped frame is never written.
        drop_before(current_);
        return true;
    }

    int64_t time() const override { return current_ - start_; }
    int64_t index() const override { return returned_index_; }
    bool can_seek() const override { return true; }
    void set_end(int64_t end) override { end_ = end; }

    bool seek(int64_t first) override {
        if (first <= 0) return true;
        if (started_) return false;
        // Found by a seek where that keeps the numbers exact; else frame by
        // frame from the start.
        if (!(have_frame_ && index_ >= first)) exact_seek(first);
        for (;;) {
            if (!fill()) return false;
            if (index_ >= first) return true;
            if (interrupted()) throw UserError("interrupted");
            av_frame_unref(frame_);
            have_frame_ = false;
            drop_before(current_);
        }
    }

    void end_of_range() override {
        report();
        if (out_ == nullptr) return;
        if (!started_) {
            out_ = nullptr;
            return;
        }
        const int64_t end = shown_ + (shown_duration_ > 0 ? shown_duration_ : frame_step_);
        // The other streams up to the end of the last frame shown, however
        // far the demuxer must go for them.
        const int64_t give_up = end + av_rescale_q(5, AVRational{1, 1}, vst_->time_base);
        while (!demux_done_ && !streams_reach(end)) {
            const int r = av_read_frame(fmt_, pkt_);
            if (r < 0) {
                if (interrupted()) throw UserError("interrupted");
                demux_done_ = true;
                break;
            }
            const int64_t t = time_of(pkt_);
            const bool far = t != AV_NOPTS_VALUE &&
                             av_compare_ts(t, fmt_->streams[pkt_->stream_index]->time_base, give_up, vst_->time_base) > 0;
            if (pkt_->stream_index == video_index_)
                av_packet_unref(pkt_);
            else
                keep_packet(pkt_);
            if (far) break;
        }
        forward_before(end);
        out_ = nullptr;
    }

    SourceDescription describe() const override {
        SourceDescription d;
        d.format = fmt_;
        d.video = vst_;
        for (unsigned i = 0; i < fmt_->nb_streams; ++i)
            if (static_cast<int>(i) != video_index_) d.others.push_back(fmt_->streams[i]);
        d.range_start = started_ ? start_ : have_frame_ ? current_ : first_pts_ != AV_NOPTS_VALUE ? first_pts_ : 0;
        if (end_ >= 0 && by_time_ && first_pts_ != AV_NOPTS_VALUE)
            d.range_end = first_pts_ + av_rescale_q(end_, period_, vst_->time_base);
        const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(vst_->codecpar->format));
        d.yuv = desc != nullptr && (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) == 0;
        d.colorspace = vst_->codecpar->color_space;
        d.primaries = vst_->codecpar->color_primaries;
        d.transfer = vst_->codecpar->color_trc;
        d.range = vst_->codecpar->color_range;
        d.pix_fmt = static_cast<AVPixelFormat>(vst_->codecpar->format);
        d.sar = sar_;
        d.field_order = vst_->codecpar->field_order;
        d.unapplied_rotation = unapplied_rotation_;
        return d;
    }

    void set_stream_output(StreamOutput *out) override {
        out_ = out;
        taking_all_ = false;
        for (unsigned i = 0; i < fmt_->nb_streams; ++i) {
            if (static_cast<int>(i) == video_index_) continue;
            const bool wanted = out != nullptr && out->wants(static_cast<int>(i));
            if (!wanted) {
                for (AVPacket *p : queues_[i]) av_packet_free(&p);
                queues_[i].clear();
            }
            fmt_->streams[i]->discard = wanted ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        }
    }

    void scale_frames_to(int w, int h) override {
        info_.w = w;
        info_.h = h;
    }

private:
    void open(const std::string &path) {
        const bool from_stdin = path == "-";
        if (!from_stdin && !is_numbered_name(path)) {
            struct stat st {};
            if (stat(path.c_str(), &st) != 0) throw UserError("cannot read " + path + ": " + std::strerror(errno));
            if (!S_ISREG(st.st_mode)) throw UserError("cannot read " + path + ": not a regular file");
            // An empty file (an interrupted copy or download) holds nothing to guess a format from.
            if (st.st_size == 0) throw UserError(path + " is empty (0 bytes)");
        }
        fmt_ = avformat_alloc_context();
        if (fmt_ == nullptr) throw std::bad_alloc();
        fmt_->interrupt_callback = interrupt_callback();
        AVDictionary *opts = nullptr;
        // Local files only: a file must not make the libraries open URLs.
        // Standard input is the one pipe.
        av_dict_set(&opts, "protocol_whitelist", from_stdin ? "pipe" : "file", 0);
        const std::string url = from_stdin ? "pipe:0" : "file:" + path;
        int r = avformat_open_input(&fmt_, url.c_str(), nullptr, &opts);
        av_dict_free(&opts);
        if (r < 0) {
            fmt_ = nullptr;  // freed by the failed open
            if (r == AVERROR(ENOENT)) throw UserError("cannot read " + path_ + ": no such file");
            const std::string fault = from_stdin ? "" : y4m_size_fault(path);
            if (!fault.empty()) throw UserError("cannot read " + path_ + ": " + fault);
            throw UserError(path_ + " is not a video or picture that can be read (" + av_message(r) + ")");
        }
        // The text-art reader takes any .txt file for a picture.
        if (std::strcmp(fmt_->iformat->name, "tty") == 0) throw UserError(path_ + " is not a video or picture");
        r = avformat_find_stream_info(fmt_, nullptr);
        if (r < 0) throw UserError(path_ + " is not a video or picture that can be read (" + av_message(r) + ")");
        video_index_ = av_find_best_stream(fmt_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (video_index_ < 0) throw UserError(path_ + " has no video");
        queues_.resize(fmt_->nb_streams);
        last_time_.assign(fmt_->nb_streams, AV_NOPTS_VALUE);
        for (unsigned i = 0; i < fmt_->nb_streams; ++i) {
            const AVMediaType t = fmt_->streams[i]->codecpar->codec_type;
            if (static_cast<int>(i) != video_index_ && t != AVMEDIA_TYPE_AUDIO && t != AVMEDIA_TYPE_SUBTITLE)
                fmt_->streams[i]->discard = AVDISCARD_ALL;
        }
        AVStream *st = fmt_->streams[video_index_];
        vst_ = st;
        const AVCodec *codec = avcodec_find_decoder(st->codecpar->codec_id);
        if (codec == nullptr)
            throw UserError(path_ + ": no decoder for its video (" + avcodec_get_name(st->codecpar->codec_id) + ")");
        dec_ = avcodec_alloc_context3(codec);
        if (dec_ == nullptr) throw std::bad_alloc();
        avcodec_parameters_to_context(dec_, st->codecpar);
        dec_->thread_count = decoder_threads();
        dec_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        dec_->pkt_timebase = st->time_base;
        r = avcodec_open2(dec_, codec, nullptr);
        if (r < 0) throw UserError(path_ + ": cannot decode its video (" + av_message(r) + ")");

        info_.w = st->codecpar->width;
        info_.h = st->codecpar->height;
        if (info_.w <= 0 || info_.h <= 0) throw UserError(path_ + " has no frame size");
        // The picture as it is shown: upright, in its own matrix.
        const Orientation turn = orientation_of(st, &unapplied_rotation_);
        to_host_.set_orientation(turn);
        sar_ = av_guess_sample_aspect_ratio(fmt_, st, nullptr);
        if (turn.transposed()) {
            std::swap(info_.w, info_.h);
            std::swap(sar_.num, sar_.den);
        }
        info_.matrix = frame_matrix(st->codecpar->color_space, describe().yuv);
        const AVRational fps = av_guess_frame_rate(fmt_, st, nullptr);
        if (fps.num > 0 && fps.den > 0) info_.fps = {fps.num, fps.den};
        info_.time_base = {st->time_base.num, st->time_base.den};
        int64_t track_us = 0;
        if (st->nb_frames > 0) {
            info_.frame_count = st->nb_frames;
            count_exact_ = true;
        } else if (fps.num > 0 && st->avg_frame_rate.num > 0 && av_cmp_q(st->avg_frame_rate, st->r_frame_rate) == 0) {
            // From the duration only at a constant rate; else not known.
            const AVDictionaryEntry *d = av_dict_get(st->metadata, "DURATION", nullptr, 0);
            if (st->duration > 0) {
                info_.frame_count = av_rescale_q(st->duration, st->time_base, av_inv_q(fps));
            } else if (d != nullptr && av_parse_time(&track_us, d->value, 1) == 0 && track_us > 0) {
                // Matroska's own end of the track.
                if (st->start_time != AV_NOPTS_VALUE)
                    track_us -= av_rescale_q(st->start_time, st->time_base, AV_TIME_BASE_Q);
                info_.frame_count = av_rescale_q(track_us, AVRational{1, AV_TIME_BASE}, av_inv_q(fps));
            } else if (fmt_->duration > 0) {
                info_.frame_count = av_rescale_q(fmt_->duration, AVRational{1, AV_TIME_BASE}, av_inv_q(fps));
            }
        }
        if (fps.num > 0) frame_step_ = av_rescale_q(1, av_inv_q(fps), st->time_base);
        if (frame_step_ <= 0) frame_step_ = 1;
        judge_numbering(fps);

        frame_ = av_frame_alloc();
        pkt_ = av_packet_alloc();
        if (frame_ == nullptr || pkt_ == nullptr) throw std::bad_alloc();
    }

    // Frames are numbered by their time stamps where the rate is constant,
    // so that a lost frame keeps its place and a seek finds the numbers of
    // a whole render; otherwise they are counted.
    void judge_numbering(AVRational fps) {
        by_time_ = false;
        if (fps.num <= 0 || fps.den <= 0 || vst_->time_base.num <= 0 || vst_->time_base.den <= 0) return;
        // A time base that tells one frame from the next.
        if (av_compare_ts(1, vst_->time_base, 1, av_inv_q(fps)) > 0) return;
        const AVRational r = vst_->r_frame_rate, a = vst_->avg_frame_rate;
        if (vst_->nb_frames > 0 && vst_->duration > 0 && r.num > 0 && r.den > 0) {
            // The count the nominal rate gives for the duration, against the
            // real one (a last frame of unknown length aside).
            const int64_t by_rate = av_rescale_q(vst_->duration, vst_->time_base, av_inv_q(r));
            const int64_t off = by_rate > vst_->nb_frames ? by_rate - vst_->nb_frames : vst_->nb_frames - by_rate;
            variable_rate_ = off > 1 + vst_->nb_frames / 1000;
        } else if (r.num > 0 && r.den > 0 && a.num > 0 && a.den > 0) {
            // The average rate a whisker off the nominal one: frames come
            // and go with the time.
            const double ratio = av_q2d(a) / av_q2d(r);
            variable_rate_ = ratio < 0.999 || ratio > 1.001;
        }
        if (variable_rate_) return;
        by_time_ = true;
        period_ = av_inv_q(fps);
        if (vst_->start_time != AV_NOPTS_VALUE) first_pts_ = vst_->start_time;
    }

    void release() {
        for (auto &q : queues_)
            for (AVPacket *p : q) av_packet_free(&p);
        queues_.clear();
        av_frame_free(&frame_);
        av_packet_free(&pkt_);
        avcodec_free_context(&dec_);
        avformat_close_input(&fmt_);
    }

    bool seekable() const {
        return fmt_->pb == nullptr || (fmt_->pb->seekable & AVIO_SEEKABLE_NORMAL) != 0;
    }

    void note(const std::string &text) const {
        if (!quiet_) std::fprintf(stderr, "velkaro: note: %s\n", text.c_str());
    }

    // Seeks to the last key frame at or before `first`, leaving it in
    // frame_; false (and back at the start) where that can't be done so that
    // the numbers are exact.
    bool exact_seek(int64_t first) {
        if (!seekable()) {
            note(path_ + " is read as a stream: decoding from the start up to frame " + std::to_string(first));
            return false;
        }
        if (!by_time_) {
            note(path_ + (variable_rate_ ? " has a variable frame rate" : " has no usable time stamps") +
                 ": decoding from the start up to frame " + std::to_string(first) + " to keep the frame numbers exact");
            return false;
        }
        // The time of frame 0, where the stream doesn't say it.
        if (first_pts_ == AV_NOPTS_VALUE && !fill()) return false;
        const int64_t lost = lost_;
        int64_t back = 0;
        for (int tries = 0; tries < 8; ++tries) {
            // Near the start, the start itself.
            const int64_t target = std::max<int64_t>(0, first - back);
            const int64_t ts = first_pts_ + av_rescale_q(target, period_, vst_->time_base);
            if (av_seek_frame(fmt_, video_index_, ts, AVSEEK_FLAG_BACKWARD) < 0) break;
            restart_decoding();
            bool key = false;
            while (fill()) {
                key = frame_->key_frame != 0 || frame_->pict_type == AV_PICTURE_TYPE_I;
                if (key || index_ > first) break;
                av_frame_unref(frame_);
                have_frame_ = false;
            }
            if (have_frame_ && key && index_ <= first) {
                lost_ = lost;  // a seek's own leading frames are not damage
                lost_since_last_ = 0;
                return true;
            }
            if (target == 0) {
                // Even the start can't be found by a seek: decoded from it,
                // the numbers are exact all the same.
                reopen();
                return false;
            }
            back = back == 0 ? std::max<int64_t>(1, frame_rate_frames()) : back * 4;
        }
        note(path_ + " has no usable index: decoding from the start up to frame " + std::to_string(first));
        reopen();
        return false;
    }

    int64_t frame_rate_frames() const { return period_.num > 0 ? av_rescale(1, period_.den, period_.num) : 25; }

    void restart_decoding() {
        avcodec_flush_buffers(dec_);
        for (auto &q : queues_) {
            for (AVPacket *p : q) av_packet_free(&p);
            q.clear();
        }
        last_time_.assign(last_time_.size(), AV_NOPTS_VALUE);
        av_frame_unref(frame_);
        have_frame_ = false;
        have_last_ = false;
        demux_done_ = false;
        at_eof_ = false;
        seeked_ = true;
        lost_since_last_ = 0;
    }

    // The input again from its start.
    void reopen() {
        const int w = info_.w, h = info_.h;  // as shown to the filter (--fit may have scaled them)
        release();
        info_ = VideoInfo{};
        count_exact_ = false;
        first_pts_ = AV_NOPTS_VALUE;
        decoded_ = lost_ = lost_since_last_ = 0;
        first_lost_ = -1;
        read_error_ = 0;
        have_frame_ = have_last_ = demux_done_ = at_eof_ = seeked_ = false;
        open(input_);
        info_.w = w;
        info_.h = h;
    }

    void keep_packet(AVPacket *pkt) {
        const int i = pkt->stream_index;
        const bool keep = i >= 0 && static_cast<size_t>(i) < queues_.size() &&
                          (out_ != nullptr ? out_->wants(i) : taking_all_);
        if (!keep) {
            av_packet_unref(pkt);
            return;
        }
        const int64_t t = time_of(pkt);
        if (t != AV_NOPTS_VALUE) last_time_[i] = t;
        PacketPtr copy(av_packet_alloc());
        if (copy == nullptr) throw std::bad_alloc();
        av_packet_move_ref(copy.get(), pkt);
        queues_[i].push_back(copy.get());
        copy.release();
    }

    void drop_all_packets() {
        taking_all_ = false;
        for (auto &q : queues_) {
            for (AVPacket *p : q) av_packet_free(&p);
            q.clear();
        }
    }

    // Whether every kept audio stream has been read up to `limit` (video time).
    bool streams_reach(int64_t limit) const {
        for (size_t i = 0; i < queues_.size(); ++i) {
            if (static_cast<int>(i) == video_index_ || out_ == nullptr || !out_->wants(static_cast<int>(i))) continue;
            if (fmt_->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
            if (last_time_[i] == AV_NOPTS_VALUE ||
                av_compare_ts(last_time_[i], fmt_->streams[i]->time_base, limit, vst_->time_base) < 0)
                return false;
        }
        return true;
    }

    // Drops what waits that starts before `limit` (video time).
    void drop_before(int64_t limit) {
        for (size_t i = 0; i < queues_.size(); ++i) {
            auto &q = queues_[i];
            const AVRational tb = fmt_->streams[i]->time_base;
            while (!q.empty()) {
                const int64_t t = time_of(q.front());
                if (t != AV_NOPTS_VALUE && av_compare_ts(t, tb, limit, vst_->time_base) >= 0) break;
                av_packet_free(&q.front());
                q.pop_front();
            }
        }
    }

    // Sends what waits that starts before `limit` (video time), shifted like
    // the frames; drops what starts before the first frame.
    void forward_before(int64_t limit) {
        if (out_ == nullptr) return;
        const AVRational vtb = vst_->time_base;
        for (size_t i = 0; i < queues_.size(); ++i) {
            auto &q = queues_[i];
            const AVRational tb = fmt_->streams[i]->time_base;
            const int64_t shift = av_rescale_q(start_, vtb, tb);
            while (!q.empty()) {
                const int64_t t = time_of(q.front());
                if (t != AV_NOPTS_VALUE && av_compare_ts(t, tb, limit, vtb) >= 0) break;
                PacketPtr p(q.front());  // freed however the output fares
                q.pop_front();
                if (t != AV_NOPTS_VALUE && av_compare_ts(t, tb, start_, vtb) >= 0) {
                    if (p->pts != AV_NOPTS_VALUE) p->pts -= shift;
                    if (p->dts != AV_NOPTS_VALUE) p->dts -= shift;
                    out_->stream_packet(p.get());
                }
            }
        }
    }

    // The next frame of the range into frame_; false at its end.
    bool next_frame() {
        if (!fill()) return false;
        if (end_ >= 0 && index_ >= end_) return false;  // kept: the range ends before it
        have_frame_ = false;
        return true;
    }

    // A decoded frame in frame_ (the one waiting, or the next); false at
    // the end of the input.
    bool fill() {
        if (have_frame_) return true;
        if (at_eof_) return false;
        have_frame_ = decode_one();
        if (!have_frame_) {
            at_eof_ = true;
            if (lost_since_last_ > 0 && first_lost_ < 0) first_lost_ = have_last_ ? last_index_ + 1 : 0;
            // Nothing at all, unless a seek went past the end.
            if (decoded_ == 0 && !seeked_) {
                std::string why = path_ + " holds no frames";
                if (lost_ > 0)
                    why = "no frame could be decoded from " + path_ + " (" + std::to_string(lost_) + " damaged)";
                else if (read_error_ != 0)
                    why = "cannot read " + path_ + ": " + av_message(read_error_);
                throw UserError(why);
            }
        }
        return have_frame_;
    }

    // A frame or packet that could not be decoded: its frame is lost.
    void lost_frame() {
        ++lost_;
        ++lost_since_last_;
    }

    // Decodes the next frame into frame_ and numbers it.
    bool decode_one() {
        for (;;) {
            if (interrupted()) throw UserError("interrupted");
            int r = avcodec_receive_frame(dec_, frame_);
            if (r == 0) {
                number_frame();
                return true;
            }
            if (r == AVERROR_EOF) return false;
            if (r != AVERROR(EAGAIN)) {
                lost_frame();
                continue;
            }
            if (demux_done_) return false;
            r = av_read_frame(fmt_, pkt_);
            if (r < 0) {
                if (interrupted()) throw UserError("interrupted");
                // The end, or damage the demuxer can't pass: what came is
                // kept, as every player does.
                if (r != AVERROR_EOF) read_error_ = r;
                demux_done_ = true;
                avcodec_send_packet(dec_, nullptr);
                continue;
            }
            if (pkt_->stream_index == video_index_) {
                r = avcodec_send_packet(dec_, pkt_);
                av_packet_unref(pkt_);
                // A damaged packet costs its frame, as in every player.
                if (r < 0 && r != AVERROR(EAGAIN)) lost_frame();
            } else {
                keep_packet(pkt_);
            }
        }
    }

    void number_frame() {
        ++decoded_;
        int64_t t = frame_->best_effort_timestamp;
        int64_t n;
        if (by_time_ && t != AV_NOPTS_VALUE) {
            if (first_pts_ == AV_NOPTS_VALUE) first_pts_ = t;
            n = av_rescale_q_rnd(t - first_pts_, vst_->time_base, period_,
                                 static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
            if (n < 0) n = 0;
            if (have_last_ && n <= last_index_) n = last_index_ + 1;
        } else {
            n = (have_last_ ? last_index_ + 1 : 0) + lost_since_last_;
        }
        if (t == AV_NOPTS_VALUE) t = have_last_ ? current_ + frame_step_ : 0;
        if (lost_since_last_ > 0 && first_lost_ < 0) first_lost_ = have_last_ ? last_index_ + 1 : 0;
        lost_since_last_ = 0;
        current_ = t;
        index_ = n;
        last_index_ = n;
        have_last_ = true;
        last_duration_ = frame_->pkt_duration;
    }

    // The damage and the shortfall, once, as the range ends.
    void report() {
        if (reported_) return;
        reported_ = true;
        if (lost_ > 0)
            std::fprintf(stderr, "velkaro: warning: %lld damaged frames skipped (first at source frame %lld)\n",
                         static_cast<long long>(lost_), static_cast<long long>(first_lost_ >= 0 ? first_lost_ : 0));
        // Only when the input itself ended: a range may end before it.
        if (at_eof_ && info_.frame_count > 0 && have_last_) {
            const int64_t got = last_index_ + 1;
            const int64_t short_by = info_.frame_count - got;
            // A count from the duration may be a frame out.
            if (short_by > (count_exact_ ? 0 : 1))
                std::fprintf(stderr, "velkaro: warning: the input ended after %lld of %lld frames\n",
                             static_cast<long long>(got), static_cast<long long>(info_.frame_count));
        }
    }

    std::string path_;   // for messages
    std::string input_;  // as given
    bool quiet_ = false;
    VideoInfo info_;
    AVFormatContext *fmt_ = nullptr;
    AVCodecContext *dec_ = nullptr;
    AVStream *vst_ = nullptr;
    AVFrame *frame_ = nullptr;
    ToHostPixels to_host_;
    AVPacket *pkt_ = nullptr;
    int video_index_ = -1;
    bool count_exact_ = false;
    // Numbering.
    bool by_time_ = false;
    bool variable_rate_ = false;
    AVRational period_{0, 1};            // one frame, in seconds
    int64_t first_pts_ = AV_NOPTS_VALUE;  // the time of source frame 0
    int64_t index_ = 0;                  // number of the frame in frame_
    int64_t last_index_ = 0;             // of the last frame decoded
    bool have_last_ = false;
    int64_t returned_index_ = -1;
    int64_t end_ = -1;
    // Damage.
    int64_t decoded_ = 0;
    int64_t lost_ = 0;
    int64_t lost_since_last_ = 0;
    int64_t first_lost_ = -1;
    int read_error_ = 0;
    bool reported_ = false;
    // Times, in the video stream's time base.
    int64_t current_ = 0;      // time of the last frame decoded
    int64_t start_ = 0;        // time of the first frame read
    int64_t shown_ = 0;        // time of the last frame read
    int64_t shown_duration_ = 0;
    int64_t frame_step_ = 1;   // one frame, in the stream's time base
    int64_t last_duration_ = 0;
    bool started_ = false;
    bool have_frame_ = false;  // frame_ holds a decoded frame not yet handed out
    bool at_eof_ = false;
    bool seeked_ = false;      // the demuxer was moved by a seek
    bool demux_done_ = false;
    // The other streams' packets, waiting for the frames they go with.
    StreamOutput *out_ = nullptr;
    bool taking_all_ = true;  // until the output says what it keeps
    std::vector<std::deque<AVPacket *>> queues_;
    std::vector<int64_t> last_time_;
    AVRational sar_{0, 1};
    double unapplied_rotation_ = 0;
};

}  // namespace

std::unique_ptr<FrameSource> open_media_source(const std::string &path, bool quiet) {
    quiet_library_logs();
    return std::make_unique<MediaSource>(path, quiet);
}

}  // namespace velkaro
