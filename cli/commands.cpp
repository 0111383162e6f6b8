// The commands' shared pieces: the command line's track-bar and check-box
// settings put on the plug-in (each checked against the plug-in's own
// range), and `velkaro info`, which lists what the plug-in offers.
#include "cli/commands.h"

#include <iostream>
#include <optional>

#include "common/errors.h"
#include "cli/side_inputs.h"
#include "cmdline/settings_file.h"
#include "host/limits.h"

namespace velkaro {

int run_info(const ParsedArgs &args) {
    if (!args.positional.empty()) throw UsageError("info takes no arguments");
    // The settings file read, and checked, before anything is printed.
    std::optional<SettingsFile> settings;
    if (const auto file = args.value("settings")) settings = read_settings_file(*file);
    auto module = load_plugin(args);
    const FILTER_DLL &def = *module->definition();
    const std::string described = settings ? describe_settings_file(*settings, def) : "";
    std::cout << "filter: " << filter_name(def) << '\n';
    std::cout << "plug-in: " << module->path() << '\n';
    std::cout << "track bars:\n";
    int i = 0;
    for (const TrackBar &t : track_bars(def)) {
        std::cout << "  " << i++ << "  " << t.name << "  range " << t.minimum << " to " << t.maximum << ", default "
                  << t.default_value << '\n';
    }
    std::cout << "check boxes:\n";
    i = 0;
    for (const CheckBox &c : check_boxes(def)) {
        std::cout << "  " << i++ << "  " << c.name << (c.default_value ? "  (ticked by default)" : "") << '\n';
    }
    list_buttons(*module, std::cout);
    std::cout << described;
    return 0;
}

}  // namespace velkaro
