// The checks of a render made before any frame is: the output's kind
// against its name and --format, the frames' size against the filter's
// limit, and the range against the source.
#ifndef VELKARO_CLI_RENDER_CHECKS_H
#define VELKARO_CLI_RENDER_CHECKS_H

#include <string>

#include "cli/output.h"
#include "cli/range.h"
#include "common/errors.h"
#include "control/frame_size.h"  // check_frame_size
#include "io/frame_io.h"

namespace velkaro {

// What the output's name and --format make of it.
struct OutputKind {
    bool raw = false;          // raw .yc48 frames, not the media library's
    bool one_picture = false;  // a single picture: a range of one frame
};

// Refuses an output the command can't write (a folder, an unknown kind,
// standard output that is a terminal or can't take the kind, one picture
// for several frames) and settings its writer doesn't take, each a
// UsageError, before anything opens.
OutputKind check_output(const std::string &output, const OutputOptions &settings, const RangeArgs &given);

// The range against the source it is read from (`input` in messages): the
// source holds frames, the range starts within it, every frame number fits
// the editor's range; one picture's range is its first frame.
void check_range(RenderRange *range, const RangeArgs &given, const OutputKind &kind, const std::string &output,
                 const VideoInfo &info, const std::string &input);

// The refusal of a --from at or past the end of the source.
UsageError from_past_the_end(const RangeArgs &given, const VideoInfo &info, const std::string &input);

}  // namespace velkaro

#endif
