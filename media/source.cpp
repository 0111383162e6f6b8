// Reading: demux, decode on the libraries' own threads, convert into the
// host's pixels, seek.  The frames' numbers (frame_numbers.h), their
// damage (frame_damage.h) and the other streams' packets waiting for their
// frames (waiting_packets.h) are kept by types of their own.  YUV sources go through 16-bit 4:4:4 full-range YUV, never
// through 8-bit RGB; RGB and palette sources through the editor's rgb2yc.
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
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
#include "media/messages.h"
#include "media/av_common.h"
#include "media/frame_damage.h"
#include "media/frame_numbers.h"
#include "media/media.h"
#include "media/parts.h"
#include "media/picture.h"
#include "media/side_data.h"
#include "media/waiting_packets.h"

namespace velkaro {

using namespace media_detail;

namespace {

int64_t time_of(const AVPacket *pkt) {
    return pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
}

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

// A raw video stream (MPEG-1/2 or H.264 elementary stream, ...): its times
// are counted by the demuxer's parser, and after a seek, which lands by
// byte position, only guessed.
bool raw_stream(const AVFormatContext *fmt) {
    static const char *const raw[] = {"mpegvideo", "h264", "hevc", "m4v", "h263", "h261", "cavsvideo",
                                      "vc1",       "dirac", "avs2", "avs3", "vvc", "mjpeg"};
    for (const char *name : raw)
        if (std::strcmp(fmt->iformat->name, name) == 0) return true;
    return false;
}

// Times of the range, in the video stream's time base.
struct RangeTimes {
    int64_t current = 0;         // of the last frame decoded
    int64_t start = 0;           // of the first frame read
    int64_t shown = 0;           // of the last frame read
    int64_t shown_duration = 0;  // its length, where known
    int64_t frame_step = 1;      // one frame
    int64_t last_duration = 0;   // of the last frame decoded, where known
    bool started = false;        // a frame was read
    // Time stamps that went backwards: how often, from which frame, and
    // how far the frames after a jump of more than a frame are moved on so
    // that they follow the frame before it.
    int64_t back_jumps = 0;
    int64_t first_back = -1;
    int64_t moved_on = 0;
    bool jumps_told = false;
};

class MediaSource : public FrameSource, public MediaSourceLink {
public:
    explicit MediaSource(const std::string &path)
        : path_(path == "-" ? "standard input" : path), input_(path) {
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
        // Its captions and HDR metadata go on beside it; a frame skipped
        // or lost keeps none, so every entry is a frame written.
        side_data_.keep(frame_);
        to_host_.convert(frame_, info_.w, info_.h, path_, frame);
        if (!times_.started) {
            times_.started = true;
            times_.start = times_.current;
            if (waiting_.output() == nullptr) waiting_.drop_all();
        }
        times_.shown = times_.current;
        times_.shown_duration = times_.last_duration;
        returned_index_ = numbers_.current();
        if (frame_broken_) damage_.frame_broken(returned_index_);
        ++rendered_;
        waiting_.forward_before(times_.current, times_.start, !skipped_);
        return true;
    }

    bool skip() override {
        if (!next_frame()) return false;
        av_frame_unref(frame_);
        returned_index_ = numbers_.current();
        skipped_ = true;
        // What comes before a skipped frame is never written.
        waiting_.drop_before(times_.current);
        return true;
    }

    int64_t time() const override { return times_.current - times_.start; }
    int64_t index() const override { return returned_index_; }
    bool can_seek() const override { return true; }
    void set_end(int64_t end) override { end_ = end; }

    bool seek(int64_t first) override {
        // The first frame, decoded, says where the source starts in time.
        if (first <= 0) {
            if (!times_.started) fill();
            return true;
        }
        if (times_.started) return false;
        skipped_ = true;
        // Found by a seek where that keeps the numbers exact; else frame by
        // frame from the start.
        first_asked_ = first;
        if (!(have_frame_ && numbers_.current() >= first)) exact_seek(first);
        for (;;) {
            if (!fill()) return false;
            if (numbers_.current() >= first) return true;
            if (interrupted()) throw UserError("interrupted");
            av_frame_unref(frame_);
            have_frame_ = false;
            waiting_.drop_before(times_.current);
        }
    }

    void end_of_range() override {
        if (rendered_ == 0) throw UserError(why_none_rendered());
        int64_t expected = info_.frame_count;
        if (expected > 0 && end_ >= 0 && end_ < expected) expected = end_;
        damage_.report(rendered_, at_eof_, numbers_.have_last() ? numbers_.last() + 1 : 0, expected, length_,
                       info_.fps.num > 0 && info_.fps.den > 0 ? static_cast<double>(info_.fps.num) / info_.fps.den : 0);
        tell_jumps();
        if (waiting_.output() == nullptr) return;
        if (!times_.started) {
            waiting_.stop_taking();
            return;
        }
        if (end_ < 0 && !skipped_) {
            // A whole render: every other stream to its own end, as a copy
            // of the whole file keeps it, however far past the last frame.
            constexpr int64_t kNoLimit = INT64_MAX / 4;
            waiting_.forward_before(kNoLimit, times_.start, true);
            while (!demux_done_) {
                if (interrupted()) throw UserError("interrupted");
                if (av_read_frame(fmt_, pkt_) < 0) {
                    if (interrupted()) throw UserError("interrupted");
                    demux_done_ = true;
                    break;
                }
                if (pkt_->stream_index == video_index_) {
                    av_packet_unref(pkt_);
                    continue;
                }
                waiting_.keep(pkt_);
                waiting_.forward_before(kNoLimit, times_.start, true);
            }
            waiting_.forward_before(kNoLimit, times_.start, true);
            waiting_.stop_taking();
            return;
        }
        const int64_t end = times_.shown + (times_.shown_duration > 0 ? times_.shown_duration : times_.frame_step);
        // The other streams up to the end of the last frame shown, however
        // far the demuxer must go for them.
        const int64_t give_up = end + av_rescale_q(5, AVRational{1, 1}, vst_->time_base);
        while (!demux_done_ && !waiting_.reach(end)) {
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
                waiting_.keep(pkt_);
            if (far) break;
        }
        waiting_.forward_before(end, times_.start, !skipped_);
        waiting_.stop_taking();
    }

    SourceDescription describe() const override {
        SourceDescription d;
        d.format = fmt_;
        d.video = vst_;
        for (unsigned i = 0; i < fmt_->nb_streams; ++i)
            if (static_cast<int>(i) != video_index_) d.others.push_back(fmt_->streams[i]);
        const int64_t first_pts = numbers_.first_pts();
        d.range_start = times_.started ? times_.start
                        : have_frame_  ? times_.current
                        : first_pts != AV_NOPTS_VALUE ? first_pts
                                                      : 0;
        if (end_ >= 0 && numbers_.by_time() && first_pts != AV_NOPTS_VALUE) d.range_end = numbers_.time_of(end_);
        const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(vst_->codecpar->format));
        d.yuv = desc != nullptr && (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) == 0;
        d.colorspace = vst_->codecpar->color_space;
        d.primaries = vst_->codecpar->color_primaries;
        d.transfer = vst_->codecpar->color_trc;
        d.range = vst_->codecpar->color_range;
        d.pix_fmt = static_cast<AVPixelFormat>(vst_->codecpar->format);
        d.sar = sar_;
        // The stream's word, else the frames' own (DV's stream says nothing
        // of the fields its frames say are interlaced).
        d.field_order = vst_->codecpar->field_order;
        if ((d.field_order == AV_FIELD_UNKNOWN || d.field_order == AV_FIELD_PROGRESSIVE) &&
            frame_fields_ != AV_FIELD_UNKNOWN && frame_fields_ != AV_FIELD_PROGRESSIVE)
            d.field_order = frame_fields_;
        d.unapplied_rotation = unapplied_rotation_;
        d.numbers_by_time = numbers_.by_time() && first_pts != AV_NOPTS_VALUE;
        d.frame_period = numbers_.period();
        d.first_pts = first_pts;
        return d;
    }

    void set_stream_output(StreamOutput *out) override { waiting_.set_output(out); }

    void scale_frames_to(int w, int h) override {
        info_.w = w;
        info_.h = h;
    }

    void keep_side_data(bool on) override { side_data_.set_on(on); }
    void take_side_data(AVFrame *to) override { side_data_.take_onto(to); }

    const AVFrame *first_frame() override {
        // Left in frame_, where read() finds it as a seek leaves it.
        if (times_.started || !fill()) return nullptr;
        return frame_;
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
        y4m_ = std::strcmp(fmt_->iformat->name, "yuv4mpegpipe") == 0;
        // The streams' own durations, before the libraries fill in the
        // missing ones from the file's.
        std::vector<int64_t> own_durations;
        for (unsigned i = 0; i < fmt_->nb_streams; ++i) own_durations.push_back(fmt_->streams[i]->duration);
        r = avformat_find_stream_info(fmt_, nullptr);
        if (r < 0) throw UserError(path_ + " is not a video or picture that can be read (" + av_message(r) + ")");
        video_index_ = av_find_best_stream(fmt_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (video_index_ < 0) throw UserError(path_ + " has no video");
        waiting_.open(fmt_, video_index_);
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
            length_ = FrameDamage::Length::Counted;
        } else if (fps.num > 0 && st->avg_frame_rate.num > 0 && av_cmp_q(st->avg_frame_rate, st->r_frame_rate) == 0) {
            // From the duration only at a constant rate; else not known.
            const AVDictionaryEntry *d = av_dict_get(st->metadata, "DURATION", nullptr, 0);
            // The file's duration is the video's own where it holds nothing
            // else; else other streams may stretch it.
            const FrameDamage::Length files = fmt_->nb_streams > 1 ? FrameDamage::Length::Container
                                                                    : FrameDamage::Length::Declared;
            const bool own = static_cast<size_t>(video_index_) < own_durations.size() &&
                             own_durations[video_index_] > 0 && own_durations[video_index_] != AV_NOPTS_VALUE;
            if (st->duration > 0) {
                info_.frame_count = av_rescale_q(st->duration, st->time_base, av_inv_q(fps));
                length_ = own ? FrameDamage::Length::Declared : files;
            } else if (d != nullptr && av_parse_time(&track_us, d->value, 1) == 0 && track_us > 0) {
                // Matroska's own end of the track.
                if (st->start_time != AV_NOPTS_VALUE)
                    track_us -= av_rescale_q(st->start_time, st->time_base, AV_TIME_BASE_Q);
                info_.frame_count = av_rescale_q(track_us, AVRational{1, AV_TIME_BASE}, av_inv_q(fps));
                length_ = FrameDamage::Length::Declared;
            } else if (fmt_->duration > 0) {
                info_.frame_count = av_rescale_q(fmt_->duration, AVRational{1, AV_TIME_BASE}, av_inv_q(fps));
                length_ = files;
            }
        }
        // A length the libraries only estimated from the bit rate a header
        // declares (a raw MPEG stream's) is as wrong as that bit rate: the
        // packets are counted instead, and a length they contradict is told.
        const std::string demuxer = fmt_->iformat->name;
        const bool picture = demuxer == "image2" ||
                             (demuxer.size() > 5 && demuxer.compare(demuxer.size() - 5, 5, "_pipe") == 0);
        if (length_ != FrameDamage::Length::Counted && fmt_->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE &&
            !picture && !from_stdin && !is_numbered_name(path) && seekable()) {
            int64_t counted = -1;
            try {
                counted = count_video_packets(path);
            } catch (const UserError &) {
                // Unreadable partway: the estimate stands, and the render
                // tells what it finds.
            }
            if (counted >= 0) {
                const int64_t declared = info_.frame_count;
                if (!told_length_ && (counted > declared + 1 || counted + 1 < declared)) {
                    told_length_ = true;
                    const double secs = fmt_->duration > 0 ? fmt_->duration / static_cast<double>(AV_TIME_BASE) : 0;
                    say(MediaSays::Warning,
                                 "%s declares a length of %.3f s (%lld frames), but its packets "
                                 "hold %lld frames: counted by them",
                                 path_.c_str(), secs, static_cast<long long>(std::max<int64_t>(0, declared)),
                                 static_cast<long long>(counted));
                }
                info_.frame_count = counted;
                length_ = FrameDamage::Length::Counted;
            }
        }
        if (fps.num > 0) times_.frame_step = av_rescale_q(1, av_inv_q(fps), st->time_base);
        if (times_.frame_step <= 0) times_.frame_step = 1;
        numbers_.judge(st, fps, !raw_stream(fmt_));

        frame_ = av_frame_alloc();
        pkt_ = av_packet_alloc();
        if (frame_ == nullptr || pkt_ == nullptr) throw std::bad_alloc();
    }

    void release() {
        waiting_.close();
        av_frame_free(&frame_);
        av_packet_free(&pkt_);
        avcodec_free_context(&dec_);
        avformat_close_input(&fmt_);
    }

    bool seekable() const {
        return fmt_->pb == nullptr || (fmt_->pb->seekable & AVIO_SEEKABLE_NORMAL) != 0;
    }

    void note(const std::string &text) const {
        say(MediaSays::Note, "%s", text.c_str());
    }

    // Why a range gave no frame at all.
    std::string why_none_rendered() const {
        const std::string range = end_ >= 0 ? "source frames " + std::to_string(first_asked_) + " to " +
                                                  std::to_string(end_ - 1)
                                            : "source frame " + std::to_string(first_asked_) + " on";
        if (!numbers_.have_last())
            return "no frames to render from " + path_ + ": " + range + " are past its last frame";
        return "no frames to render from " + path_ + ": " + range + " are not in it (" +
               (have_frame_ ? "the next frame decoded is source frame " + std::to_string(numbers_.current())
                            : "the last frame decoded is source frame " + std::to_string(numbers_.last())) +
               ")";
    }

    // Whether the decoder's own word that a frame is a key frame can be
    // taken: it tells the kinds of its pictures, or every picture of the
    // codec stands alone.  Some old codecs' decoders (Microsoft Video 1,
    // QuickTime's) call every frame a key frame.
    bool keys_told() const {
        const AVCodecDescriptor *d = avcodec_descriptor_get(dec_->codec_id);
        return first_typed_ || (d != nullptr && (d->props & AV_CODEC_PROP_INTRA_ONLY) != 0);
    }

    // From the frame in frame_, decoded since a seek, up to frame `first`,
    // leaving it (or the first after it) in frame_: false where the decoder
    // said on the way that a picture was broken or a reference missing.
    bool decode_cleanly_up_to(int64_t first, int64_t errors_before) {
        bool clean = true;
        for (;;) {
            if (frame_broken_) clean = false;
            if (numbers_.current() >= first) break;
            if (interrupted()) throw UserError("interrupted");
            av_frame_unref(frame_);
            have_frame_ = false;
            waiting_.drop_before(times_.current);
            if (!fill()) break;
        }
        return clean && video_decoder_errors() == errors_before;
    }

    // Seeks to the last key frame at or before `first` from which the
    // frames decode cleanly, leaving frame `first` in frame_; false (and
    // back at the start) where that can't be done so that the numbers are
    // exact.  A key frame of the index may need the pictures before it:
    // where the decoder says so, the one before it is tried, back to 4 key
    // frames or 10 s before `first`.
    bool exact_seek(int64_t first) {
        if (!seekable()) {
            note(path_ + " is read as a stream: decoding from the start up to frame " + std::to_string(first));
            return false;
        }
        if (!numbers_.by_time()) {
            note(path_ + (numbers_.variable_rate() ? " has a variable frame rate" : " has no usable time stamps") +
                 ": decoding from the start up to frame " + std::to_string(first) + " to keep the frame numbers exact");
            return false;
        }
        // The time of frame 0, and what the decoder says of its frames.
        if (numbers_.first_pts() == AV_NOPTS_VALUE && !fill()) return false;
        if (!keys_told()) {
            note(path_ + "'s decoder (" + std::string(dec_->codec->name) +
                 ") does not tell its key frames: decoding from the start up to frame " + std::to_string(first) +
                 " to keep the frames exact");
            return false;
        }
        const FrameDamage before = damage_;
        const int64_t reach = 10 * numbers_.frames_a_second();  // how far back a clean key frame is looked for
        int64_t back = 0;
        int keys = 0;
        int64_t below = first + 1;  // a key frame before this one is wanted
        for (int tries = 0; tries < 16; ++tries) {
            // Near the start, the start itself.
            const int64_t target = std::max<int64_t>(0, first - back);
            const int64_t ts = numbers_.time_of(target);
            if (av_seek_frame(fmt_, video_index_, ts, AVSEEK_FLAG_BACKWARD) < 0) break;
            restart_decoding();
            bool key = false;
            while (fill()) {
                key = frame_->key_frame != 0 || frame_->pict_type == AV_PICTURE_TYPE_I;
                if ((key && numbers_.current() < below) || numbers_.current() >= below) break;
                av_frame_unref(frame_);
                have_frame_ = false;
            }
            // A frame without a time of its own (the last of an AVI of
            // B-frames comes out of the decoder unstamped) has no number
            // after a seek.
            const bool timed = have_frame_ && frame_->best_effort_timestamp != AV_NOPTS_VALUE;
            if (timed && key && numbers_.current() < below) {
                const int64_t key_at = numbers_.current();
                // What the decoder says from the key frame on: the frames
                // before it were only the way there.
                const bool clean = decode_cleanly_up_to(first, video_decoder_errors());
                ++keys;
                if (clean || key_at == 0 || keys >= 4 || first - key_at >= reach) {
                    if (!clean && key_at > 0)
                        say(MediaSays::Warning,
                                     "%s: no key frame within %d key frames or 10 s before frame %lld "
                                     "decodes cleanly (the decoder reported errors decoding from frame %lld): frames "
                                     "from %lld up to the next key frame may be wrong",
                                     path_.c_str(), 4, static_cast<long long>(first), static_cast<long long>(key_at),
                                     static_cast<long long>(first));
                    damage_.forgive(before);  // a seek's own leading frames are not damage
                    return true;
                }
                // From the key frame before this one.
                below = key_at;
                back = first - key_at + 1;
                continue;
            }
            if (target == 0) {
                // Even the start can't be found by a seek: decoded from it,
                // the numbers are exact all the same.
                reopen();
                return false;
            }
            back = back == 0 ? std::max<int64_t>(1, numbers_.frames_a_second()) : back * 4;
        }
        note(path_ + " has no usable index: decoding from the start up to frame " + std::to_string(first));
        reopen();
        return false;
    }

    void restart_decoding() {
        avcodec_flush_buffers(dec_);
        times_.moved_on = 0;
        waiting_.restart();
        av_frame_unref(frame_);
        have_frame_ = false;
        sent_.clear();
        numbers_.restart();
        demux_done_ = false;
        at_eof_ = false;
        seeked_ = true;
        damage_.restart();
    }

    // The input again from its start.
    void reopen() {
        const int w = info_.w, h = info_.h;  // as shown to the filter (--fit may have scaled them)
        release();
        info_ = VideoInfo{};
        length_ = FrameDamage::Length::Unknown;
        numbers_ = FrameNumbers{};
        damage_.reset();
        have_frame_ = demux_done_ = at_eof_ = seeked_ = false;
        whole_frames_end_ = 0;
        cut_short_ = false;
        sent_.clear();
        open(input_);
        info_.w = w;
        info_.h = h;
    }

    // The next frame of the range into frame_; false at its end.
    bool next_frame() {
        if (!fill()) return false;
        if (end_ >= 0 && numbers_.current() >= end_) return false;  // kept: the range ends before it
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
            // Packets after the last frame that gave none.
            int64_t dropped = 0;
            if (numbers_.by_time() && numbers_.have_last() && times_.back_jumps == 0)
                for (const int64_t p : sent_) dropped += p > last_raw_time_ ? 1 : 0;
            sent_.clear();
            damage_.input_ended(numbers_.next(), dropped);
            if (cut_short_) damage_.frame_cut_short(numbers_.next());
            // Nothing at all, unless a seek went past the end.
            if (damage_.decoded() == 0 && !seeked_) throw UserError(damage_.why_no_frames(path_));
        }
        return have_frame_;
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
                damage_.frame_lost();
                continue;
            }
            if (demux_done_) return false;
            r = av_read_frame(fmt_, pkt_);
            if (r < 0) {
                if (interrupted()) throw UserError("interrupted");
                // The end, or damage the demuxer can't pass: what came is
                // kept, as every player does.
                if (r != AVERROR_EOF) damage_.read_failed(r);
                // The y4m reader ends quietly at a frame cut short: the
                // bytes it read past the last whole one tell.
                if (y4m_ && fmt_->pb != nullptr && avio_tell(fmt_->pb) > whole_frames_end_)
                    cut_short_ = true;
                demux_done_ = true;
                avcodec_send_packet(dec_, nullptr);
                continue;
            }
            if (pkt_->stream_index == video_index_) {
                if (y4m_ && fmt_->pb != nullptr) whole_frames_end_ = avio_tell(fmt_->pb);
                // Its time, to find it again among the frames that come out.
                if (pkt_->pts != AV_NOPTS_VALUE && (pkt_->flags & AV_PKT_FLAG_DISCARD) == 0 && pkt_->size > 0)
                    sent_.insert(pkt_->pts);
                r = avcodec_send_packet(dec_, pkt_);
                av_packet_unref(pkt_);
                // A damaged packet costs its frame, as in every player.
                if (r < 0 && r != AVERROR(EAGAIN)) damage_.frame_lost();
            } else {
                waiting_.keep(pkt_);
            }
        }
    }

    void tell_jumps() {
        if (times_.jumps_told || times_.back_jumps == 0) return;
        times_.jumps_told = true;
        say(MediaSays::Warning,
                     "the time stamps of %s went backwards %lld time%s (first at source frame %lld); "
                     "the frames keep their order",
                     path_.c_str(), static_cast<long long>(times_.back_jumps), times_.back_jumps == 1 ? "" : "s",
                     static_cast<long long>(times_.first_back));
    }

    void number_frame() {
        // The decoder's word on the frame that the picture is broken.  (Its
        // error lines can't be put to a frame: its threads decode several
        // at once.)
        frame_broken_ = (frame_->flags & AV_FRAME_FLAG_CORRUPT) != 0 || frame_->decode_error_flags != 0;
        if (damage_.decoded() == 0 && !seeked_) first_typed_ = frame_->pict_type != AV_PICTURE_TYPE_NONE;
        if (frame_fields_ == AV_FIELD_UNKNOWN)
            frame_fields_ = !frame_->interlaced_frame ? AV_FIELD_PROGRESSIVE
                            : frame_->top_field_first ? AV_FIELD_TT
                                                      : AV_FIELD_BB;
        int64_t t = frame_->best_effort_timestamp;
        const int64_t next = numbers_.next();
        const bool had_last = numbers_.have_last();
        if (t != AV_NOPTS_VALUE) {
            t += times_.moved_on;
            if (had_last && t < times_.current) {
                // A broadcast's clock restarting: the frames keep their
                // order, and, past a frame's length, their spacing.
                if (times_.back_jumps++ == 0) times_.first_back = next;
                if (times_.current - t > times_.frame_step) {
                    times_.moved_on += times_.current + times_.frame_step - t;
                    t = times_.current + times_.frame_step;
                }
            }
        }
        const int64_t n = numbers_.number(numbers_.by_time() ? t : AV_NOPTS_VALUE, damage_.lost_since_last());
        // The packets before this frame's time that gave no frame: dropped
        // by the decoder, with or without a word.  Those before the first
        // frame after a start or a seek are only the way there.
        int64_t dropped = 0, first_dropped = -1;
        const int64_t raw = frame_->best_effort_timestamp;
        if (numbers_.by_time() && raw != AV_NOPTS_VALUE && times_.back_jumps == 0) {
            const int64_t half = times_.frame_step / 2;
            while (!sent_.empty() && *sent_.begin() <= raw + half) {
                const int64_t p = *sent_.begin();
                sent_.erase(sent_.begin());
                if (!had_last || p >= raw - half) continue;
                if (dropped++ == 0) first_dropped = numbers_.number_of(p);
            }
            last_raw_time_ = raw;
        }
        // A stretch of time without frames where none were lost: a gap.
        if (had_last && t != AV_NOPTS_VALUE && times_.back_jumps == 0 && dropped == 0 &&
            damage_.lost_since_last() == 0 && t - times_.current > 2 * times_.frame_step) {
            const double tb = av_q2d(vst_->time_base);
            const double secs = static_cast<double>(t - times_.current - times_.frame_step) * tb;
            const int64_t zero = numbers_.first_pts() != AV_NOPTS_VALUE ? numbers_.first_pts() : times_.start;
            if (secs >= 0.25) damage_.gap(next - 1, static_cast<double>(times_.current - zero) * tb, secs);
        }
        damage_.frame_decoded(next, n, had_last || !seeked_, dropped, first_dropped);
        if (t == AV_NOPTS_VALUE) t = had_last ? times_.current + times_.frame_step : 0;
        times_.current = t;
        times_.last_duration = frame_->pkt_duration;
    }

    std::string path_;   // for messages
    std::string input_;  // as given
    VideoInfo info_;
    FrameDamage::Length length_ = FrameDamage::Length::Unknown;  // how info_.frame_count is known
    AVRational sar_{0, 1};
    double unapplied_rotation_ = 0;
    // Demuxing and decoding.
    AVFormatContext *fmt_ = nullptr;
    AVCodecContext *dec_ = nullptr;
    AVStream *vst_ = nullptr;
    int video_index_ = -1;
    AVPacket *pkt_ = nullptr;
    AVFrame *frame_ = nullptr;
    bool have_frame_ = false;  // frame_ holds a decoded frame not yet handed out
    bool at_eof_ = false;
    bool seeked_ = false;      // the demuxer was moved by a seek
    bool demux_done_ = false;
    bool y4m_ = false;
    int64_t whole_frames_end_ = 0;  // where the last whole y4m frame ends in the input
    bool cut_short_ = false;        // the input ended partway through a frame
    std::multiset<int64_t> sent_;   // times of the video packets sent to the decoder, not yet come out
    int64_t last_raw_time_ = 0;     // the decoder's time of the last frame that came out
    bool told_length_ = false;      // the declared length's fault was told (once, reopened or not)
    bool first_typed_ = false;      // the decoder gave the first frame's kind (I, P, B)
    AVFieldOrder frame_fields_ = AV_FIELD_UNKNOWN;  // what the first frame decoded says of its fields
    bool frame_broken_ = false;     // the decoder said the frame in frame_ is broken
    ToEditorPixels to_host_;
    // The range.
    FrameNumbers numbers_;
    int64_t returned_index_ = -1;
    int64_t rendered_ = 0;  // frames read
    int64_t end_ = -1;
    int64_t first_asked_ = 0;  // the range's first frame
    bool skipped_ = false;  // frames before the range's first were skipped, or sought past
    RangeTimes times_;
    FrameDamage damage_;
    WaitingPackets waiting_;
    FrameSideData side_data_;
};

}  // namespace

std::unique_ptr<FrameSource> open_media_source(const std::string &path) {
    quiet_library_logs();
    return std::make_unique<MediaSource>(path);
}

}  // namespace velkaro
