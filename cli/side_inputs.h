// The plug-in's buttons, as `velkaro info` lists them (the side files the
// command line names load through cmdline/inputs.h).
#ifndef VELKARO_CLI_SIDE_INPUTS_H
#define VELKARO_CLI_SIDE_INPUTS_H

#include <ostream>
#include <string>

#include "cmdline/options.h"
#include "cmdline/inputs.h"  // load_side_inputs
#include "editor/editor_host.h"

namespace velkaro {

// The buttons the plug-in creates in its settings window.
void list_buttons(PluginModule &module, std::ostream &out);

}  // namespace velkaro

#endif
