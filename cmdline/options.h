// The velkaro program's command line: one table of flags feeds the parser,
// --help and the suggestions; the commands and which flags each takes.
#ifndef VELKARO_CMDLINE_OPTIONS_H
#define VELKARO_CMDLINE_OPTIONS_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "io/output_options.h"

namespace velkaro {

enum class FlagKind {
    Track,  // a track bar's value: --speed N
    Check,  // a check box: --ccw
    Value,  // a flag with a value of the command's own: --size WxH
    Switch, // a flag without a value of the command's own: --help
};

struct FlagSpec {
    const char *name;      // without the leading dashes
    FlagKind kind;
    int index;             // track bar or check box index, else -1
    const char *value_name;
    const char *help;
};

const std::vector<FlagSpec> &flag_table();
const FlagSpec *find_flag(const std::string &name);

// The commands: `velkaro NAME`, each taking the flags that are its own.
struct CommandSpec {
    const char *name;
    const char *usage;  // the usage line, after "usage: "
    const char *about;  // what it does, a few lines of its help
};

const std::vector<CommandSpec> &command_table();
const CommandSpec *find_command(const std::string &name);
// Whether the command takes the flag (--help and --version: every command).
bool command_takes(const std::string &command, const FlagSpec &flag);
// The commands that take the flag, for a message: "render and sheet".
std::string commands_taking(const FlagSpec &flag);

// The fewest insertions, deletions, substitutions and swaps of two
// neighbours that turn one word into the other, letters of either case
// counted alike.
size_t edit_distance(const std::string &a, const std::string &b);
// The flags (dashed: "--radius") or commands a mistyped word is most likely
// to be, best first; none when none is close.  Flags of `command` come
// first; others only where it has none close.
std::vector<std::string> flag_suggestions(const std::string &name, const std::string &command);
std::vector<std::string> command_suggestions(const std::string &name);
// What to type here instead of one of FFmpeg's options that is no flag of
// ours ("ss", "c:v", "pix_fmt", "vf", ...), or "" for any other name.
std::string ffmpeg_habit(const std::string &name);

struct ParsedArgs {
    std::string command;              // render, info, help
    std::vector<std::string> positional;
    // The filter's settings as given: a fixed value or keys, read against
    // the plug-in's ranges later (cmdline/inputs.h).  A check box given
    // without "=" is "1".
    std::map<int, std::string> tracks;  // track index -> value or keys
    std::map<int, std::string> checks;  // check index -> value or keys
    std::map<std::string, int> given_at;  // each flag's last place on the line (--settings: which win)
    std::map<std::string, std::string> from_file;  // setting -> the settings file it came from
    std::map<std::string, std::string> values;                 // the last of each
    std::map<std::string, std::vector<std::string>> repeated;  // every one, in order
    std::map<std::string, bool> switches;

    std::optional<std::string> value(const std::string &name) const;
    bool has(const std::string &name) const { return switches.count(name) != 0; }
};

// Throws UsageError on an unknown command, an unknown flag (with what was
// likely meant), a flag that is not the command's own (naming the command
// it is for), or a missing or malformed value.  The settings' values and
// keys are read later, against the plug-in's own definition.  `-i INPUT` is taken as the
// bare INPUT, `-y` as --overwrite, and the word after `--` as a bare word,
// whatever it starts with.
ParsedArgs parse_args(int argc, char **argv);

// A whole number within int, or UsageError naming `what`.
int parse_int(const std::string &text, const std::string &what);
// "WxH" with two positive whole numbers.
void parse_size(const std::string &text, int *w, int *h);
// A bit rate: a number with an optional k, M or G ("2M", "800k", "1.5M"),
// in bits a second; UsageError unless it is positive and within int64,
// naming `flag`.
int64_t parse_bitrate(const std::string &text, const std::string &flag = "--bitrate");

// The output's encoder settings from the command line (--crf, --vcodec,
// --preset, --bitrate, --pix-fmt, --encoder-opt, --acodec, --abitrate,
// --sample-rate, --channels, --threads, --overwrite,
// --quiet, --format, --no-audio, --no-subtitles), each value checked as far
// as it can be without the libraries; UsageError otherwise.
OutputOptions output_options(const ParsedArgs &args);
// Raw .yc48 output has no encoder: UsageError for any encoder setting.
void check_raw_output_settings(const OutputOptions &settings);

// The whole help, and one command's own (its usage, what it does, its
// flags and the exit statuses).
std::string usage_text();
std::string command_usage_text(const std::string &command);

}  // namespace velkaro

#endif
