// The velkaro program's flags and commands: one table each, the filter's
// settings and side files spelled from control/'s tables, and which command
// takes which flag.
#include "cmdline/options.h"

#include <cstring>
#include <iterator>
#include <sstream>

#include "cmdline/words.h"
#include "control/settings.h"
#include "control/side_files.h"

namespace velkaro {

// Builds the flag list once, on the first call, and returns the same vector from then on, so the
// pointers find_flag gives out into it stay good for the life of the program. The order of the
// entries is the order of the help, since flag_lines in cmdline/help.cpp walks the vector from
// front to back. Names stand here without dashes; dashed() puts them on for display. Which command
// takes an entry is not told here but in kOwners, matched by name.
const std::vector<FlagSpec> &flag_table() {
    // The command's own flags, with the filter's settings and side files
    // (control/) after --plugin, spelled from their one table.
    static const std::vector<FlagSpec> table = [] {
        // The -1 marks an entry that has no setting behind it; only the entries made from
        // setting_table() below carry an index. A Switch has nullptr for its value name, which
        // flag_lines takes as nothing to print after the flag.
        std::vector<FlagSpec> t = {
        {"i", FlagKind::Value, -1, "INPUT", "the input, as an INPUT without a flag is"},
        {"o", FlagKind::Value, -1, "OUTPUT",
         "output file, by extension: .mp4 .mkv .mov .webm .y4m .nut .gif .png (%d in the name: a sequence), "
         ".yc48 raw frames of editor pixels"},
        {"size", FlagKind::Value, -1, "WxH", "frame size of raw .yc48 input"},
        {"start", FlagKind::Value, -1, "N", "frame number the filter sees for source frame 0 (default 0)"},
        {"from", FlagKind::Value, -1, "N", "first source frame to render, counted from 0 (default 0)"},
        {"frames", FlagKind::Value, -1, "N", "render N frames (default: to the end)"},
        {"to", FlagKind::Value, -1, "N", "last source frame to render"},
        {"count", FlagKind::Value, -1, "N", "sheet: frames on the sheet, spread over one turn (default 12)"},
        {"chunk", FlagKind::Value, -1, "K/N", "render the K-th of N equal parts of the source's frames, video only, for velkaro join"},
        {"streams-from", FlagKind::Value, -1, "INPUT", "the source whose other streams, chapters and tags the joined file takes"},
        {"status", FlagKind::Value, -1, "FOLDER", "print which parts of a render FOLDER holds (done, missing, partial) and the frames left; exit 1 until all are done"},
        {"crf", FlagKind::Value, -1, "N", "the encoder's quality setting (x264, x265, VP9, AV1: constant rate factor; 0 to 63)"},
        {"format", FlagKind::Value, -1, "NAME", "kind of output, by its extension's name (needed with -o -): y4m nut mkv webm yc48"},
        {"vcodec", FlagKind::Value, -1, "NAME", "the video encoder (libx264, libx265, libvpx-vp9, ffv1, prores_ks, ...)"},
        {"preset", FlagKind::Value, -1, "NAME", "the encoder's preset"},
        {"bitrate", FlagKind::Value, -1, "RATE", "video bit rate (2M, 800k) instead of a quality setting"},
        {"pix-fmt", FlagKind::Value, -1, "NAME", "pixel format to encode in (yuv420p, yuv420p10le, yuv444p, ...)"},
        {"encoder-opt", FlagKind::Value, -1, "KEY=VALUE", "an option of the encoder's own (repeatable: one each)"},
        {"acodec", FlagKind::Value, -1, "NAME", "the audio encoder for every audio track (aac, libopus, flac, ...), or copy: each as it is"},
        {"abitrate", FlagKind::Value, -1, "RATE", "bit rate of the converted audio (128k, 1.5M)"},
        {"sample-rate", FlagKind::Value, -1, "N", "sample rate of the converted audio, Hz (48000, 44100, ...)"},
        {"channels", FlagKind::Value, -1, "N", "channels of the converted audio (1 mono, 2 stereo, ...)"},
        {"threads", FlagKind::Value, -1, "N", "at most N threads each for the decoder (never more than 6), the command's conversions and the encoder (default: by the cores the command may use)"},
        {"no-audio", FlagKind::Switch, -1, nullptr, "leave the audio out"},
        {"no-subtitles", FlagKind::Switch, -1, nullptr, "leave the subtitles out"},
        {"fit", FlagKind::Switch, -1, nullptr, "scale frames larger than the filter's limit down for the filter, and back"},
        {"overwrite", FlagKind::Switch, -1, nullptr, "replace an existing output file"},
        {"progress-json", FlagKind::Switch, -1, nullptr, "progress as JSON on standard error, one object a line: frame, total (null: not known), fps, elapsed (seconds)"},
        {"parent-pid", FlagKind::Value, -1, "PID", "end (leaving no output) when process PID, which started the render, ends: how velkaro preview starts its renders"},
        {"quiet", FlagKind::Switch, -1, nullptr, "no progress line, no notes and no closing line"},
        {"plugin", FlagKind::Value, -1, "PATH", "the plug-in file to load (default: the one installed with the command)"},
        };
        // Each setting keeps its own index, the key under which cmdline/inputs.cpp looks up its
        // text in args.tracks or args.checks. A setting added to setting_table() thus gets its
        // flag, its help line and its commands without a change here.
        for (const SettingSpec &setting : setting_table()) {
            // A track bar needs a value, shown as N|KEYS. A check box may stand alone, so it gets
            // no value name here and flag_lines writes its optional [=KEYS] instead.
            const bool track = setting.kind == SettingKind::TrackBar;
            t.push_back({setting.name, track ? FlagKind::Track : FlagKind::Check, setting.index,
                         track ? "N|KEYS" : nullptr, setting.help});
        }
        // Side files become plain Value flags with index -1, so nothing but the name tells them
        // from a flag such as --crf. That is why filter_setting compares names, and
        // load_side_inputs asks for them by the same name.
        for (const SideFileSpec &file : side_file_table())
            t.push_back({file.name, FlagKind::Value, -1, "FILE", file.help});
        t.push_back({"settings", FlagKind::Value, -1, "FILE",
                     "the settings and side files of a JSON file (docs/settings.md); flags after it win"});
        t.push_back({"save-settings", FlagKind::Value, -1, "FILE", "write the settings in force to a JSON file"});
        // Kept apart from the first block so that these come after the generated entries, and so
        // at the end of the help.
        const FlagSpec after[] = {
        {"port", FlagKind::Value, -1, "N", "the port to listen on (default: a free one)"},
        {"no-open", FlagKind::Switch, -1, nullptr, "don't open the page in the browser"},
        {"listen", FlagKind::Value, -1, "ADDR", "listen on ADDR too (anyone who reaches it with the token can use it)"},
        {"page", FlagKind::Value, -1, "DIR", "the page's folder to serve (default: the one installed with the command)"},
        {"help", FlagKind::Switch, -1, nullptr, "show this help"},
        {"version", FlagKind::Switch, -1, nullptr, "show the version and exit"},
        };
        t.insert(t.end(), std::begin(after), std::end(after));
        return t;
    }();
    return table;
}

namespace {

// Short names FFmpeg's users type, for flags of the table.
struct Alias {
    // Both names are without dashes, and `name` must be spelled as in flag_table(), or find_flag
    // can't resolve the alias.
    const char *alias;
    const char *name;
};
// -i and -o are not here because they are one-letter entries of flag_table() itself.
const Alias kAliases[] = {{"h", "help"}, {"y", "overwrite"}};

}  // namespace

// Goes from the table's name to the short one, for the help: "overwrite" gives "y". Most flags
// have no alias, so nullptr is an ordinary answer that the caller has to test.
const char *alias_of(const char *name) {
    for (const Alias &a : kAliases)
        if (std::strcmp(a.name, name) == 0) return a.alias;
    return nullptr;
}

// The length alone decides: "o" becomes "-o" and "crf" becomes "--crf". Aliases go through here
// too, so "y" is shown as "-y".
std::string dashed(const std::string &name) {
    return (name.size() == 1 ? "-" : "--") + name;
}

// Takes a name without its dashes and compares it whole, so a shortened flag name is not found.
// Table names are tried first, then aliases: "y" matches no entry, is looked up again as
// "overwrite", and ends at that entry. An alias must therefore lead to a real entry and not back
// to itself, or the call would not end. An unknown name gives nullptr.
const FlagSpec *find_flag(const std::string &name) {
    for (const FlagSpec &f : flag_table())
        if (name == f.name) return &f;
    for (const Alias &a : kAliases)
        if (name == a.alias) return find_flag(a.name);
    return nullptr;
}

// Each entry holds the name, the usage line and the text that command_usage_text prints. The texts
// are streamed and not used as a format, so the % in img%04d.png needs no doubling. The names are
// what kOwners must spell, and a command added here gets --help and --version through their "*".
const std::vector<CommandSpec> &command_table() {
    static const std::vector<CommandSpec> table = {
        {"render", "velkaro render [[-i] INPUT] -o OUTPUT [options] [-- INPUT]",
         "Renders INPUT through the filter into OUTPUT, by its extension; every audio and subtitle track,\n"
         "attachment, chapter and tag goes along.  INPUT: a video file, a picture, a numbered picture\n"
         "sequence (img%04d.png), - for standard input, or raw .yc48 frames (with --size); without INPUT,\n"
         "the built-in test card (640x480, 30 fps, 12 s).  -o - writes standard output (with --format).\n"},
        {"sheet", "velkaro sheet [[-i] INPUT] -o SHEET.png [--count N] [options]",
         "Shows --count frames of one whole turn side by side, each with its frame number, in one\n"
         "picture; without INPUT, of the built-in test card.\n"},
        {"preview", "velkaro preview [[-i] INPUT] [options] [--port N] [--no-open] [--listen ADDR]",
         "Shows the filtered frame of INPUT live in the browser, beside the settings window's controls,\n"
         "and follows every change at once; without INPUT, the built-in test card.  It listens on\n"
         "127.0.0.1 only (and ::1), at the address it prints with its token, until Ctrl-C.  The\n"
         "settings flags give the starting state.  More in docs/preview.md.\n"},
        {"demo", "velkaro demo [DIR] [--frames N] [--overwrite] [--quiet]",
         "Renders the test card with a few settings into DIR (default velkaro-demo), an .mp4 and a .gif\n"
         "each; --frames N shortens every clip.\n"},
        {"join", "velkaro join PART... -o OUTPUT [--streams-from INPUT] [--overwrite] [--quiet] | velkaro join --status FOLDER",
         "Joins the parts of a render made with --chunk K/N into OUTPUT, in the order of their ranges,\n"
         "without encoding their video again; --streams-from takes the source's audio, subtitles,\n"
         "chapters and tags, once.  Parts that are missing, overlap, or come from another source or\n"
         "other settings are refused by name, and so is a part cut short or holding other frames than\n"
         "its record says.  --status FOLDER prints which parts a folder holds, done, missing or\n"
         "partial, and how many frames are left.\n"},
        {"web", "velkaro web [--page DIR] [--port N] [--no-open]",
         "Serves the filter's page (the plug-in built to WebAssembly) on 127.0.0.1 only, at the address\n"
         "it prints, and opens it in the browser, until Ctrl-C.  Clips opened on the page are filtered\n"
         "and exported in the browser and never leave this machine.  More in docs/web.md.\n"},
        {"info", "velkaro info [--plugin PATH] [--settings FILE]",
         "Prints the filter's name, its track bars (name, range, default), check boxes and buttons, as\n"
         "the plug-in defines them; with --settings, what the settings file holds, checked against them.\n"},
        {"help", "velkaro help [COMMAND]", "Prints the help, or one command's own.\n"},
    };
    return table;
}

// Only the exact name matches; there are no aliases for commands. An unknown name gives nullptr,
// which command_usage_text answers with the whole help.
const CommandSpec *find_command(const std::string &name) {
    for (const CommandSpec &c : command_table())
        if (name == c.name) return &c;
    return nullptr;
}

namespace {

// The commands of the flags that are not render's alone.  The settings of
// the filter (track bars, check boxes, side files) are render's and sheet's.
struct Owners {
    // Spelled as in flag_table(), without dashes: owners_of compares the two texts.
    const char *flag;
    const char *commands;  // space-separated
};
// A flag that is missing here falls back to the default in owners_of: render alone for --crf or
// --chunk, render, sheet and preview for the filter's own settings. An entry replaces that default
// and doesn't add to it, so render has to be named again where it still applies. A misspelled
// command matches nothing and is not reported.
const Owners kOwners[] = {
    {"help", "*"},           {"version", "*"},          {"plugin", "render sheet preview demo info"},
    {"i", "render sheet preview"}, {"o", "render sheet join"}, {"size", "render sheet preview"},
    {"start", "render preview"}, {"fit", "render preview"},
    {"port", "preview web"}, {"no-open", "preview web"}, {"listen", "preview"}, {"page", "web"},
    {"count", "sheet"},      {"overwrite", "render sheet demo join"}, {"quiet", "render sheet demo join"},
    {"frames", "render demo"}, {"to", "render demo"},   {"streams-from", "join"},
    {"status", "join"},
    {"settings", "render sheet info"}, {"save-settings", "render"},
};

// The filter's settings and side files (control/'s tables).
bool filter_setting(const FlagSpec &f) {
    // The kind is enough here, because flag_table() gives Track and Check only to entries made
    // from setting_table().
    if (f.kind == FlagKind::Track || f.kind == FlagKind::Check) return true;
    for (const SideFileSpec &file : side_file_table())
        if (std::strcmp(file.name, f.name) == 0) return true;
    return false;
}

// Works out the commands in three steps, each overriding the one before: render, then the wider
// list for a filter setting, then the flag's entry in kOwners. command_takes and commands_taking
// both ask here, so the flags accepted by that test and those named in messages can't drift apart.
std::vector<std::string> owners_of(const FlagSpec &f) {
    std::string list = "render";
    if (filter_setting(f)) list = "render sheet preview";
    // The loop doesn't stop at a match, so if a flag were listed twice the later entry would win.
    for (const Owners &o : kOwners)
        if (std::strcmp(o.flag, f.name) == 0) list = o.commands;
    std::vector<std::string> out;
    // "*" is expanded from command_table(), help included, and not split into words as the other
    // lists are.
    if (list == "*") {
        for (const CommandSpec &c : command_table()) out.push_back(c.name);
        return out;
    }
    // Splits at white space: "render sheet join" gives three names, in the order written, which is
    // the order commands_taking shows them in.
    std::istringstream words(list);
    for (std::string w; words >> w;) out.push_back(w);
    return out;
}
}  // namespace

// Puts `last` before the final item and a comma before the others between: a, b, c with " or "
// gives "a, b or c". One item comes back as it is and an empty list as an empty string.
std::string joined(const std::vector<std::string> &items, const char *last) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += i + 1 == items.size() ? last : ", ";
        out += items[i];
    }
    return out;
}

// An empty or unknown command takes no flag at all, so flag_lines has to treat its "" for all
// commands before it asks here.
bool command_takes(const std::string &command, const FlagSpec &flag) {
    for (const std::string &c : owners_of(flag))
        if (c == command) return true;
    return false;
}

// The list as words for a message: for --port, preview and web. Only --help and --version list the
// help command, through "*", so the removal changes nothing for other flags.
std::string commands_taking(const FlagSpec &flag) {
    std::vector<std::string> list = owners_of(flag);
    // help takes only --help and --version, and needs no naming.
    list.erase(std::remove(list.begin(), list.end(), "help"), list.end());
    return joined(list);
}
}  // namespace velkaro
