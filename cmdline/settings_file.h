// Settings files: --settings FILE (JSON: one member a setting, named as its
// flag without dashes, holding a number, a boolean or a string of keys;
// "mask" and "seq" holding file names relative to the settings file; a
// "preview" member of the page's own, ignored here) read into the command
// line, the flags after --settings winning; --save-settings written; and
// what a file holds, for `velkaro info --settings FILE`.
#ifndef VELKARO_CMDLINE_SETTINGS_FILE_H
#define VELKARO_CMDLINE_SETTINGS_FILE_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cmdline/options.h"
#include "control/keyed_settings.h"

namespace velkaro {

struct SettingsFile {
    std::string path;
    // In the file's order: the setting's name and its value or keys as text
    // ("500", "0=100;40=500"; a boolean as 1 or 0).
    std::vector<std::pair<std::string, std::string>> settings;
    // The side files, relative names taken from the settings file's folder.
    std::optional<std::string> mask, seq;
};

// Reads a settings file.  UsageError, naming the file, for one that can't
// be read, isn't JSON or a JSON object, has a member of another type, or a
// member that is none of the above (with the name likely meant).
SettingsFile read_settings_file(const std::string &path);

// The command line with the settings file of --settings (if any) put in:
// its members in place of the flags before --settings, below those after.
ParsedArgs with_settings_file(const ParsedArgs &args);

// A settings file of the settings in force: every setting of the plug-in,
// a fixed track bar as a number, a fixed check box as a boolean, keys as
// their string, and the side files the command line names, as whole paths.
std::string settings_file_text(const KeyedSettings &settings, const ParsedArgs &args);

// Refuses, before anything is made, a --save-settings that would replace a
// file without --overwrite, or is the input or the output.
void check_save_settings(const ParsedArgs &args);
// Writes `text` to --save-settings' file in one piece (a file beside it,
// renamed over it), if the command line names one.
void save_settings(const ParsedArgs &args, const std::string &text);

// What a settings file holds, one line a member, each setting checked
// against the plug-in's ranges (keys with times: at the source's rate, when
// rendering).
std::string describe_settings_file(const SettingsFile &file, const FILTER_DLL &def);

}  // namespace velkaro

#endif
