// The render loop of `velkaro render` and `velkaro demo`.
#ifndef VELKARO_CLI_RENDER_H
#define VELKARO_CLI_RENDER_H

#include <memory>
#include <string>
#include <vector>

#include "cli/interrupt.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "io/frame_io.h"
#include "editor/editor_host.h"

namespace velkaro {

// Source frames from..from+count-1 (count -1: to the end).  The filter sees
// frame number start + source index, whatever the range.
struct RenderRange {
    int64_t from = 0;
    int64_t count = -1;
    int start = 0;
};

// INPUT by its name: raw .yc48 (with --size), else whatever the media
// library reads; no INPUT: the test card.
std::unique_ptr<FrameSource> open_input(const ParsedArgs &args, std::string *shown_name);

// Runs the range of `source` through the host into every sink.  Reading,
// the filter and writing overlap on three threads; every call into the
// plug-in is made on the calling thread.  Returns the frames written.
int64_t render_frames(EditorHost &host, FrameSource &source, const std::vector<FrameSink *> &sinks,
                      const RenderRange &range, ProgressMode progress, const std::string &label);
inline int64_t render_frames(EditorHost &host, FrameSource &source, const std::vector<FrameSink *> &sinks,
                             const RenderRange &range, bool progress, const std::string &label) {
    return render_frames(host, source, sinks, range, progress ? ProgressMode::Live : ProgressMode::Off, label);
}

// Refuses frames past the filter's limit; the message names the input
// where `name` is given, and offers --fit where it applies.
void check_frame_size(int w, int h, bool fit_offered = false, const std::string &name = "");

}  // namespace velkaro

#endif
