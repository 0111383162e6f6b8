// The settings as keys (control/keyed_settings.h): read and checked once
// against the plug-in's ranges, then worked out frame by frame.
#include "control/keyed_settings.h"

#include "common/errors.h"

namespace velkaro {

namespace {

keys::Range range_of(const FILTER_DLL &def, const SettingSpec &spec, const std::string &prefix) {
    const SettingRange r = setting_range(def, spec, prefix.c_str());
    keys::Range out;
    // The prefix is part of the name here because keys::Setting puts this name in front of its
    // refusals.
    out.setting = prefix + spec.name;
    out.min = r.minimum;
    out.max = r.maximum;
    // Check boxes and the background colour take no values between keys.
    out.held = spec.kind == SettingKind::CheckBox || (spec.kind == SettingKind::TrackBar && spec.index == TRACK_BACKGROUND);
    return out;
}

}  // namespace

// Keeps a pointer to def, which set() reads again later, so the definition must outlive this
// object.
KeyedSettings::KeyedSettings(const FILTER_DLL &def, std::string prefix) : def_(&def), prefix_(std::move(prefix)) {
    const std::vector<SettingSpec> &table = setting_table();
    count_ = static_cast<int>(table.size());
    for (int i = 0; i < count_; ++i) {
        const SettingSpec &spec = table[static_cast<size_t>(i)];
        const bool track = spec.kind == SettingKind::TrackBar;
        index_[static_cast<size_t>(i)] = spec.index;
        track_[static_cast<size_t>(i)] = track;
        // Comes after index_ and track_ are filled, so slot() still finds a setting the definition
        // lacks; its empty optional is what marks it as lacking.
        if (spec.index >= (track ? def.track_n : def.check_n)) continue;  // not in this definition
        const keys::Range range = range_of(def, spec, prefix_);
        const int default_value = setting_range(def, spec, prefix_.c_str()).default_value;
        // The Setting constructor checks the default against the range too, so a definition whose
        // default lies outside its own range throws here.
        settings_[static_cast<size_t>(i)].emplace(keys::Curve(static_cast<double>(default_value)), range);
    }
}

// Gives the position in setting_table(), not the plug-in's index. Kind and index are compared
// together, since a track bar and a check box may have the same index.
int KeyedSettings::slot(const SettingSpec &spec) const {
    for (int i = 0; i < count_; ++i)
        if (index_[static_cast<size_t>(i)] == spec.index &&
            track_[static_cast<size_t>(i)] == (spec.kind == SettingKind::TrackBar))
            return i;
    throw UsageError("no such setting as " + prefix_ + spec.name);
}

bool KeyedSettings::present(const SettingSpec &spec) const {
    return settings_[static_cast<size_t>(slot(spec))].has_value();
}

void KeyedSettings::set(const SettingSpec &spec, std::string_view text, keys::Rate rate) {
    const size_t i = static_cast<size_t>(slot(spec));
    if (!settings_[i]) {
        throw UsageError(std::string("the plug-in has no ") + (spec.kind == SettingKind::TrackBar ? "track bar" : "check box") +
                         " for " + prefix_ + spec.name);
    }
    // A copy, because emplace destroys the old setting and its range with it.
    keys::Range range = settings_[i]->range();
    // Either character marks the text as keys: "300" is read as a fixed value, "0=100;40=500" as a
    // curve.
    if (text.find('=') == std::string_view::npos && text.find(';') == std::string_view::npos) {
        // A fixed value, read and refused as every host reads one.
        const int v = parse_setting(*def_, spec, std::string(text), prefix_.c_str());
        settings_[i].emplace(keys::Curve(static_cast<double>(v)), std::move(range));
    } else {
        // The parse finishes before emplace touches the slot, so refused keys leave the earlier
        // setting standing.
        settings_[i].emplace(keys::Setting::parse(text, rate, std::move(range)));
    }
    // Reached only when nothing threw, so a refused text doesn't count as given.
    given_[i] = true;
}

// Goes through text to get the same checks as a typed value. A plain number holds no '=' or ';',
// so the empty rate is never used.
void KeyedSettings::set_fixed(const SettingSpec &spec, long long value) {
    set(spec, std::to_string(value), keys::Rate{});
}

bool KeyedSettings::given(const SettingSpec &spec) const { return given_[static_cast<size_t>(slot(spec))]; }

const keys::Setting &KeyedSettings::setting(const SettingSpec &spec) const {
    const auto &s = settings_[static_cast<size_t>(slot(spec))];
    // Without this check, a setting the definition lacks would be read through an empty optional.
    if (!s) throw UsageError("the plug-in has no " + prefix_ + spec.name);
    return *s;
}

bool KeyedSettings::constant() const noexcept {
    // Settings the definition lacks are passed over, and the first curve that changes settles the
    // answer.
    for (int i = 0; i < count_; ++i)
        if (settings_[static_cast<size_t>(i)] && !settings_[static_cast<size_t>(i)]->curve().constant()) return false;
    return true;
}

// Walks the table's slots but stores each value under the plug-in's index, which is where put()
// looks for it. Settings the definition lacks stay 0 or false.
FrameSettings KeyedSettings::at(std::int64_t source_frame) const noexcept {
    FrameSettings v;
    for (int i = 0; i < count_; ++i) {
        const auto &s = settings_[static_cast<size_t>(i)];
        if (!s) continue;
        // Already rounded and clamped to the range. Held settings step from key to key: a check
        // box with 0=0;40=1 is off up to frame 39 and on from 40.
        const int value = s->value_at(source_frame);
        const size_t index = static_cast<size_t>(index_[static_cast<size_t>(i)]);
        if (track_[static_cast<size_t>(i)])
            v.track[index] = value;
        else
            v.check[index] = value != 0;
    }
    return v;
}

void KeyedSettings::put(EditorHost &host, const FrameSettings &values) const noexcept {
    for (int i = 0; i < count_; ++i) {
        // Skipping these keeps the zeros that at() leaves for them from reaching the host.
        if (!settings_[static_cast<size_t>(i)]) continue;
        const int index = index_[static_cast<size_t>(i)];
        if (track_[static_cast<size_t>(i)])
            host.set_track(index, values.track[static_cast<size_t>(index)]);
        else
            host.set_check(index, values.check[static_cast<size_t>(index)]);
    }
}

std::string KeyedSettings::keys_text() const {
    std::string out;
    const std::vector<SettingSpec> &table = setting_table();
    for (int i = 0; i < count_; ++i) {
        const auto &s = settings_[static_cast<size_t>(i)];
        // Goes by the values, not the number of keys: 0=5;40=5 is constant and left out, while
        // 0=100;40=500 is written after the setting's name and '='.
        if (!s || s->curve().constant()) continue;
        if (!out.empty()) out += ' ';
        out += table[static_cast<size_t>(i)].name;
        out += '=';
        out += s->curve().to_string();
    }
    return out;
}

}  // namespace velkaro
