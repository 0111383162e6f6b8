#ifndef VELKARO_CLI_COMMANDS_H
#define VELKARO_CLI_COMMANDS_H

#include <memory>
#include <string>

#include "cli/options.h"
#include "harness/harness.h"

namespace velkaro {

int run_render(const ParsedArgs &args);
int run_info(const ParsedArgs &args);

// The plug-in named by --plugin, or the one built or installed with the
// command.
std::unique_ptr<PluginModule> load_plugin(const ParsedArgs &args);

// Puts the command line's settings on the host, each checked against the
// plug-in's own ranges.
void apply_settings(const ParsedArgs &args, Host &host);

}  // namespace velkaro

#endif
