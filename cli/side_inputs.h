// The side inputs of the command: --mask and --seq press the plug-in's
// buttons and answer its file dialogs; `info` lists the buttons.
#ifndef VELKARO_CLI_SIDE_INPUTS_H
#define VELKARO_CLI_SIDE_INPUTS_H

#include <functional>
#include <ostream>
#include <string>

#include "cli/options.h"
#include "editor/editor_host.h"

namespace velkaro {

// A seam for tests: after_check runs for each side file once it has been
// opened and checked, just before the plug-in is asked to read it (flag:
// "mask" or "seq"; path: the file as the user named it).
struct SideInputHooks {
    std::function<void(const std::string &flag, const std::string &path)> after_check;
};

// Loads what --mask and --seq name, on a started host with its source open
// and nothing being saved.  Each file is opened once and checked (a regular
// file); on Linux the plug-in then reads that same open file, through
// /proc/self/fd, so that a name swapped in between is never read.  A load
// the plug-in refuses prints its message boxes on standard error, with the
// user's file name where the plug-in inserted the one it was given, then the
// command's own line on what is wrong, and throws UserError.
void load_side_inputs(const ParsedArgs &args, EditorHost &host, const SideInputHooks &hooks = {});

// A message of the plug-in (code page 932) in UTF-8, with `shown` (bytes of
// the system's file names) in place of `given`, the path the plug-in was
// given and inserted.
std::string plugin_message_text(const std::string &text, const std::string &given, const std::string &shown);

// The buttons the plug-in creates in its settings window.
void list_buttons(PluginModule &module, std::ostream &out);

}  // namespace velkaro

#endif
