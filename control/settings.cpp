// The one table of the filter's settings and its checked apply
// (control/settings.h).
#include "control/settings.h"

#include <cstring>

#include "control/setting_words.h"
#include "editor/text.h"

namespace velkaro {

// The table is built once, on the first call, and lives until the program ends. find_setting()
// hands out pointers into it and a SettingRefused keeps one, so its entries must not move or
// change while the program runs. Each index also picks an element of the arrays in SettingValues,
// so it has to stay below TRACK_COUNT or CHECK_COUNT.
const std::vector<SettingSpec> &setting_table() {
    static const std::vector<SettingSpec> table = {
        {"speed", SettingKind::TrackBar, TRACK_SPEED, "rotation speed, per cent of a degree a frame", "Speed"},
        {"radius", SettingKind::TrackBar, TRACK_RADIUS,
         "orbit radius, tenths of a per cent; 1000 passes through the quadrants' home centres", "Radius"},
        {"cut", SettingKind::TrackBar, TRACK_CUT, "share of each quadrant kept after cropping, per cent", "Cut"},
        {"bg", SettingKind::TrackBar, TRACK_BACKGROUND,
         "background colour: 0 black, 1 blue, 2 red, 3 magenta, 4 green, 5 cyan, 6 yellow, 7 white", "Background"},
        {"ccw", SettingKind::CheckBox, CHECK_COUNTER_CLOCKWISE, "turn counter-clockwise", "Counter-clockwise"},
        {"circle", SettingKind::CheckBox, CHECK_TRUE_CIRCLE, "true-circle orbit instead of the ellipse through the home centres", "True circle"},
        {"fixed90", SettingKind::CheckBox, CHECK_FIXED_90, "on the true circle, quadrants exactly 90 degrees apart", "Fixed 90 degrees"},
        {"blend", SettingKind::CheckBox, CHECK_BLEND, "average overlapping quadrants", "Blend"},
        {"ring", SettingKind::CheckBox, CHECK_RING, "ring overlap order (quadrant 1 stays over quadrant 4)", "Ring order"},
        {"swing", SettingKind::CheckBox, CHECK_SWING, "the radius swings during a turn, up to the radius", "Swing"},
        {"strong", SettingKind::CheckBox, CHECK_STRONG_SWING, "with swing: the strong swing", "Strong swing"},
    };
    return table;
}

// Kept apart from the table because apply_settings() walks the table alone: were this box in it,
// applying the other settings would untick the box that loading a sequence had ticked.
const SettingSpec &sequence_check() {
    static const SettingSpec spec = {"seq", SettingKind::CheckBox, CHECK_USE_SEQUENCE,
                                     "use the loaded radius sequence", "Use the sequence"};
    return spec;
}

// Matches the whole name, case included. "seq" is not found here, though the lookup by kind and
// index does answer for that box.
const SettingSpec *find_setting(const std::string &name) {
    for (const SettingSpec &s : setting_table())
        if (name == s.name) return &s;
    return nullptr;
}

const SettingSpec *find_setting(SettingKind kind, int index) {
    for (const SettingSpec &s : setting_table())
        if (s.kind == kind && s.index == index) return &s;
    if (kind == SettingKind::CheckBox && index == CHECK_USE_SEQUENCE) return &sequence_check();
    return nullptr;
}

std::string setting_label(const FILTER_DLL &def, const SettingSpec &spec) {
    const bool track = spec.kind == SettingKind::TrackBar;
    const int count = track ? def.track_n : def.check_n;
    char **names = track ? def.track_name : def.check_name;
    // A definition may have fewer settings than the table, no array of names, or a null name in
    // it; each of these gives an empty label, not an error.
    if (spec.index >= count || names == nullptr || names[spec.index] == nullptr) return "";
    return cp932_to_utf8(names[spec.index]);
}

namespace {

std::string shown(const SettingSpec &spec, const char *prefix) {
    return std::string(prefix != nullptr ? prefix : "") + spec.name;
}

}  // namespace

SettingRange setting_range(const FILTER_DLL &def, const SettingSpec &spec, const char *prefix) {
    SettingRange r;
    // A check box keeps the 0 to 1 that SettingRange starts with, so only the default is filled
    // in, and a default other than 0 counts as ticked.
    if (spec.kind == SettingKind::CheckBox) {
        const std::vector<CheckBox> boxes = check_boxes(def);
        // An index past the end means that this plug-in lacks the setting. That is a plain
        // UsageError, not a SettingRefused, as there is no range to report.
        if (spec.index >= static_cast<int>(boxes.size()))
            throw UsageError("the plug-in has no check box for " + shown(spec, prefix));
        r.default_value = boxes[static_cast<size_t>(spec.index)].default_value != 0 ? 1 : 0;
        return r;
    }
    const std::vector<TrackBar> bars = track_bars(def);
    if (spec.index >= static_cast<int>(bars.size()))
        throw UsageError("the plug-in has no track bar for " + shown(spec, prefix));
    const TrackBar &bar = bars[static_cast<size_t>(spec.index)];
    r.minimum = bar.minimum;
    r.maximum = bar.maximum;
    r.default_value = bar.default_value;
    return r;
}

// Takes a long long so that a number too big for an int is compared, and shown in the message, as
// it was given. Both ends of the range are allowed.
void check_setting(const FILTER_DLL &def, const SettingSpec &spec, long long value, const char *prefix) {
    const SettingRange r = setting_range(def, spec, prefix);
    if (value >= r.minimum && value <= r.maximum) return;
    throw SettingRefused(out_of_range_words(shown(spec, prefix), value, r.minimum, r.maximum,
                                            spec.kind == SettingKind::CheckBox),
                         spec, value, r.minimum, r.maximum);
}

int parse_setting(const FILTER_DLL &def, const SettingSpec &spec, const std::string &text, const char *prefix) {
    // Read before the text is parsed: a setting the plug-in lacks is reported as such whatever the
    // text says, and the refusal of a bad text needs the range for its words.
    const SettingRange r = setting_range(def, spec, prefix);
    long long v = 0;
    if (!read_whole(text, &v))
        throw SettingRefused(not_whole_words(shown(spec, prefix), text, r.minimum, r.maximum), spec, 0, r.minimum,
                             r.maximum);
    check_setting(def, spec, v, prefix);
    // Loses nothing: the check has just held v between two int limits.
    return static_cast<int>(v);
}

// Works in two passes over the table: the first only checks, the second only sets, so a refusal
// leaves the host as it was. Merging them would leave the settings before the refused one already
// changed.
void apply_settings(EditorHost &host, const SettingValues &values, const char *prefix) {
    const FILTER_DLL &def = host.definition();
    // Settings left as they are need not be in the plug-in's definition;
    // those given must, and within range.
    auto given = [&](const SettingSpec &spec) {
        // An unticked box counts as not given, so a plug-in without that box is refused only when
        // the box is ticked.
        return spec.kind == SettingKind::TrackBar ? values.track[spec.index].has_value() : values.check[spec.index];
    };
    auto present = [&](const SettingSpec &spec) {
        return spec.index < (spec.kind == SettingKind::TrackBar ? def.track_n : def.check_n);
    };
    for (const SettingSpec &spec : setting_table())
        if (given(spec))
            check_setting(def, spec, spec.kind == SettingKind::TrackBar ? *values.track[spec.index] : 1, prefix);
    for (const SettingSpec &spec : setting_table()) {
        // The first pass has already refused any given setting that is missing here, so what is
        // skipped was left alone by the user.
        if (!present(spec)) continue;
        // A track bar without a value goes back to the plug-in's default, and an unticked box is
        // cleared. With only the radius given, a speed set on the host earlier is therefore reset,
        // and the result does not depend on what was applied before.
        if (spec.kind == SettingKind::TrackBar)
            host.set_track(spec.index, values.track[spec.index] ? *values.track[spec.index]
                                                                 : setting_range(def, spec).default_value);
        else
            host.set_check(spec.index, values.check[spec.index]);
    }
}

}  // namespace velkaro
