// `velkaro render`: the range, the checks and the render loop it shares
// with `velkaro demo` and `velkaro sheet`, in the headers below.
#ifndef VELKARO_CLI_RENDER_H
#define VELKARO_CLI_RENDER_H

#include <memory>
#include <string>

#include "cli/interrupt.h"
#include "cmdline/inputs.h"
#include "cmdline/options.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "cli/range.h"
#include "cli/render_checks.h"
#include "cli/render_loop.h"
#include "editor/editor_host.h"
#include "io/frame_io.h"


#endif
