// Video files, still pictures and picture sequences in and out, through
// FFmpeg's libraries: the one interface the command uses.  Linux only.
#ifndef VELKARO_MEDIA_H
#define VELKARO_MEDIA_H

#include <memory>
#include <string>

#include "io/output_options.h"
#include "io/frame_io.h"

namespace velkaro {


// Whether `name` ends in an extension the library writes, and the list of
// them for messages.
bool media_writes(const std::string &name);
// Whether the kind of output named by --format (an extension without its
// dot: "nut") is one the library writes, and whether it can be written as a
// stream (to standard output).
bool media_format_known(const std::string &format);
bool media_format_streams(const std::string &format);
const char *media_output_list();
// A name holding a picture number (%d, %04d): a picture sequence.
bool is_numbered_name(const std::string &name);
// A single picture (one frame only).
bool is_single_picture(const std::string &name);

// Opens whatever FFmpeg's libraries read: video files, pictures, numbered
// picture sequences (a name with %d), and standard input as "-".  Its notes
// (how a seek was made) and warnings go to the media listener
// (media/messages.h).  Throws UserError.
std::unique_ptr<FrameSource> open_media_source(const std::string &path);

// Writes `name` by its extension, or by settings.format when given ("-" is
// standard output); the output appears under its name only when finish()
// completes.  The other streams of `from` (when it is a media source) are
// kept as the container allows (media/streams.h), and the colour
// description of a video source carried over.
std::unique_ptr<FrameSink> create_media_sink(const std::string &name, const VideoInfo &info, FrameSource *from,
                                             const OutputOptions &settings);

// --fit: when the source's frames are larger than max_w x max_h, they are
// scaled down, keeping their aspect, to the largest size within it (the
// source's info() says the new size); *own_w x *own_h is their own size.
// False when they fit already, or the source is not one of the library's.
bool fit_media_source(FrameSource &source, int max_w, int max_h, int *own_w, int *own_h);
// Frames of from_w x from_h scaled up to w x h and written into `to`.
std::unique_ptr<FrameSink> scale_frames_into(FrameSink &to, int from_w, int from_h, int w, int h);

// Called while the libraries wait for input: true stops the wait (an
// interrupted render).  Safe to call from any thread.
void set_media_interrupt_check(bool (*check)());

// Caps the worker threads of the conversions and the encoders (--threads);
// 0: as many as the machine has.
void set_media_worker_threads(int n);

// Checks the encoder settings against the output `name` (or settings.format)
// before anything is opened: the encoder exists, writes video, the container
// takes what it makes, the pixel format is one it takes, and the other
// settings are ones it has.  Throws UsageError.
void check_encoder_settings(const std::string &name, const OutputOptions &settings);

}  // namespace velkaro

#endif
