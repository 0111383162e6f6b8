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
// The Windows runtime spells this function with an underscore; the macro lets open_input use one
// name on both systems.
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

// Only fills in the search; finding the file and loading it are left to control/. Without --plugin
// the named file stays empty and the folders count.
std::unique_ptr<PluginModule> load_plugin(const ParsedArgs &args) {
    PluginSearch search;
    search.named = args.value("plugin").value_or("");
#ifdef _WIN32
    const std::string sep = "\\";
#else
    const std::string sep = "/";
#endif
    const std::string dir = program_folder();
    // The folders go from nearest to furthest. For a program in /opt/v/bin they are /opt/v/bin,
    // /opt/v/bin/../lib/velkaro and /opt/v/bin/../lib.
    search.folders = {dir, dir + sep + ".." + sep + "lib" + sep + "velkaro", dir + sep + ".." + sep + "lib"};
    search.how_to_name = "--plugin PATH";
    return load_plugin_file(find_plugin_file(search));
}

// Chooses the source by the shape of the arguments: none is the test card, .yc48 is raw frames,
// the rest goes to the media libraries if they are built in. --size is refused wherever it would
// have no effect. *shown_name is written before the source is opened, so it must not be null.
std::unique_ptr<FrameSource> open_input(const ParsedArgs &args, std::string *shown_name) {
    if (args.positional.size() > 1) throw UsageError("render takes one INPUT file");
    if (args.positional.empty()) {
        if (args.value("size")) throw UsageError("--size is for raw .yc48 input; the test card is 640x480");
        *shown_name = "test-card";
        return open_test_card();
    }
    const std::string input = args.positional[0];
    *shown_name = input;
    // Tested before the media branch, so raw frames open the same way in either build.
    if (has_extension(input, ".yc48")) {
        const auto size = args.value("size");
        if (!size) throw UsageError("raw .yc48 input needs its frame size (--size WxH)");
        // The size is read and checked before the file is opened, so a bad one is refused without
        // touching the input.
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
        // Descriptor 0 is standard input. Only the shown name changes below; open_media_source
        // still gets "-".
        if (isatty(0)) throw UsageError("standard input is a terminal: pipe a video into it (... | velkaro render -)");
        *shown_name = "standard input";
    }
    return open_media_source(input);
#else
    throw UsageError("unsupported input " + input + " (this build reads raw frames, .yc48, only)");
#endif
}

namespace {

// Each setting's text on the command line, by its spec; a refusal of one
// that a settings file gave names the file.
template <typename Each>
void for_each_given(const ParsedArgs &args, Each each) {
    // Walks the table and not the maps, so settings are handled in the table's order, whatever the
    // order on the command line. The kind picks the map first, and the index is looked up only
    // among settings of that kind.
    for (const SettingSpec &spec : setting_table()) {
        const auto &given = spec.kind == SettingKind::TrackBar ? args.tracks : args.checks;
        const auto it = given.find(spec.index);
        if (it == given.end()) continue;
        try {
            each(spec, it->second);
        } catch (const UsageError &e) {
            // from_file knows only settings that came from a file. For one typed as a flag the
            // bare throw passes the same exception on; otherwise the message gets the file's name
            // in front, as in "look.json: ...".
            const auto file = args.from_file.find(spec.name);
            if (file == args.from_file.end()) throw;
            throw UsageError(file->second + ": " + e.what());
        }
    }
}

}  // namespace

KeyedSettings keyed_settings(const ParsedArgs &args, const FILTER_DLL &def, keys::Rate rate) {
    KeyedSettings out(def, "--");
    for_each_given(args, [&](const SettingSpec &spec, const std::string &text) { out.set(spec, text, rate); });
    return out;
}

// Fills a KeyedSettings only to have set() throw on bad text, then drops it.
void check_keyed_settings(const ParsedArgs &args, const FILTER_DLL &def) {
    KeyedSettings out(def, "--");
    for_each_given(args, [&](const SettingSpec &spec, const std::string &text) {
        // A colon is the sign of a time: "0=100;40=500" is checked now, while "00:00:02=500" waits
        // for the real rate.
        if (text.find(':') == std::string::npos) out.set(spec, text, keys::Rate{});
    });
}

// A zero or negative part counts as unknown. Otherwise the fraction is kept whole, 30000/1001 for
// instance, with no rounding.
keys::Rate key_rate(const VideoInfo &info) {
    if (info.fps.num <= 0 || info.fps.den <= 0) return keys::Rate{};
    return keys::Rate{info.fps.num, info.fps.den};
}

// With the speed going from 100 to 101 at frame 10000, the angle goes from 10000 to 10100. One
// frame at speed 100 turns it by 1, hence the 100 frames in the text.
std::string speed_note(const KeyedSettings &settings) {
    const SettingSpec *speed = find_setting(SettingKind::TrackBar, TRACK_SPEED);
    if (speed == nullptr || !settings.present(*speed) || settings.setting(*speed).curve().constant()) return "";
    return "--speed changes over the clip: the filter's angle is the frame number x speed / 100, not a sum over "
           "the frames, so each change of speed makes the picture jump (at frame 10000 a step of 1 jumps as far "
           "as 100 frames of turning)";
}

// Everything is read and checked before put_at, so a refusal leaves the host as it was. Constant
// settings have the same value at each frame, so asking for frame 0 is enough.
void apply_settings(const ParsedArgs &args, EditorHost &host) {
    const KeyedSettings settings = keyed_settings(args, host.definition(), keys::Rate{});
    if (!settings.constant())
        throw UsageError("keys that change over the clip (" + settings.keys_text() +
                         ") are for velkaro render and sheet; here each setting takes one value");
    settings.put_at(host, 0);
}

// Loads in the order of side_file_table(), not of the command line. The first failure ends the
// loop by throwing, and files loaded before it are not taken back here.
void load_side_inputs(const ParsedArgs &args, EditorHost &host, const SideInputHooks &hooks) {
    for (const SideFileSpec &spec : side_file_table()) {
        const auto path = args.value(spec.name);
        if (!path) continue;
        const SideFileLoad load = load_side_file(host, spec.kind, *path, "--", hooks);
        // Printed before the result is looked at, so the plug-in's messages show after a
        // successful load too, and come ahead of our own reason after a failed one.
        for (const PluginMessage &m : load.messages) std::cerr << "velkaro: " << m.caption << ": " << m.text << '\n';
        if (!load.loaded) {
            if (!load.reason.empty()) std::cerr << "velkaro: " << load.reason << '\n';
            throw UserError(load.failure);
        }
        // A warning goes with a load that worked, so it is printed and the next file follows.
        if (!load.warning.empty()) std::cerr << "velkaro: warning: " << load.warning << '\n';
    }
}

}  // namespace velkaro
