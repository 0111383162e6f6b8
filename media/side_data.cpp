// Side data carried with the video: which kinds, and the queue that keeps
// each frame's beside it between the reader and the writer.
#include "media/side_data.h"

#include <cstring>

extern "C" {
#include <libavutil/mastering_display_metadata.h>
}
#include <new>

namespace velkaro::media_detail {

namespace {

// A frame's side data that goes on with it: what an encoder may write back
// into the video.  The rest describes the source's own coding (motion
// vectors, quantisers, Dolby Vision reshaping), is applied to the picture
// already (rotation, film grain), or names places in the picture that the
// filter's turned quadrants no longer keep (pan-scan, bar data, stereo
// layout, regions of interest).
constexpr AVFrameSideDataType kCarriedFrame[] = {
    AV_FRAME_DATA_A53_CC,                      // closed captions: libx264, mpeg2video
    AV_FRAME_DATA_MASTERING_DISPLAY_METADATA,  // HDR: the mastering display
    AV_FRAME_DATA_CONTENT_LIGHT_LEVEL,         // HDR: the content's light levels
    AV_FRAME_DATA_SEI_UNREGISTERED,            // libx264, libx265 with udu_sei=1
};

// A stream's side data that goes on to the output's stream: the HDR
// metadata, which Matroska and MP4 hold.  The rotation is the picture's own
// business (picture.cpp), the buffer figures are the new encoder's, and the
// rest again describes the old coding or the picture's layout.
constexpr AVPacketSideDataType kCarriedStream[] = {
    AV_PKT_DATA_MASTERING_DISPLAY_METADATA,
    AV_PKT_DATA_CONTENT_LIGHT_LEVEL,
};

}  // namespace

bool carries_frame_side_data(AVFrameSideDataType type) {
    for (AVFrameSideDataType t : kCarriedFrame)
        if (t == type) return true;
    return false;
}

bool carries_stream_side_data(AVPacketSideDataType type) {
    for (AVPacketSideDataType t : kCarriedStream)
        if (t == type) return true;
    return false;
}

void copy_stream_side_data(const AVStream *from, AVStream *to) {
    if (from == nullptr || to == nullptr) return;
    for (int i = 0; i < from->nb_side_data; ++i) {
        const AVPacketSideData &sd = from->side_data[i];
        if (!carries_stream_side_data(sd.type) || sd.data == nullptr || sd.size == 0) continue;
        uint8_t *copy = av_stream_new_side_data(to, sd.type, sd.size);
        if (copy == nullptr) throw std::bad_alloc();
        std::memcpy(copy, sd.data, sd.size);
    }
}

namespace {

// The HDR metadata as frames and as streams hold it: the same records.
struct HdrKind {
    AVFrameSideDataType frame;
    AVPacketSideDataType stream;
    size_t size;
};
constexpr HdrKind kHdrKinds[] = {
    {AV_FRAME_DATA_MASTERING_DISPLAY_METADATA, AV_PKT_DATA_MASTERING_DISPLAY_METADATA,
     sizeof(AVMasteringDisplayMetadata)},
    {AV_FRAME_DATA_CONTENT_LIGHT_LEVEL, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, sizeof(AVContentLightMetadata)},
};

}  // namespace

bool lacks_stream_hdr(const AVStream *st) {
    if (st == nullptr) return true;
    for (const HdrKind &k : kHdrKinds)
        if (av_stream_get_side_data(st, k.stream, nullptr) == nullptr) return true;
    return false;
}

void add_first_frame_hdr(const AVFrame *first, AVStream *to) {
    if (first == nullptr || to == nullptr) return;
    for (const HdrKind &k : kHdrKinds) {
        const AVFrameSideData *sd = av_frame_get_side_data(first, k.frame);
        // A record shorter than its type's is no record of it.
        if (sd == nullptr || sd->size < k.size || av_stream_get_side_data(to, k.stream, nullptr) != nullptr) continue;
        uint8_t *copy = av_stream_new_side_data(to, k.stream, k.size);
        if (copy == nullptr) throw std::bad_alloc();
        std::memcpy(copy, sd->data, k.size);
    }
}

void FrameSideData::set_on(bool on) {
    std::lock_guard<std::mutex> lock(m_);
    on_ = on;
    if (!on_)
        while (!waiting_.empty()) {
            av_frame_free(&waiting_.front());
            waiting_.pop_front();
        }
}

void FrameSideData::keep(const AVFrame *decoded) {
    {
        std::lock_guard<std::mutex> lock(m_);
        if (!on_) return;
    }
    AVFrame *holder = av_frame_alloc();
    if (holder == nullptr) throw std::bad_alloc();
    for (int i = 0; i < decoded->nb_side_data; ++i) {
        const AVFrameSideData *sd = decoded->side_data[i];
        if (!carries_frame_side_data(sd->type) || sd->buf == nullptr) continue;
        AVBufferRef *ref = av_buffer_ref(sd->buf);
        if (ref == nullptr || av_frame_new_side_data_from_buf(holder, sd->type, ref) == nullptr) {
            av_buffer_unref(&ref);
            av_frame_free(&holder);
            throw std::bad_alloc();
        }
    }
    std::lock_guard<std::mutex> lock(m_);
    if (!on_) {
        av_frame_free(&holder);
        return;
    }
    waiting_.push_back(holder);
}

void FrameSideData::take_onto(AVFrame *to) {
    for (AVFrameSideDataType t : kCarriedFrame) av_frame_remove_side_data(to, t);
    AVFrame *holder = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_);
        if (waiting_.empty()) return;
        holder = waiting_.front();
        waiting_.pop_front();
    }
    for (int i = 0; i < holder->nb_side_data; ++i) {
        const AVFrameSideData *sd = holder->side_data[i];
        AVBufferRef *ref = av_buffer_ref(sd->buf);
        if (ref == nullptr || av_frame_new_side_data_from_buf(to, sd->type, ref) == nullptr) {
            av_buffer_unref(&ref);
            av_frame_free(&holder);
            throw std::bad_alloc();
        }
    }
    av_frame_free(&holder);
}

void FrameSideData::clear() { set_on(false); }

}  // namespace velkaro::media_detail
