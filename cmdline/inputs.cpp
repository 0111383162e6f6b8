// What a command line names (cmdline/inputs.h).  The plug-in: --plugin's
// file, else the first found beside the program, where it is installed
// (../lib/velkaro) or in the build tree (../lib), through control/'s one
// finder.
#include "cmdline/inputs.h"

#include <iostream>

#ifdef VELKARO_HAVE_MEDIA
#include "media/media.h"
#endif

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#else
#include <unistd.h>
#endif

#include "common/errors.h"
#include "control/frame_size.h"
#include "control/plugin_file.h"
#include "host/limits.h"
#include "io/raw_io.h"
#include "pictures/test_card.h"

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

std::unique_ptr<FrameSource> open_input(const ParsedArgs &args, std::string *shown_name) {
    if (args.positional.size() > 1) throw UsageError("render takes one INPUT file");
    if (args.positional.empty()) {
        if (args.value("size")) throw UsageError("--size is for raw .yc48 input; the test card is 640x480");
        *shown_name = "test-card";
        return open_test_card();
    }
    const std::string input = args.positional[0];
    *shown_name = input;
    if (has_extension(input, ".yc48")) {
        const auto size = args.value("size");
        if (!size) throw UsageError("raw .yc48 input needs its frame size (--size WxH)");
        int w = 0, h = 0;
        parse_size(*size, &w, &h);
        check_frame_size(w, h);
        return open_raw_source(input, w, h);
    }
#ifdef VELKARO_HAVE_MEDIA
    if (args.value("size")) throw UsageError("--size is for raw .yc48 input only");
    // "-": standard input, whatever the libraries find in it; a terminal
    // would only wait for keys that are never a video.
    if (input == "-") {
        if (isatty(0)) throw UsageError("standard input is a terminal: pipe a video into it (... | velkaro render -)");
        *shown_name = "standard input";
    }
    return open_media_source(input, args.has("quiet"));
#else
    throw UsageError("unsupported input " + input + " (this build reads raw frames, .yc48, only)");
#endif
}

SettingValues setting_values(const ParsedArgs &args) {
    SettingValues v;
    for (const auto &[index, value] : args.tracks)
        if (index >= 0 && index < TRACK_COUNT) v.track[static_cast<size_t>(index)] = value;
    for (const auto &[index, ticked] : args.checks)
        if (index >= 0 && index < CHECK_COUNT) v.check[static_cast<size_t>(index)] = ticked;
    return v;
}

void apply_settings(const ParsedArgs &args, EditorHost &host) {
    apply_settings(host, setting_values(args), "--");
}

void load_side_inputs(const ParsedArgs &args, EditorHost &host, const SideInputHooks &hooks) {
    for (const SideFileSpec &spec : side_file_table()) {
        const auto path = args.value(spec.name);
        if (!path) continue;
        const SideFileLoad load = load_side_file(host, spec.kind, *path, "--", hooks);
        for (const PluginMessage &m : load.messages) std::cerr << "velkaro: " << m.caption << ": " << m.text << '\n';
        if (!load.loaded) {
            if (!load.reason.empty()) std::cerr << "velkaro: " << load.reason << '\n';
            throw UserError(load.failure);
        }
        if (!load.warning.empty()) std::cerr << "velkaro: warning: " << load.warning << '\n';
    }
}

}  // namespace velkaro
