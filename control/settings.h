// The filter's settings as every host of ours offers them: one table of the
// track bars and check boxes (the name each host spells its flag, property
// or field by, the index, the kind, the help in English), the label the
// plug-in itself shows, and one checked apply.  Ranges and defaults are never
// written here: they are read from the plug-in's own definition.
#ifndef VELKARO_CONTROL_SETTINGS_H
#define VELKARO_CONTROL_SETTINGS_H

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "common/errors.h"
#include "editor/editor_host.h"
#include "host/limits.h"

namespace velkaro {

enum class SettingKind {
    TrackBar,  // a whole number within the plug-in's range
    CheckBox,  // ticked or not
};

struct SettingSpec {
    const char *name;  // "radius": the command's --radius, the element's property, the page's field
    SettingKind kind;
    int index;          // TRACK_* or CHECK_* of host/limits.h
    const char *help;   // what it does, in English
    const char *title;  // its name in an effect panel, in English: "Radius"
};

// The four track bars and the seven check boxes a user sets, in the
// plug-in's order.  The check box of the radius sequence is not among them:
// loading a sequence ticks it (sequence_check()).
const std::vector<SettingSpec> &setting_table();
// The check box that a loaded radius sequence ticks: the page shows it as
// "seq".
const SettingSpec &sequence_check();
// By name ("radius"), or by kind and index; null when there is none.
const SettingSpec *find_setting(const std::string &name);
const SettingSpec *find_setting(SettingKind kind, int index);

// The label the plug-in shows for the setting in its settings window, in
// UTF-8; "" where its definition has none.
std::string setting_label(const FILTER_DLL &def, const SettingSpec &spec);

// A value the plug-in does not take: names the setting as the host spells
// it (`prefix` + name: "--radius" for the command, "radius" elsewhere), the
// value and the range.
class SettingRefused : public UsageError {
public:
    SettingRefused(const std::string &text, const SettingSpec &refused, long long given, int lowest, int highest)
        : UsageError(text), spec(&refused), value(given), minimum(lowest), maximum(highest) {}
    const SettingSpec *spec;
    long long value;
    int minimum, maximum;
};

// The range of a setting in the plug-in's definition: a track bar's own,
// 0 to 1 for a check box.  UsageError where the definition lacks it.
struct SettingRange {
    int minimum = 0;
    int maximum = 1;
    int default_value = 0;
};
SettingRange setting_range(const FILTER_DLL &def, const SettingSpec &spec, const char *prefix = "");

// Throws SettingRefused unless `value` is within the setting's range.
void check_setting(const FILTER_DLL &def, const SettingSpec &spec, long long value, const char *prefix = "");
// A value as the page and the element's string forms give it: a whole
// number, checked against the range; SettingRefused otherwise (naming the
// text as it came).
int parse_setting(const FILTER_DLL &def, const SettingSpec &spec, const std::string &text, const char *prefix = "");

// What a host holds of the settings: each track bar set or left at the
// plug-in's default, each check box ticked or not.  The sequence's check
// box goes with the sequence (control/side_files.h), not with these.
struct SettingValues {
    std::array<std::optional<int>, TRACK_COUNT> track{};
    std::array<bool, CHECK_COUNT> check{};

    bool operator==(const SettingValues &o) const { return track == o.track && check == o.check; }
    bool operator!=(const SettingValues &o) const { return !(*this == o); }
};

// The one checked apply: every track bar and check box of `values` on the
// host, each checked against the plug-in's range first (nothing is set when
// one is refused).
void apply_settings(EditorHost &host, const SettingValues &values, const char *prefix = "");

}  // namespace velkaro

#endif
