// One text subtitle stream converted to another text codec (SubRip to
// mov_text, for example), each cue decoded and encoded again with its
// display times.  Used by the stream map (streams.h).
#ifndef VELKARO_MEDIA_SUBTITLE_CONVERTER_H
#define VELKARO_MEDIA_SUBTITLE_CONVERTER_H

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <functional>

namespace velkaro::media_detail {

class SubtitleConverter {
public:
    // Takes each encoded cue, time stamps in time_base().
    using Mux = std::function<void(AVPacket *)>;

    SubtitleConverter() = default;
    ~SubtitleConverter();
    SubtitleConverter(const SubtitleConverter &) = delete;
    SubtitleConverter &operator=(const SubtitleConverter &) = delete;

    // False where the source's decoder or `encoder` can't be opened for it.
    bool open(const AVStream *source, const AVCodec *encoder);
    const AVCodecContext *encoder() const { return enc_; }
    // Milliseconds, which every container's text subtitles count in.
    static AVRational time_base() { return AVRational{1, 1000}; }

    // One packet of the source; a cue that doesn't decode or encode is
    // left out.
    void packet(AVPacket *pkt, const Mux &mux);

private:
    AVRational in_tb_{1, 1};
    AVCodecContext *dec_ = nullptr;
    AVCodecContext *enc_ = nullptr;
};

}  // namespace velkaro::media_detail

#endif
