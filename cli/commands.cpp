#include "cli/commands.h"

#include <iostream>

#include "cli/errors.h"
#include "cli/side_inputs.h"
#include "cli/video_io.h"
#include "compose_limits.h"

namespace velkaro {

void apply_settings(const ParsedArgs &args, Host &host) {
    const std::vector<TrackBar> bars = track_bars(host.definition());
    for (const auto &[index, value] : args.tracks) {
        const FlagSpec *flag = nullptr;
        for (const FlagSpec &f : flag_table())
            if (f.kind == FlagKind::Track && f.index == index) flag = &f;
        if (index >= static_cast<int>(bars.size()))
            throw UserError(std::string("the plug-in has no track bar for --") + flag->name);
        const TrackBar &bar = bars[static_cast<size_t>(index)];
        if (value < bar.minimum || value > bar.maximum)
            throw UserError("--" + std::string(flag->name) + " " + std::to_string(value) + " is outside its range " +
                            std::to_string(bar.minimum) + " to " + std::to_string(bar.maximum));
        host.set_track(index, value);
    }
    const int checks = host.definition().check_n;
    for (const auto &[index, ticked] : args.checks) {
        if (index >= checks) throw UserError("the plug-in has no check box " + std::to_string(index));
        host.set_check(index, ticked);
    }
}

int run_info(const ParsedArgs &args) {
    if (!args.positional.empty()) throw UserError("info takes no arguments");
    auto module = load_plugin(args);
    const FILTER_DLL &def = *module->definition();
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
    return 0;
}

namespace {

void check_frame_size(int w, int h) {
    if (w > kFrameMaxWidth || h > kFrameMaxHeight)
        throw UserError("frames of " + std::to_string(w) + "x" + std::to_string(h) + " are larger than the filter's limit of " +
                        std::to_string(kFrameMaxWidth) + "x" + std::to_string(kFrameMaxHeight));
}

}  // namespace

int run_render(const ParsedArgs &args) {
    if (args.positional.size() != 1)
        throw UserError(args.positional.empty() ? "render needs an INPUT file" : "render takes one INPUT file");
    const std::string input = args.positional[0];
    const auto output = args.value("o");
    if (!output || output->empty()) throw UserError("render needs an output file (-o OUTPUT)");
    if (*output == input) throw UserError("the output would overwrite the input " + input);
    int start = 0;
    if (auto s = args.value("start")) start = parse_int(*s, "--start");

    if (!has_extension(input, ".yc48")) throw UserError("unsupported input " + input + " (raw frames end in .yc48)");
    if (!has_extension(*output, ".yc48"))
        throw UserError("unsupported output " + *output + " (raw frames end in .yc48)");
    const auto size = args.value("size");
    if (!size) throw UserError("raw .yc48 input needs its frame size (--size WxH)");
    int w = 0, h = 0;
    parse_size(*size, &w, &h);
    check_frame_size(w, h);

    auto module = load_plugin(args);
    Host host(*module);
    apply_settings(args, host);

    auto source = open_raw_source(input, w, h);
    const int64_t total = source->info().frame_count;
    if (total > 0 && static_cast<int64_t>(start) + total - 1 > INT32_MAX)
        throw UserError("--start " + std::to_string(start) + " puts frame numbers beyond the editor's range");

    PendingFile out(*output);
    auto sink = create_raw_sink(out.temp_path(), w, h);

    host.open_source(input);
    host.start();
    load_side_inputs(args, host);
    host.set_saving(true);
    Frame frame(w, h);
    int64_t n = 0;
    while (source->read(frame)) {
        host.process(frame, static_cast<int>(start + n), static_cast<int>(total));
        sink->write(frame);
        ++n;
    }
    host.set_saving(false);
    host.stop();
    sink->finish();
    out.commit();
    return 0;
}

}  // namespace velkaro
