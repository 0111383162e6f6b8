// The velkaro command's commands, each the whole of one `velkaro NAME`, and
// what they share: the plug-in to load and the settings to put on it.
#ifndef VELKARO_CLI_COMMANDS_H
#define VELKARO_CLI_COMMANDS_H

#include <memory>
#include <string>

#include "cli/options.h"
#include "control/settings.h"
#include "editor/editor_host.h"

namespace velkaro {

// Each returns the command's exit status, or throws one of common/errors.h.
int run_render(const ParsedArgs &args);
int run_info(const ParsedArgs &args);
int run_demo(const ParsedArgs &args);
int run_sheet(const ParsedArgs &args);
int run_join(const ParsedArgs &args);

// The plug-in named by --plugin, or the one built or installed with the
// command.
std::unique_ptr<PluginModule> load_plugin(const ParsedArgs &args);

// The command line's track bars and check boxes.
SettingValues setting_values(const ParsedArgs &args);
// Puts them on the host, each checked against the plug-in's own ranges.
void apply_settings(const ParsedArgs &args, EditorHost &host);

}  // namespace velkaro

#endif
