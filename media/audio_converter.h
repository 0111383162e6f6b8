// One audio stream converted to the output container's own codec: decoded,
// resampled to what the encoder takes, cut into the encoder's frames and
// encoded.  Used by the stream map (streams.h) where a container refuses
// the source's codec as it is.
#ifndef VELKARO_MEDIA_AUDIO_CONVERTER_H
#define VELKARO_MEDIA_AUDIO_CONVERTER_H

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <functional>

struct AVAudioFifo;
struct SwrContext;

namespace velkaro::media_detail {

class AudioConverter {
public:
    // Takes each encoded packet, time stamps in time_base().
    using Mux = std::function<void(AVPacket *)>;

    AudioConverter() = default;
    ~AudioConverter();
    AudioConverter(const AudioConverter &) = delete;
    AudioConverter &operator=(const AudioConverter &) = delete;

    // False where the source's decoder or `encoder` can't be opened for it.
    bool open(const AVStream *source, const AVCodec *encoder, const AVOutputFormat *format);
    // The encoder, for the output stream's parameters.
    const AVCodecContext *encoder() const { return enc_; }
    AVRational time_base() const;

    // One packet of the source (time stamps in its time base, counted from
    // the range's start).
    void packet(AVPacket *pkt, const Mux &mux);
    // The last of the sound, at the end.
    void flush(const Mux &mux);
    // A conversion failed: the stream's rest is dropped.
    bool broken() const { return broken_; }

private:
    bool resample(const AVFrame *in);
    bool convert_into_fifo(uint8_t **data, int count);
    void encode_frame(AVFrame *f, const Mux &mux);
    void encode_fifo(bool last, const Mux &mux);
    void take_decoded(const Mux &mux);

    AVRational in_tb_{1, 1};
    AVCodecContext *dec_ = nullptr;
    AVCodecContext *enc_ = nullptr;
    SwrContext *swr_ = nullptr;
    AVAudioFifo *fifo_ = nullptr;
    AVFrame *decoded_ = nullptr;
    AVFrame *chunk_ = nullptr;
    int chunk_size_ = 0;                 // samples the encoder takes at a time
    int64_t next_pts_ = AV_NOPTS_VALUE;  // of the next chunk, in the encoder's time base
    bool broken_ = false;
};

}  // namespace velkaro::media_detail

#endif
