// `velkaro render`: the choice of input; the range, the checks and the
// render loop it shares with `velkaro demo` and `velkaro sheet` are in the
// headers below.
#ifndef VELKARO_CLI_RENDER_H
#define VELKARO_CLI_RENDER_H

#include <memory>
#include <string>

#include "cli/interrupt.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "cli/range.h"
#include "cli/render_checks.h"
#include "cli/render_loop.h"
#include "editor/editor_host.h"
#include "io/frame_io.h"

namespace velkaro {

// INPUT by its name: raw .yc48 (with --size), else whatever the media
// library reads; no INPUT: the test card.
std::unique_ptr<FrameSource> open_input(const ParsedArgs &args, std::string *shown_name);

}  // namespace velkaro

#endif
