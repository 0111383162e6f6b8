// What a command line names, made ready for the filter: the plug-in file,
// the input (the test card, raw .yc48 frames, or whatever FFmpeg's
// libraries read), and the settings and side files put on a host, the
// side files' words on standard error.  The command and the preview both
// start from these.
#ifndef VELKARO_CMDLINE_INPUTS_H
#define VELKARO_CMDLINE_INPUTS_H

#include <memory>
#include <string>

#include "cmdline/options.h"
#include "control/settings.h"
#include "control/side_files.h"
#include "editor/editor_host.h"
#include "io/frame_io.h"

namespace velkaro {

// The plug-in named by --plugin, or the one built or installed beside the
// program.
std::unique_ptr<PluginModule> load_plugin(const ParsedArgs &args);

// The input: none for the test card, "-" for standard input; *shown_name
// is how messages name it.
std::unique_ptr<FrameSource> open_input(const ParsedArgs &args, std::string *shown_name);

// The command line's track bars and check boxes.
SettingValues setting_values(const ParsedArgs &args);
// Puts them on the host, each checked against the plug-in's own ranges.
void apply_settings(const ParsedArgs &args, EditorHost &host);

// Loads what --mask and --seq name, on a started host with its source open.
// A load the plug-in refuses prints its message boxes on standard error,
// with the user's file name where the plug-in inserted the one it was
// given, then our own line on what is wrong, and throws UserError; a file
// that must not reach it (not a regular file) is a UsageError.
using SideInputHooks = SideFileHooks;
void load_side_inputs(const ParsedArgs &args, EditorHost &host, const SideInputHooks &hooks = {});

}  // namespace velkaro

#endif
