// The render loop of `velkaro render` and `velkaro demo`.
#ifndef VELKARO_CLI_RENDER_H
#define VELKARO_CLI_RENDER_H

#include <memory>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/video_io.h"
#include "harness/harness.h"

namespace velkaro {

// Source frames from..from+count-1 (count -1: to the end).  The filter sees
// frame number start + source index, whatever the range.
struct RenderRange {
    int64_t from = 0;
    int64_t count = -1;
    int start = 0;
};

// An output being written, by its name's extension; nothing appears under
// the name until finish().
class Output {
public:
    virtual ~Output() = default;
    virtual FrameSink &sink() = 0;
    virtual void finish() = 0;
};

struct OutputSettings {
    int crf = -1;
    bool overwrite = false;
    bool quiet = false;
    int64_t first_number = 0;
};

// Throws UserError for a name of no known kind, or an existing file without
// `overwrite`.
std::unique_ptr<Output> open_output(const std::string &name, const VideoInfo &info, FrameSource *source,
                                    const OutputSettings &settings);

// INPUT by its name: raw .yc48 (with --size), else whatever the media
// library reads; no INPUT: the test card.
std::unique_ptr<FrameSource> open_input(const ParsedArgs &args, std::string *shown_name);

// Runs the range of `source` through the host into every sink.  Reading,
// the filter and writing overlap on three threads; every call into the
// plug-in is made on the calling thread.  Returns the frames written.
int64_t render_frames(Host &host, FrameSource &source, const std::vector<FrameSink *> &sinks,
                      const RenderRange &range, bool progress, const std::string &label);

// SIGINT and SIGTERM stop a render (each stage ends at its next frame, the
// outputs are removed) while a guard lives.
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard &) = delete;
    InterruptGuard &operator=(const InterruptGuard &) = delete;
};
// The signal that stopped the render, or 0.
int interrupt_signal();

bool file_exists(const std::string &path);
void check_frame_size(int w, int h);

int run_demo(const ParsedArgs &args);

}  // namespace velkaro

#endif
