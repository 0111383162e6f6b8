// Reading: demux, decode on the libraries' own threads, convert into the
// host's pixels.  YUV sources go through 16-bit 4:4:4 full-range YUV, never
// through 8-bit RGB; RGB and palette sources through the editor's rgb2yc.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <utility>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "io/errors.h"
#include "harness/convert.h"
#include "media/av_common.h"
#include "media/media.h"
#include "media/picture.h"

namespace velkaro {

using namespace media_detail;

namespace {

int64_t time_of(const AVPacket *pkt) {
    return pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
}

class MediaSource : public FrameSource, public MediaSourceLink {
public:
    explicit MediaSource(const std::string &path) : path_(path) {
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
        }
        forward_audio_before(current_);
        return true;
    }

    bool skip() override {
        if (!next_frame()) return false;
        // Audio before a skipped frame is never written.
        while (!pending_audio_.empty() &&
               av_compare_ts(time_of(pending_audio_.front()), ast()->time_base, current_, vst_->time_base) < 0) {
            av_packet_free(&pending_audio_.front());
            pending_audio_.pop_front();
        }
        return true;
    }

    int64_t time() const override { return current_ - start_; }

    void end_of_range() override {
        if (audio_out_ == nullptr) return;
        if (!started_) {
            audio_out_ = nullptr;
            return;
        }
        const int64_t end = current_ + (last_duration_ > 0 ? last_duration_ : frame_step_);
        // Audio up to the end of the last frame shown, however far the
        // demuxer must go for it.
        while (!demux_done_) {
            if (!pending_audio_.empty() &&
                av_compare_ts(time_of(pending_audio_.back()), ast()->time_base, end, vst_->time_base) >= 0)
                break;
            const int r = av_read_frame(fmt_, pkt_);
            if (r < 0) {
                if (interrupted()) throw UserError("interrupted");
                demux_done_ = true;
                break;
            }
            if (pkt_->stream_index == audio_index_)
                keep_audio(pkt_);
            else
                av_packet_unref(pkt_);
        }
        forward_audio_before(end);
        audio_out_ = nullptr;
    }

    SourceDescription describe() const override {
        SourceDescription d;
        d.audio = audio_index_ >= 0 ? fmt_->streams[audio_index_] : nullptr;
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

    void set_audio_output(AudioOutput *out) override { audio_out_ = audio_index_ >= 0 ? out : nullptr; }

    void scale_frames_to(int w, int h) override {
        info_.w = w;
        info_.h = h;
    }

private:
    void open(const std::string &path) {
        if (!is_numbered_name(path)) {
            struct stat st {};
            if (stat(path.c_str(), &st) != 0) throw UserError("cannot read " + path + ": " + std::strerror(errno));
            if (!S_ISREG(st.st_mode)) throw UserError("cannot read " + path + ": not a regular file");
        }
        fmt_ = avformat_alloc_context();
        if (fmt_ == nullptr) throw std::bad_alloc();
        fmt_->interrupt_callback = interrupt_callback();
        AVDictionary *opts = nullptr;
        // Local files only: a file must not make the libraries open URLs.
        av_dict_set(&opts, "protocol_whitelist", "file", 0);
        const std::string url = "file:" + path;
        int r = avformat_open_input(&fmt_, url.c_str(), nullptr, &opts);
        av_dict_free(&opts);
        if (r < 0) {
            fmt_ = nullptr;  // freed by the failed open
            if (r == AVERROR(ENOENT)) throw UserError("cannot read " + path + ": no such file");
            throw UserError(path + " is not a video or picture that can be read (" + av_message(r) + ")");
        }
        // The text-art reader takes any .txt file for a picture.
        if (std::strcmp(fmt_->iformat->name, "tty") == 0) throw UserError(path + " is not a video or picture");
        r = avformat_find_stream_info(fmt_, nullptr);
        if (r < 0) throw UserError(path + " is not a video or picture that can be read (" + av_message(r) + ")");
        video_index_ = av_find_best_stream(fmt_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (video_index_ < 0) throw UserError(path + " has no video");
        audio_index_ = av_find_best_stream(fmt_, AVMEDIA_TYPE_AUDIO, -1, video_index_, nullptr, 0);
        if (audio_index_ < 0) audio_index_ = -1;
        for (unsigned i = 0; i < fmt_->nb_streams; ++i)
            if (static_cast<int>(i) != video_index_ && static_cast<int>(i) != audio_index_)
                fmt_->streams[i]->discard = AVDISCARD_ALL;
        AVStream *st = fmt_->streams[video_index_];
        vst_ = st;
        const AVCodec *codec = avcodec_find_decoder(st->codecpar->codec_id);
        if (codec == nullptr)
            throw UserError(path + ": no decoder for its video (" + avcodec_get_name(st->codecpar->codec_id) + ")");
        dec_ = avcodec_alloc_context3(codec);
        if (dec_ == nullptr) throw std::bad_alloc();
        avcodec_parameters_to_context(dec_, st->codecpar);
        dec_->thread_count = worker_thread_cap();  // --threads; 0: as many as the machine has
        dec_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        dec_->pkt_timebase = st->time_base;
        r = avcodec_open2(dec_, codec, nullptr);
        if (r < 0) throw UserError(path + ": cannot decode its video (" + av_message(r) + ")");

        info_.w = st->codecpar->width;
        info_.h = st->codecpar->height;
        if (info_.w <= 0 || info_.h <= 0) throw UserError(path + " has no frame size");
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
        if (st->nb_frames > 0) {
            info_.frame_count = st->nb_frames;
        } else if (fmt_->duration > 0 && fps.num > 0 && st->avg_frame_rate.num > 0 &&
                   av_cmp_q(st->avg_frame_rate, st->r_frame_rate) == 0) {
            // From the duration only at a constant rate; else not known.
            info_.frame_count = av_rescale_q(fmt_->duration, AVRational{1, AV_TIME_BASE}, av_inv_q(fps));
        }
        if (fps.num > 0) frame_step_ = av_rescale_q(1, av_inv_q(fps), st->time_base);
        if (frame_step_ <= 0) frame_step_ = 1;

        frame_ = av_frame_alloc();
        pkt_ = av_packet_alloc();
        if (frame_ == nullptr || pkt_ == nullptr) throw std::bad_alloc();
    }

    void release() {
        for (AVPacket *p : pending_audio_) av_packet_free(&p);
        pending_audio_.clear();
        av_frame_free(&frame_);
        av_packet_free(&pkt_);
        avcodec_free_context(&dec_);
        avformat_close_input(&fmt_);
    }

    const AVStream *ast() const { return fmt_->streams[audio_index_ >= 0 ? audio_index_ : video_index_]; }

    void keep_audio(AVPacket *pkt) {
        if (audio_out_ == nullptr) {
            av_packet_unref(pkt);
            return;
        }
        AVPacket *copy = av_packet_alloc();
        if (copy == nullptr) throw std::bad_alloc();
        av_packet_move_ref(copy, pkt);
        pending_audio_.push_back(copy);
    }

    // Sends the waiting audio that starts before `limit` (video time), shifted
    // like the frames; drops what starts before the first frame.
    void forward_audio_before(int64_t limit) {
        if (audio_out_ == nullptr) return;
        const AVRational atb = ast()->time_base, vtb = vst_->time_base;
        const int64_t shift = av_rescale_q(start_, vtb, atb);
        while (!pending_audio_.empty()) {
            AVPacket *p = pending_audio_.front();
            const int64_t t = time_of(p);
            if (t != AV_NOPTS_VALUE && av_compare_ts(t, atb, limit, vtb) >= 0) break;
            pending_audio_.pop_front();
            if (t != AV_NOPTS_VALUE && av_compare_ts(t, atb, start_, vtb) >= 0) {
                if (p->pts != AV_NOPTS_VALUE) p->pts -= shift;
                if (p->dts != AV_NOPTS_VALUE) p->dts -= shift;
                audio_out_->audio_packet(p);
            }
            av_packet_free(&p);
        }
    }

    // The next decoded video frame into frame_; false at the end.
    bool next_frame() {
        for (;;) {
            if (interrupted()) throw UserError("interrupted");
            int r = avcodec_receive_frame(dec_, frame_);
            if (r == 0) {
                ++decoded_;
                int64_t t = frame_->best_effort_timestamp;
                if (t == AV_NOPTS_VALUE) t = decoded_ == 1 ? 0 : current_ + frame_step_;
                current_ = t;
                last_duration_ = frame_->pkt_duration;
                return true;
            }
            if (r == AVERROR_EOF) {
                if (decoded_ == 0) throw UserError("no frame could be decoded from " + path_);
                return false;
            }
            if (r != AVERROR(EAGAIN)) throw UserError("cannot decode " + path_ + ": " + av_message(r));
            r = av_read_frame(fmt_, pkt_);
            if (r < 0) {
                if (interrupted()) throw UserError("interrupted");
                if (r != AVERROR_EOF && r != AVERROR(EIO))
                    throw UserError("cannot read " + path_ + ": " + av_message(r));
                demux_done_ = true;
                avcodec_send_packet(dec_, nullptr);
                continue;
            }
            if (pkt_->stream_index == video_index_) {
                r = avcodec_send_packet(dec_, pkt_);
                av_packet_unref(pkt_);
                // A damaged packet costs its frame, as in every player.
                if (r < 0 && r != AVERROR_INVALIDDATA && r != AVERROR(EAGAIN))
                    throw UserError("cannot decode " + path_ + ": " + av_message(r));
            } else if (pkt_->stream_index == audio_index_) {
                keep_audio(pkt_);
            } else {
                av_packet_unref(pkt_);
            }
        }
    }

    std::string path_;
    VideoInfo info_;
    AVFormatContext *fmt_ = nullptr;
    AVCodecContext *dec_ = nullptr;
    AVStream *vst_ = nullptr;
    AVFrame *frame_ = nullptr;
    ToHostPixels to_host_;
    AVPacket *pkt_ = nullptr;
    int video_index_ = -1;
    int audio_index_ = -1;
    int64_t decoded_ = 0;
    int64_t current_ = 0;      // time of the last frame decoded
    int64_t start_ = 0;        // time of the first frame read
    int64_t frame_step_ = 1;   // one frame, in the stream's time base
    int64_t last_duration_ = 0;
    bool started_ = false;
    bool demux_done_ = false;
    AudioOutput *audio_out_ = nullptr;
    std::deque<AVPacket *> pending_audio_;
    AVRational sar_{0, 1};
    double unapplied_rotation_ = 0;
};

}  // namespace

std::unique_ptr<FrameSource> open_media_source(const std::string &path) {
    quiet_library_logs();
    return std::make_unique<MediaSource>(path);
}

}  // namespace velkaro
