// The frames a render covers: --from, --frames and --to, as frame numbers
// or as times, and --start, the number the filter sees for the first.
#ifndef VELKARO_CLI_RANGE_H
#define VELKARO_CLI_RANGE_H

#include <cstdint>
#include <optional>
#include <string>

#include "cmdline/options.h"
#include "io/frame_io.h"

namespace velkaro {

// Source frames from..from+count-1 (count -1: to the end).  The filter sees
// frame number start + source index, whatever the range.
struct RenderRange {
    int64_t from = 0;
    int64_t count = -1;
    int start = 0;
};

// The range as given: its numbers, or times turned into frames once the
// source's frame rate is known.
struct RangeArgs {
    std::optional<std::string> from, frames, to;
};

// The range's flags read and checked on their own, before any file opens.
RangeArgs range_args(const ParsedArgs &args);

// The range in frames of a source with `info` (named `input` in messages).
RenderRange parse_range(const ParsedArgs &args, const RangeArgs &given, const VideoInfo &info,
                        const std::string &input);

// The frame number the filter sees for source frame `index`; refuses one
// beyond the editor's int range.
int frame_number_of(const RenderRange &range, int64_t index);

}  // namespace velkaro

#endif
