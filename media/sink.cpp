// Writing: convert editor pixels, encode, mux, and the source's other
// streams beside the video (media/streams.cpp).
// Every output is written under a temporary name and appears under its own
// only when complete.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <memory>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "common/errors.h"
#include "pixels/convert.h"
#include "media/messages.h"
#include "media/av_common.h"
#include "media/gif_palette.h"
#include "io/output_file.h"
#include "io/wakeup.h"
#include "media/colour.h"
#include "media/containers.h"
#include "media/encoder.h"
#include "media/picture.h"
#include "media/side_data.h"
#include "media/streams.h"

namespace velkaro {

using namespace media_detail;

namespace {

// --- video containers, y4m and gif: one encoder, one muxer ------------------

class MuxedSink : public FrameSink, public StreamOutput {
public:
    MuxedSink(const std::string &name, const Container &c, const VideoInfo &info, FrameSource *from,
              const OutputOptions &settings)
        : name_(name == "-" ? "standard output" : name), pending_(name, settings.overwrite), kind_(c.kind), w_(info.w),
          h_(info.h) {
        try {
            open(c, info, from, settings);
        } catch (...) {
            release();
            throw;
        }
    }

    ~MuxedSink() override {
        stop_encoder();
        if (link_ != nullptr) link_->set_stream_output(nullptr);
        if (side_link_ != nullptr) side_link_->keep_side_data(false);
        release();
    }

    void write(const Frame &frame, int64_t time) override {
        int64_t pts = kind_ == Kind::Y4m || time == kNoTime || in_tb_.num <= 0 ? count_ : av_rescale_q(time, in_tb_, enc_->time_base);
        if (count_ > 0 && pts <= last_pts_) pts = last_pts_ + 1;  // encoders want rising stamps
        last_pts_ = pts;
        ++count_;
        AVFrame *f = take_spare();
        try {
            if (av_frame_make_writable(f) < 0) throw std::bad_alloc();
            if (kind_ == Kind::Gif) {
                fill_rgb24(frame, rgb_, matrix_);
                palette_.map(rgb_->data[0], rgb_->linesize[0], w_, h_, f->data[0], f->linesize[0]);
                std::memcpy(f->data[1], palette_.colours(), AVPALETTE_SIZE);
            } else {
                to_encoder_.convert(frame, f);
            }
            // The side data read with this frame: one entry for each frame
            // written, in order.
            if (side_link_ != nullptr) {
                side_link_->take_side_data(f);
                if (av_frame_get_side_data(f, AV_FRAME_DATA_A53_CC) != nullptr) captions_seen_ = true;
            }
        } catch (...) {
            give_back(f);
            throw;
        }
        f->pts = pts;
        {
            std::lock_guard<std::mutex> lock(queue_mutex_);
            ready_.push_back(f);
        }
        queue_cv_.notify_all();
    }

    void finish() override {
        stop_encoder();
        if (encoder_error_) std::rethrow_exception(encoder_error_);
        if (interrupted()) throw UserError("interrupted");  // frames may have been left out
        encode(nullptr);
        if (captions_seen_ && !encoder_writes_captions())
            say(MediaSays::Warning,
                         "the closed captions in the source's video are left out of %s: "
                         "its encoder, %s, does not write them (libx264 does)",
                         name_.c_str(), enc_->codec->name);
        if (link_ != nullptr) {
            link_->set_stream_output(nullptr);
            link_ = nullptr;
        }
        if (streams_ != nullptr) streams_->flush([this](AVPacket *p) { mux(p); });
        std::lock_guard<std::mutex> lock(mux_mutex_);
        header_written_ = false;
        int r = av_write_trailer(fmt_);
        if (r < 0) throw UserError("cannot write " + name_ + ": " + av_message(r));
        r = avio_closep(&fmt_->pb);
        if (r < 0) throw UserError("cannot write " + name_ + ": " + av_message(r));
        pending_.commit();
    }

    bool wants(int index) const override { return streams_ != nullptr && streams_->wants(index); }

    void stream_packet(AVPacket *pkt) override {
        streams_->packet(pkt, [this](AVPacket *p) { mux(p); });
    }

private:
    void open(const Container &c, const VideoInfo &info, FrameSource *from, const OutputOptions &settings) {
        auto *link = dynamic_cast<MediaSourceLink *>(from);
        const SourceDescription desc = link != nullptr ? link->describe() : SourceDescription{};

        const AVCodec *codec = choose_video_encoder(c, settings);

        int r = avformat_alloc_output_context2(&fmt_, nullptr, c.format, nullptr);
        if (r < 0 || fmt_ == nullptr) throw UserError(std::string("cannot write ") + c.ext + ": " + av_message(r));
        fmt_->interrupt_callback = interrupt_callback();

        AVRational fps = to_av(info.fps);
        if (fps.num <= 0 || fps.den <= 0) fps = AVRational{25, 1};
        // Uncompressed frames held back while a sparse stream (subtitles)
        // has nothing to say would pile up: the muxer waits 2 seconds at
        // most, and never less than the frames the render has in flight.
        if (std::strcmp(c.format, "nut") == 0)
            fmt_->max_interleave_delta = std::max<int64_t>(2 * AV_TIME_BASE, av_rescale_q(16, av_inv_q(fps), AV_TIME_BASE_Q));
        in_tb_ = to_av(info.time_base);
        AVRational tb = in_tb_;
        if (kind_ == Kind::Y4m || tb.num <= 0 || tb.den <= 0) tb = av_inv_q(fps);
        if (std::strcmp(codec->name, "mpeg4") == 0 && tb.den > 65535) tb = av_inv_q(fps);

        enc_ = avcodec_alloc_context3(codec);
        if (enc_ == nullptr) throw std::bad_alloc();
        enc_->width = w_;
        enc_->height = h_;
        enc_->time_base = tb;
        enc_->framerate = fps;
        enc_->thread_count = 0;
        const PixelChoice choice = encoder_pixel_format(codec, kind_, desc, settings, w_, h_);
        const AVPixelFormat enc_fmt = choice.format;
        enc_->pix_fmt = enc_fmt;
        matrix_ = info.matrix;
        if (kind_ != Kind::Gif) {
            set_colour(enc_, kind_, desc);
            warn_about_picture(desc, choice, "");
        }
        if (fmt_->oformat->flags & AVFMT_GLOBALHEADER) enc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

        open_video_encoder(enc_, settings, name_);

        vst_ = avformat_new_stream(fmt_, nullptr);
        if (vst_ == nullptr) throw std::bad_alloc();
        vst_->time_base = enc_->time_base;
        vst_->avg_frame_rate = fps;
        vst_->r_frame_rate = fps;
        vst_->sample_aspect_ratio = enc_->sample_aspect_ratio;
        avcodec_parameters_from_context(vst_->codecpar, enc_);
        // The source's HDR metadata, which the header carries: the
        // stream's, else what its first frame says.
        if (kind_ == Kind::Video) {
            copy_stream_side_data(desc.video, vst_);
            if (link != nullptr && lacks_stream_hdr(vst_)) add_first_frame_hdr(link->first_frame(), vst_);
        }

        if (kind_ == Kind::Video && !settings.video_only) {
            streams_ = std::make_unique<StreamMap>(fmt_, name_, desc, settings);
        } else if (!desc.others.empty() && kind_ == Kind::Y4m) {
            say(MediaSays::Note, "%s holds video only: the source's other streams are left out",
                         name_.c_str());
        }

        // Standard output through the libraries' pipe protocol; files, and
        // nothing else, by name.
        const std::string url = pending_.is_stdout() ? "pipe:1" : "file:" + pending_.write_path();
        AVDictionary *io_opts = nullptr;
        av_dict_set(&io_opts, "protocol_whitelist", pending_.is_stdout() ? "pipe" : "file", 0);
        r = avio_open2(&fmt_->pb, url.c_str(), AVIO_FLAG_WRITE, &fmt_->interrupt_callback, &io_opts);
        av_dict_free(&io_opts);
        if (r < 0) throw UserError("cannot write " + name_ + ": " + av_message(r));
        // Tags of our own: MP4 and QuickTime keep names outside their own
        // short list only when asked to.
        AVDictionary *mux_opts = nullptr;
        for (const auto &tag : settings.tags) av_dict_set(&fmt_->metadata, tag.first.c_str(), tag.second.c_str(), 0);
        if (!settings.tags.empty() && (std::strcmp(c.format, "mp4") == 0 || std::strcmp(c.format, "mov") == 0))
            av_dict_set(&mux_opts, "movflags", "use_metadata_tags", 0);
        r = avformat_write_header(fmt_, &mux_opts);
        av_dict_free(&mux_opts);
        if (r < 0) throw UserError("cannot write " + name_ + ": " + av_message(r));
        header_written_ = true;
        if (streams_ != nullptr) streams_->after_header([this](AVPacket *p) { mux(p); });

        for (int i = 0; i < kQueued; ++i) {
            spare_.push_back(new_frame(enc_fmt, w_, h_));
            if (kind_ != Kind::Gif) spare_.back()->color_range = enc_->color_range;
        }
        if (kind_ == Kind::Gif)
            rgb_ = new_frame(AV_PIX_FMT_RGB24, w_, h_);
        else
            to_encoder_.open(w_, h_, enc_fmt, enc_->color_range == AVCOL_RANGE_JPEG, matrix_,
                             enc_->chroma_sample_location);
        pkt_ = av_packet_alloc();
        if (pkt_ == nullptr) throw std::bad_alloc();
        // Captions and HDR metadata ride with each frame to the encoder,
        // which writes back what it can.
        if (kind_ == Kind::Video && link != nullptr) {
            side_link_ = link;
            side_link_->keep_side_data(true);
        }
        if (streams_ != nullptr && streams_->keeps_packets() && link != nullptr) {
            link_ = link;
            link_->set_stream_output(this);
        }
        encoder_ = std::thread([this] { run_encoder(); });
    }

    // The encoder's own thread: frames converted by write() are encoded and
    // muxed here while the next ones are converted.
    void run_encoder() {
        const WakeOnStop woken;  // the muxer's writes may wait on a pipe or FIFO
        for (;;) {
            AVFrame *f = nullptr;
            {
                std::unique_lock<std::mutex> lock(queue_mutex_);
                // A stop ends the wait too: nothing more is encoded then.
                while (!queue_cv_.wait_for(lock, std::chrono::milliseconds(50),
                                           [this] { return !ready_.empty() || closing_; }))
                    if (interrupted()) return;
                if (ready_.empty()) return;
                f = ready_.front();
                ready_.pop_front();
            }
            if (!encoder_error_ && !interrupted()) {
                try {
                    encode(f);
                } catch (...) {
                    std::lock_guard<std::mutex> lock(queue_mutex_);
                    encoder_error_ = std::current_exception();
                }
            }
            give_back(f);
        }
    }

    AVFrame *take_spare() {
        std::unique_lock<std::mutex> lock(queue_mutex_);
        // Woken within a tenth of a second of a stop, however slow the encoder.
        while (!queue_cv_.wait_for(lock, std::chrono::milliseconds(50),
                                   [this] { return !spare_.empty() || encoder_error_; }))
            if (interrupted()) throw UserError("interrupted");
        if (encoder_error_) std::rethrow_exception(encoder_error_);
        AVFrame *f = spare_.back();
        spare_.pop_back();
        return f;
    }

    void give_back(AVFrame *f) {
        {
            std::lock_guard<std::mutex> lock(queue_mutex_);
            spare_.push_back(f);
        }
        queue_cv_.notify_all();
    }

    void stop_encoder() {
        if (!encoder_.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(queue_mutex_);
            closing_ = true;
        }
        queue_cv_.notify_all();
        encoder_.join();
    }

    void encode(AVFrame *frame) {
        int r = avcodec_send_frame(enc_, frame);
        if (r < 0) throw UserError("cannot encode " + name_ + ": " + av_message(r));
        for (;;) {
            r = avcodec_receive_packet(enc_, pkt_);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
            if (r < 0) throw UserError("cannot encode " + name_ + ": " + av_message(r));
            av_packet_rescale_ts(pkt_, enc_->time_base, vst_->time_base);
            pkt_->stream_index = vst_->index;
            mux(pkt_);
        }
    }

    // Whether the encoder writes the frames' captions into the video (x264
    // and MPEG-2 do, unless told not to).
    bool encoder_writes_captions() const {
        int64_t on = 0;
        return enc_->priv_data != nullptr && av_opt_get_int(enc_->priv_data, "a53cc", 0, &on) >= 0 && on != 0;
    }

    void mux(AVPacket *pkt) {
        std::lock_guard<std::mutex> lock(mux_mutex_);
        const int r = av_interleaved_write_frame(fmt_, pkt);
        if (r < 0) throw UserError("cannot write " + name_ + ": " + av_message(r));
    }

    void release() {
        streams_.reset();
        av_frame_free(&rgb_);
        for (AVFrame *f : ready_) spare_.push_back(f);
        ready_.clear();
        for (AVFrame *f : spare_) av_frame_free(&f);
        spare_.clear();
        av_packet_free(&pkt_);
        avcodec_free_context(&enc_);
        if (fmt_ != nullptr) {
            // A muxer may hold a packet until its trailer (gif does): a
            // failed output is ended too, into its temporary, so that it
            // frees what it holds.
            if (header_written_) av_write_trailer(fmt_);
            header_written_ = false;
            if (fmt_->pb != nullptr) avio_closep(&fmt_->pb);
            avformat_free_context(fmt_);
            fmt_ = nullptr;
        }
    }

    std::string name_;
    PendingFile pending_;
    Kind kind_;
    int w_, h_;
    AVFormatContext *fmt_ = nullptr;
    AVCodecContext *enc_ = nullptr;
    AVStream *vst_ = nullptr;
    std::unique_ptr<StreamMap> streams_;
    AVRational in_tb_{0, 1};
    FromEditorPixels to_encoder_;
    YcMatrix matrix_ = YcMatrix::Bt601;
    static constexpr int kQueued = 3;  // frames converted ahead of the encoder
    std::vector<AVFrame *> spare_;
    std::deque<AVFrame *> ready_;
    std::mutex queue_mutex_;
    std::condition_variable queue_cv_;
    bool closing_ = false;
    bool header_written_ = false;
    std::exception_ptr encoder_error_;
    std::thread encoder_;
    AVFrame *rgb_ = nullptr;
    AVPacket *pkt_ = nullptr;
    GifPalette palette_;
    MediaSourceLink *link_ = nullptr;
    MediaSourceLink *side_link_ = nullptr;  // the source whose frames' side data is taken
    bool captions_seen_ = false;            // a frame written carried closed captions
    std::mutex mux_mutex_;
    int64_t count_ = 0;
    int64_t last_pts_ = 0;
};

}  // namespace

namespace media_detail {

std::unique_ptr<FrameSink> create_muxed_sink(const std::string &name, const Container &c, const VideoInfo &info,
                                             FrameSource *from, const OutputOptions &settings) {
    return std::make_unique<MuxedSink>(name, c, info, from, settings);
}

}  // namespace media_detail
}  // namespace velkaro
