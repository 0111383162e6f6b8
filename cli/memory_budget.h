// The memory a render will need at its peak, worked out before its output
// is opened, against what the process may use.
#ifndef VELKARO_CLI_MEMORY_BUDGET_H
#define VELKARO_CLI_MEMORY_BUDGET_H

#include <cstdint>
#include <string>

#include "cli/output.h"
#include "io/frame_io.h"

namespace velkaro {

// What the render holds at its peak, in bytes, part by part.
struct MemoryNeed {
    uint64_t decoder = 0;   // the decoder's frames at the input's own size
    uint64_t filter = 0;    // the command's slots and conversions at the filter's size
    uint64_t scaling = 0;   // --fit: the frames scaled back up to the output's size
    uint64_t encoder = 0;   // the output's frames and the encoder's look-ahead at its size
    uint64_t fixed = 0;     // the libraries, the plug-in, the threads' own memory
    int threads = 0;        // the threads the render runs, about
    uint64_t total() const { return decoder + filter + scaling + encoder + fixed; }
};

// The need of rendering frames of `filter` size (info().w x h after --fit)
// from an input and into an output of `own` size (the same without --fit)
// into `output` with `settings`.  frame_count 1 (a still picture) keeps
// fewer frames in the decoder.
MemoryNeed memory_need(const std::string &output, const VideoInfo &filter, const VideoInfo &own,
                       const OutputOptions &settings);

// The limits a render meets, in bytes; 0 where there is none.
struct MemoryLimits {
    uint64_t cgroup = 0;         // memory.max of the process's control group (and those above it)
    uint64_t address_space = 0;  // RLIMIT_AS
    uint64_t total = 0;          // the machine's memory
    uint64_t available = 0;      // free right now (MemAvailable)
};
MemoryLimits memory_limits();

// Checks the render's need against the limits before the output is opened:
// past a stable limit (the control group's, RLIMIT_AS with room for the
// threads' reserved address space, or the machine's memory) a UsageError
// with both figures and what would help (--threads, a faster --preset, a
// smaller size); past only the memory free right now, a warning on
// standard error, and the render goes on.
void check_memory_budget(const std::string &output, const VideoInfo &filter, const VideoInfo &own,
                         const OutputOptions &settings);
// The same against given limits (for tests); returns the warning, if any.
std::string check_memory_budget(const std::string &output, const VideoInfo &filter, const VideoInfo &own,
                                const OutputOptions &settings, const MemoryLimits &limits);

// "1.4 GB", "730 MB".
std::string memory_figure(uint64_t bytes);

}  // namespace velkaro

#endif
