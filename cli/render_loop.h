// The render loop of `velkaro render` and `velkaro demo`: frames read from
// a source, through the filter, into the sinks.
#ifndef VELKARO_CLI_RENDER_LOOP_H
#define VELKARO_CLI_RENDER_LOOP_H

#include <cstdint>
#include <string>
#include <vector>

#include "cli/progress.h"
#include "cli/range.h"
#include "control/keyed_settings.h"
#include "editor/editor_host.h"
#include "io/frame_io.h"

namespace velkaro {

// Runs the range of `source` through the host into every sink.  Where the
// media library is built in, reading, the filter and writing overlap on
// three threads; else they take turns on one.  Every call into the
// plug-in is made on the calling thread.  Returns the frames written.
// With `keyed`, each frame's settings are put on the host before the filter
// sees it, at the frame's place in the source.
int64_t render_frames(EditorHost &host, FrameSource &source, const std::vector<FrameSink *> &sinks,
                      const RenderRange &range, ProgressMode progress, const std::string &label,
                      const KeyedSettings *keyed = nullptr);
inline int64_t render_frames(EditorHost &host, FrameSource &source, const std::vector<FrameSink *> &sinks,
                             const RenderRange &range, bool progress, const std::string &label,
                             const KeyedSettings *keyed = nullptr) {
    return render_frames(host, source, sinks, range, progress ? ProgressMode::Live : ProgressMode::Off, label,
                         keyed);
}

}  // namespace velkaro

#endif
