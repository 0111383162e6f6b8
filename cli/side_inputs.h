// The side inputs of the command: --mask and --seq through the one loader
// (control/side_files.h), its words on standard error; `info` lists the
// buttons.
#ifndef VELKARO_CLI_SIDE_INPUTS_H
#define VELKARO_CLI_SIDE_INPUTS_H

#include <ostream>
#include <string>

#include "cli/options.h"
#include "control/side_files.h"
#include "editor/editor_host.h"

namespace velkaro {

// A seam for tests: after_check runs for each side file once it has been
// opened and checked, just before the plug-in is asked to read it.
using SideInputHooks = SideFileHooks;

// Loads what --mask and --seq name, on a started host with its source open.
// A load the plug-in refuses prints its message boxes on standard error,
// with the user's file name where the plug-in inserted the one it was
// given, then our own line on what is wrong, and throws UserError; a file
// that must not reach it (not a regular file) is a UsageError.
void load_side_inputs(const ParsedArgs &args, EditorHost &host, const SideInputHooks &hooks = {});

// The buttons the plug-in creates in its settings window.
void list_buttons(PluginModule &module, std::ostream &out);

}  // namespace velkaro

#endif
