// The velkaro command's commands, each the whole of one `velkaro NAME`, and
// what they share (cmdline/inputs.h).
#ifndef VELKARO_CLI_COMMANDS_H
#define VELKARO_CLI_COMMANDS_H

#include <memory>
#include <string>

#include "cmdline/options.h"
#include "cmdline/inputs.h"  // the plug-in, input, settings and side files named
#include "editor/editor_host.h"

namespace velkaro {

// Each returns the command's exit status, or throws one of common/errors.h.
int run_render(const ParsedArgs &args);
int run_info(const ParsedArgs &args);
int run_demo(const ParsedArgs &args);
int run_sheet(const ParsedArgs &args);
int run_join(const ParsedArgs &args);



}  // namespace velkaro

#endif
