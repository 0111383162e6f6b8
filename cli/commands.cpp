// The commands' shared pieces: the command line's track-bar and check-box
// settings put on the plug-in (each checked against the plug-in's own
// range), and `velkaro info`, which lists what the plug-in offers.
#include "cli/commands.h"

#include <iostream>

#include "common/errors.h"
#include "cli/side_inputs.h"

namespace velkaro {

// Checks and sets one value at a time, so when a later one throws, the earlier ones are already on
// the host.
void apply_settings(const ParsedArgs &args, EditorHost &host) {
    const std::vector<TrackBar> bars = track_bars(host.definition());
    for (const auto &[index, value] : args.tracks) {
        // Looked up only so that the messages can name the flag as the user typed it.
        const FlagSpec *flag = nullptr;
        for (const FlagSpec &f : flag_table())
            if (f.kind == FlagKind::Track && f.index == index) flag = &f;
        // The flag table is the command's own and may know more bars than the loaded plug-in has,
        // so this test must come before the index is used.
        if (index >= static_cast<int>(bars.size()))
            throw UsageError(std::string("the plug-in has no track bar for --") + flag->name);
        const TrackBar &bar = bars[static_cast<size_t>(index)];
        // Both ends of the range are allowed.
        if (value < bar.minimum || value > bar.maximum)
            throw UsageError("--" + std::string(flag->name) + " " + std::to_string(value) + " is outside its range " +
                            std::to_string(bar.minimum) + " to " + std::to_string(bar.maximum));
        host.set_track(index, value);
    }
    const int checks = host.definition().check_n;
    for (const auto &[index, ticked] : args.checks) {
        if (index >= checks) throw UsageError("the plug-in has no check box " + std::to_string(index));
        host.set_check(index, ticked);
    }
}

int run_info(const ParsedArgs &args) {
    if (!args.positional.empty()) throw UsageError("info takes no arguments");
    auto module = load_plugin(args);
    // A reference into the loaded module, so `module` has to live until the listing is done.
    const FILTER_DLL &def = *module->definition();
    std::cout << "filter: " << filter_name(def) << '\n';
    std::cout << "plug-in: " << module->path() << '\n';
    std::cout << "track bars:\n";
    int i = 0;
    // The number printed is the bar's position in track_bars, the same index that apply_settings
    // uses.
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
    return 0;
}

}  // namespace velkaro
