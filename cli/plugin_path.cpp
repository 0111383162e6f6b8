// The command's plug-in: --plugin's file, else the first found beside the
// command, where it is installed (../lib/velkaro) or in the build tree
// (../lib), through control/'s one finder.
#include "cli/commands.h"
#include "control/plugin_file.h"

namespace velkaro {

std::unique_ptr<PluginModule> load_plugin(const ParsedArgs &args) {
    PluginSearch search;
    search.named = args.value("plugin").value_or("");
#ifdef _WIN32
    const std::string sep = "\\";
#else
    const std::string sep = "/";
#endif
    const std::string dir = program_folder();
    search.folders = {dir, dir + sep + ".." + sep + "lib" + sep + "velkaro", dir + sep + ".." + sep + "lib"};
    search.how_to_name = "--plugin PATH";
    return load_plugin_file(find_plugin_file(search));
}

}  // namespace velkaro
