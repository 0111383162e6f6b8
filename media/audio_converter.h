// One audio stream converted to the output container's own codec: decoded,
// resampled to what the encoder takes, cut into the encoder's frames and
// encoded.  Used by the stream map (streams.h) where a container refuses
// the source's codec as it is.  The sound follows the source's time stamps:
// a gap between packets, or a stretch that doesn't decode, becomes silence
// of the same length, so that all later sound plays when it played in the
// source; what was lost is told once, at the end.
#ifndef VELKARO_MEDIA_AUDIO_CONVERTER_H
#define VELKARO_MEDIA_AUDIO_CONVERTER_H

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <functional>
#include <string>

struct AVAudioFifo;
struct SwrContext;

namespace velkaro::media_detail {

// What the command asks of converted sound (--sample-rate, --channels,
// --abitrate); 0: the source's rate and channels where the encoder takes
// them, the encoder's own bit rate.
struct AudioRequest {
    int sample_rate = 0;
    int channels = 0;
    int64_t bit_rate = 0;
};

// Sets up `enc`, allocated for its encoder and not yet opened, to encode
// sound of this rate, layout and sample format for the muxer `format`:
// the rate, the layout and the format the encoder takes nearest to them,
// with what `want` asks in their place.  A rate or a channel count asked
// for is set as it is, so that an encoder that refuses it says why when
// it is opened.
void set_up_audio_encoder(AVCodecContext *enc, const AVOutputFormat *format, int rate, const AVChannelLayout &layout,
                          AVSampleFormat sample_format, const AudioRequest &want);

class AudioConverter {
public:
    // Takes each encoded packet, time stamps in time_base().
    using Mux = std::function<void(AVPacket *)>;

    AudioConverter() = default;
    ~AudioConverter();
    AudioConverter(const AudioConverter &) = delete;
    AudioConverter &operator=(const AudioConverter &) = delete;

    // False where the source's decoder or `encoder` can't be opened for it
    // (refusal() then says why).  `name` names the stream in warnings
    // ("stream 1 (audio, flac)").
    bool open(const AVStream *source, const AVCodec *encoder, const AVOutputFormat *format, const std::string &name,
              const AudioRequest &want = {});
    // Why open() failed: the libraries' reason, or "" where none was given.
    const std::string &refusal() const { return refusal_; }
    // The encoder, for the output stream's parameters.
    const AVCodecContext *encoder() const { return enc_; }
    AVRational time_base() const;

    // One packet of the source (time stamps in its time base, counted from
    // the range's start).
    void packet(AVPacket *pkt, const Mux &mux);
    // The last of the sound, at the end; then the warning about what was
    // lost, if anything was.
    void flush(const Mux &mux);
    // A conversion failed: the stream's rest is dropped.
    bool broken() const { return broken_; }

private:
    bool resample(const AVFrame *in);
    bool convert_into_fifo(uint8_t **data, int count);
    bool flush_resampler();
    void encode_frame(AVFrame *f, const Mux &mux);
    void encode_fifo(bool last, const Mux &mux);
    void take_decoded(const Mux &mux);
    void take_frame(const Mux &mux);
    // The output's time of the next sample resampled (encoder time base).
    int64_t position() const;
    // Silence up to `until` (encoder time base), where the sound falls short
    // of it by more than the tolerance; counted as damage when `damage`.
    void silence_until(int64_t until, bool damage, const Mux &mux);
    void lost_packet(int64_t at);
    void fail(const char *what, int err);
    void warn() const;
    int64_t to_out(int64_t t) const;

    AVRational in_tb_{1, 1};
    AVCodecContext *dec_ = nullptr;
    AVCodecContext *enc_ = nullptr;
    SwrContext *swr_ = nullptr;
    AVAudioFifo *fifo_ = nullptr;
    AVFrame *decoded_ = nullptr;
    AVFrame *block_ = nullptr;
    int block_size_ = 0;                 // samples the encoder takes at a time
    int64_t next_pts_ = AV_NOPTS_VALUE;  // of the next block, in the encoder's time base
    bool broken_ = false;
    std::string name_;
    std::string refusal_;
    // What the resampler was made for; a change makes a new one.
    int swr_rate_ = 0, swr_format_ = -1;
    AVChannelLayout swr_layout_{};
    // The source's packets, in the encoder's time base.
    int64_t first_packet_ = AV_NOPTS_VALUE;
    int64_t last_packet_ = AV_NOPTS_VALUE;
    int64_t packets_end_ = AV_NOPTS_VALUE;  // of the last one, where its length is known
    int64_t packet_step_ = 0;               // between the last two
    // Packets that didn't decode since the last sound: from when.
    int64_t lost_from_ = AV_NOPTS_VALUE;
    // What was lost, for the warning (encoder time base).
    int64_t silenced_ = 0;
    int64_t first_silenced_ = AV_NOPTS_VALUE;
    bool decoded_any_ = false;
    int64_t broken_at_ = AV_NOPTS_VALUE;
    std::string broken_why_;
};

}  // namespace velkaro::media_detail

#endif
