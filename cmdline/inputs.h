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
#include "control/keyed_settings.h"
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

// The command line's track bars and check boxes, each a fixed value or
// keys, read and checked against the plug-in's own ranges (a UsageError
// names the flag, the key and the range); times in keys become frames at
// `rate`, the source's.
KeyedSettings keyed_settings(const ParsedArgs &args, const FILTER_DLL &def, keys::Rate rate);
// The same checks before the source is open, so that bad keys are refused
// before anything is: every setting but those whose keys hold times, which
// need the source's frame rate (keyed_settings reads them once it is open).
void check_keyed_settings(const ParsedArgs &args, const FILTER_DLL &def);
// The source's frame rate, for times in keys (unknown: times refused).
keys::Rate key_rate(const VideoInfo &info);
// The one note for a speed that changes over the clip ("" when it does
// not): the filter's angle is the frame number x speed / 100, so every
// change of speed makes the picture jump.
std::string speed_note(const KeyedSettings &settings);

// Puts fixed settings on the host, each checked against the plug-in's own
// ranges; keys that change over the clip are refused here (for a host
// that takes one value a setting).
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
