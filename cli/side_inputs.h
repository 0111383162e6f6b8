// The side inputs of the command: --mask and --seq press the plug-in's
// buttons and answer its file dialogs; `info` lists the buttons.
#ifndef VELKARO_CLI_SIDE_INPUTS_H
#define VELKARO_CLI_SIDE_INPUTS_H

#include <ostream>

#include "cli/options.h"
#include "editor/editor_host.h"

namespace velkaro {

// Loads what --mask and --seq name, on a started host with its source open
// and nothing being saved.  A load the plug-in refuses prints its message
// boxes on standard error and throws UserError.
void load_side_inputs(const ParsedArgs &args, EditorHost &host);

// The buttons the plug-in creates in its settings window.
void list_buttons(PluginModule &module, std::ostream &out);

}  // namespace velkaro

#endif
