// The outputs of a render.
#ifndef VELKARO_CLI_OUTPUT_H
#define VELKARO_CLI_OUTPUT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cmdline/options.h"
#include "io/output_options.h"
#include "io/frame_io.h"

namespace velkaro {

// An output being written, by its name's extension; nothing appears under
// the name until finish().
class Output {
public:
    virtual ~Output() = default;
    virtual FrameSink &sink() = 0;
    virtual void finish() = 0;
};

// Throws UsageError for a name of no known kind or an existing file without
// `overwrite`, UserError when it cannot be written.
std::unique_ptr<Output> open_output(const std::string &name, const VideoInfo &info, FrameSource *source,
                                    const OutputOptions &settings);

// The checks of a render's files made before anything is opened, each a
// UsageError: every input and side file (--mask, --seq) that exists must be
// a regular file ("-" as the input is standard input), and the output must
// not be any of them (the same file by device and inode, links followed,
// with or without --overwrite).  A numbered input stands for the pictures
// of its sequence that exist; a picture sequence output is checked by
// check_picture_names() once its range is known.
void check_render_files(const ParsedArgs &args);

// For a picture sequence output (a numbered .png name, or --format png):
// its pictures numbered from `first`, `count` of them, or where count is
// not known as far as the input's `frame_count` (when known, else every
// number from `first` on), are checked before anything renders, each a
// UsageError: without --overwrite an existing one is refused (a device or
// FIFO excepted, written directly); with it one that is the input, a
// picture of a numbered input or a side file (device and inode, links
// followed) is refused, and so is a folder.  Every file of the folder that
// bears a number of the range counts, wherever the run of numbers breaks.
// Sets settings->check_picture, which checks each picture again as it is
// staged.  Nothing for other outputs.
void check_picture_names(const ParsedArgs &args, int64_t first, int64_t count, int64_t frame_count,
                         OutputOptions *settings);

// The existing files of a numbered input (img%04d.png), in order, as the
// libraries read them: from the first of the numbers 0 to 4 that exists,
// as long as they follow on, at most `limit`.  The name itself when it
// holds no number.
std::vector<std::string> existing_numbered_files(const std::string &name, size_t limit);

// Whether anything is at `path`, a dangling symbolic link included.
bool file_exists(const std::string &path);

}  // namespace velkaro

#endif
