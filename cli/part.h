// --chunk K/N: the K-th of N equal parts of a render's source frames, with
// the numbering of the whole render, labelled in its file's tags so that
// `velkaro join` can check the parts and put them together again.
#ifndef VELKARO_CLI_PART_H
#define VELKARO_CLI_PART_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "cmdline/options.h"
#include "cli/output.h"
#include "cli/range.h"
#include "editor/editor_host.h"
#include "io/frame_io.h"
#include "io/output_file.h"
#include "media/parts.h"

namespace velkaro {

struct PartPick {
    int k = 0;  // from 1
    int n = 0;
};

// --chunk read and checked before any file opens: K/N with 1 <= K <= N, no
// other range flag beside it, an input file and an output whose kind keeps
// the part's tags.  None without --chunk.
std::optional<PartPick> part_args(const ParsedArgs &args);

// Part K's source frames of N parts of `total`: [first, end); the last part
// runs to the source's end (end -1), whatever the count said.
int64_t part_first(const PartPick &c, int64_t total);
int64_t part_end(const PartPick &c, int64_t total);

// A part on its way: the render writes `draft`, and finish_part() makes
// the part itself from it, with its label and the record of its frames.
// `part` holds the part's own name from the start, unnamed until complete,
// so that a name taken is refused at once and a killed render leaves no part.
struct PartOutput {
    std::string draft;
    std::string format;
    PartLabel label;
    std::unique_ptr<PendingFile> part;
};

// The part's range and label: the source's frames counted (from the
// container, else from its packets), `range` set to the part's, and the
// output asked for the video alone, into the draft.  The settings in the
// label are the ones on `host`, the keys of the settings that change
// (`keys`, KeyedSettings::keys_text) and the command line's encoder flags.
void apply_part(const PartPick &pick, const ParsedArgs &args, const EditorHost &host, const std::string &input,
                 const std::string &output, const VideoInfo &info, RenderRange *range, OutputOptions *settings,
                 PartOutput *out, const std::string &keys = "");

// The part made from its draft once the render is complete (the draft
// then gone).
void finish_part(PartOutput *out);

}  // namespace velkaro

#endif
