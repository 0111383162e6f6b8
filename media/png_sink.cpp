// Pictures: one png, or one a frame when the name holds a number.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "common/errors.h"
#include "io/output_file.h"
#include "control/frame_number.h"
#include "media/av_common.h"
#include "media/containers.h"
#include "media/picture.h"

namespace velkaro {

using namespace media_detail;

namespace {

class PngSink : public FrameSink {
public:
    PngSink(const std::string &name, const VideoInfo &info, const OutputOptions &settings)
        : name_(name), numbered_(is_numbered_name(name)), overwrite_(settings.overwrite),
          number_(settings.first_number), check_picture_(settings.check_picture), matrix_(info.matrix) {
        const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
        if (codec == nullptr) throw UserError("no png encoder is available");
        enc_ = avcodec_alloc_context3(codec);
        rgb_ = av_frame_alloc();
        pkt_ = av_packet_alloc();
        if (enc_ == nullptr || rgb_ == nullptr || pkt_ == nullptr) {
            release();
            throw std::bad_alloc();
        }
        enc_->width = info.w;
        enc_->height = info.h;
        enc_->pix_fmt = AV_PIX_FMT_RGB24;
        enc_->time_base = AVRational{1, 25};
        int r = avcodec_open2(enc_, codec, nullptr);
        if (r < 0) {
            release();
            throw UserError("cannot open the png encoder: " + av_message(r));
        }
        rgb_->format = AV_PIX_FMT_RGB24;
        rgb_->width = info.w;
        rgb_->height = info.h;
        if (av_frame_get_buffer(rgb_, 0) < 0) {
            release();
            throw std::bad_alloc();
        }
    }

    ~PngSink() override { release(); }

    // Each picture named by its source frame's number, from its time, as
    // the source numbers it: frames the source skips leave their numbers
    // out, so two ranges into one folder agree with the whole render.
    void number_by_time(const SourceDescription &d) {
        if (!d.numbers_by_time || d.video == nullptr || d.range_start == AV_NOPTS_VALUE || d.frame_period.num <= 0)
            return;
        by_time_ = true;
        time_base_ = d.video->time_base;
        period_ = d.frame_period;
        zero_ = d.first_pts;
        start_ = d.range_start;
    }

    void write(const Frame &frame, int64_t time) override {
        if (!numbered_ && !files_.empty()) return;  // one picture: the first frame
        std::string path = name_;
        if (by_time_ && time != kNoTime) {
            int64_t n = nearest_frame(time + start_ - zero_, {time_base_.num, time_base_.den},
                                      {period_.den, period_.num});
            if (!files_.empty() && n < number_) n = number_;
            number_ = n;
        }
        const int64_t number = number_;
        if (numbered_) {
            std::vector<char> buf(name_.size() + 32);
            if (av_get_frame_filename2(buf.data(), static_cast<int>(buf.size()), name_.c_str(),
                                       static_cast<int>(number_), 0) < 0)
                throw UserError("cannot number the pictures of " + name_);
            path = buf.data();
            ++number_;
        }
        // Checked again as it is staged: a name may have become a link to
        // an input while the render ran.
        const bool found_free = check_picture_ && check_picture_(path, number);
        if (av_frame_make_writable(rgb_) < 0) throw std::bad_alloc();
        fill_rgb24(frame, rgb_, matrix_);
        int r = avcodec_send_frame(enc_, rgb_);
        if (r >= 0) r = avcodec_receive_packet(enc_, pkt_);
        if (r < 0) throw UserError("cannot encode " + path + ": " + av_message(r));
        // Staged under a temporary name (an existing name refused here
        // without --overwrite); every picture appears at finish().
        // A sequence's pictures wait under names of their own: unnamed, each
        // would hold a descriptor until the last is done.
        files_.push_back(std::make_unique<PendingFile>(
            path, overwrite_, found_free, numbered_ ? PendingFile::Temporary::Named : PendingFile::Temporary::Unnamed));
        std::FILE *f = std::fopen(files_.back()->write_path().c_str(), "wb");
        bool ok = f != nullptr && std::fwrite(pkt_->data, 1, static_cast<size_t>(pkt_->size), f) ==
                                      static_cast<size_t>(pkt_->size);
        if (f != nullptr && std::fclose(f) != 0) ok = false;
        av_packet_unref(pkt_);
        if (!ok) throw UserError("cannot write " + path + ": " + std::strerror(errno));
    }

    void finish() override {
        if (files_.empty()) throw UserError("no frame to write to " + name_);
        // All the pictures or none: when one cannot be put in place (its name
        // taken meanwhile, an old picture that cannot be replaced), those
        // already put there go again and the pictures they replaced come
        // back.
        commit_together(files_);
    }

private:
    void release() {
        av_packet_free(&pkt_);
        av_frame_free(&rgb_);
        avcodec_free_context(&enc_);
    }

    std::string name_;
    bool numbered_;
    bool by_time_ = false;  // numbered from the frames' times (number_by_time)
    AVRational time_base_{1, 1}, period_{0, 1};
    int64_t zero_ = 0, start_ = 0;  // the times of source frame 0 and of the range's first
    bool overwrite_;
    int64_t number_;
    std::function<bool(const std::string &, int64_t)> check_picture_;
    YcMatrix matrix_;
    AVCodecContext *enc_ = nullptr;
    AVFrame *rgb_ = nullptr;
    AVPacket *pkt_ = nullptr;
    std::vector<std::unique_ptr<PendingFile>> files_;
};

}  // namespace

namespace media_detail {

std::unique_ptr<FrameSink> create_png_sink(const std::string &name, const VideoInfo &info, FrameSource *from,
                                           const OutputOptions &settings) {
    auto sink = std::make_unique<PngSink>(name, info, settings);
    if (auto *link = dynamic_cast<MediaSourceLink *>(from)) sink->number_by_time(link->describe());
    return sink;
}

}  // namespace media_detail
}  // namespace velkaro
