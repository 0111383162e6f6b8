// The command's flags: one table feeds the parser, --help and `info`.
#ifndef VELKARO_CLI_OPTIONS_H
#define VELKARO_CLI_OPTIONS_H

#include <map>
#include <optional>
#include <string>
#include <vector>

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

struct ParsedArgs {
    std::string command;              // render, info, help
    std::vector<std::string> positional;
    std::map<int, int> tracks;        // track index -> value
    std::map<int, bool> checks;       // check index -> ticked
    std::map<std::string, std::string> values;
    std::map<std::string, bool> switches;

    std::optional<std::string> value(const std::string &name) const;
    bool has(const std::string &name) const { return switches.count(name) != 0; }
};

// Throws UserError on an unknown flag or a missing or malformed value.
// Track-bar ranges are checked later, against the plug-in's own definition.
ParsedArgs parse_args(int argc, char **argv);

// A whole number within int, or UserError naming `what`.
int parse_int(const std::string &text, const std::string &what);
// "WxH" with two positive whole numbers.
void parse_size(const std::string &text, int *w, int *h);

std::string usage_text();

}  // namespace velkaro

#endif
