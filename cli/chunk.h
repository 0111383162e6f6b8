// --chunk K/N: the K-th of N equal parts of a render's source frames, with
// the numbering of the whole render, labelled in its file's tags so that
// `velkaro join` can check the parts and put them together again.
#ifndef VELKARO_CLI_CHUNK_H
#define VELKARO_CLI_CHUNK_H

#include <cstdint>
#include <optional>
#include <string>

#include "cmdline/options.h"
#include "cli/output.h"
#include "cli/range.h"
#include "editor/editor_host.h"
#include "io/frame_io.h"

namespace velkaro {

struct Chunk {
    int k = 0;  // from 1
    int n = 0;
};

// --chunk read and checked before any file opens: K/N with 1 <= K <= N, no
// other range flag beside it, an input file and an output whose kind keeps
// the part's tags.  None without --chunk.
std::optional<Chunk> chunk_args(const ParsedArgs &args);

// Part K's source frames of N parts of `total`: [first, end); the last part
// runs to the source's end (end -1), whatever the count said.
int64_t chunk_first(const Chunk &c, int64_t total);
int64_t chunk_end(const Chunk &c, int64_t total);

// The part's range and label: the source's frames counted (from the
// container, else from its packets), `range` set to the part's, and the
// output asked for the video alone with the part's tags.  The settings in
// the label are the ones on `host` and the command line's encoder flags.
void apply_chunk(const Chunk &chunk, const ParsedArgs &args, const EditorHost &host, const std::string &input,
                 const VideoInfo &info, RenderRange *range, OutputSettings *settings);

}  // namespace velkaro

#endif
