// Where the command's frames come from and go to: the interface between the
// command, the media library and the raw-frame files.
#ifndef VELKARO_IO_FRAME_IO_H
#define VELKARO_IO_FRAME_IO_H

#include <cstdint>
#include <memory>
#include <string>

#include "pixels/convert.h"
#include "pixels/frame.h"

namespace velkaro {

struct Rational {
    int num = 0;
    int den = 1;
};

// A time stamp that is not known.
constexpr int64_t kNoTime = INT64_MIN;

struct VideoInfo {
    int w = 0;
    int h = 0;
    int64_t frame_count = -1;  // -1 when not known up front
    Rational fps;              // nominal frame rate; 0/1 when not known
    Rational time_base;        // unit of the time stamps; 0/1: none kept
    YcMatrix matrix = YcMatrix::Bt601;  // of the frames' YCbCr: the editor's own unless a YUV source's
};

class FrameSource {
public:
    virtual ~FrameSource() = default;
    virtual const VideoInfo &info() const = 0;
    // The next frame into `frame` (w x h, any pitch); false at the end.
    // Throws UserError on a read error.
    virtual bool read(Frame &frame) = 0;
    // Passes over the next frame without converting it; false at the end.
    virtual bool skip();
    // Time stamp of the frame last read, in info().time_base, counted from the
    // first frame read (not skipped); kNoTime when the source keeps none.
    virtual int64_t time() const { return kNoTime; }
    // No more frames will be read (the range ends, or the source did).
    virtual void end_of_range() {}

    // Sources that find a frame by its number themselves.  seek(first)
    // moves on so that the next read() gives source frame `first` or the
    // first after it that exists; false when the source ends before.
    // Others are moved on by skip().
    virtual bool can_seek() const { return false; }
    virtual bool seek(int64_t first) { return first <= 0; }
    // Frames from source frame `end` on are not read: read() returns false
    // there.  end < 0: to the end.
    virtual void set_end(int64_t end) { (void)end; }
    // The source frame number of the frame last read, or -1 when the source
    // leaves the counting to the caller.  A source that numbers its frames
    // by their time stamps leaves out the numbers of frames it lost.
    virtual int64_t index() const { return -1; }
};

class FrameSink {
public:
    virtual ~FrameSink() = default;
    // `time` as the source gave it (FrameSource::time()).
    virtual void write(const Frame &frame, int64_t time) = 0;
    // Everything written and flushed; the output is complete.
    virtual void finish() = 0;
};

bool has_extension(const std::string &path, const char *ext);

}  // namespace velkaro

#endif
