// The settings as keys: each track bar and check box a keys::Setting checked
// against the plug-in's own range, its positions counting the source's
// frames; one frame's values worked out at once, and put on a host without
// checking them again.
#ifndef VELKARO_CONTROL_KEYED_SETTINGS_H
#define VELKARO_CONTROL_KEYED_SETTINGS_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "control/keys.h"
#include "control/settings.h"
#include "editor/editor_host.h"
#include "host/limits.h"

namespace velkaro {

// Every setting's whole value at one frame.
struct FrameSettings {
    std::array<int, TRACK_COUNT> track{};
    std::array<bool, CHECK_COUNT> check{};

    bool operator==(const FrameSettings &o) const { return track == o.track && check == o.check; }
    bool operator!=(const FrameSettings &o) const { return !(*this == o); }
};

// The track bars and check boxes of setting_table(), each given (a fixed
// value or keys) or left at the plug-in's default.  The check box of the
// radius sequence is never among them: it goes with the sequence, and put()
// leaves it as it is.
class KeyedSettings {
public:
    // Every setting of the plug-in's definition at its default; settings the
    // definition lacks are never put.
    explicit KeyedSettings(const FILTER_DLL &def, std::string prefix = "");

    // Reads the setting's keys, or a bare number, checked against the
    // plug-in's range (check boxes 0 and 1, always held, as the background
    // is): a
    // UsageError names the setting (with the prefix: "--radius"), the key
    // and the range.  Times in keys become frames at `rate`.
    void set(const SettingSpec &spec, std::string_view text, keys::Rate rate);
    // A fixed value, checked as above.
    void set_fixed(const SettingSpec &spec, long long value);

    bool given(const SettingSpec &spec) const;
    // The setting as it stands (its default where not given); the spec must
    // be in the definition.
    const keys::Setting &setting(const SettingSpec &spec) const;
    bool present(const SettingSpec &spec) const;
    // Whether every setting has one value over the whole clip.
    bool constant() const noexcept;

    // Every setting's whole value at a frame of the source (from 0): no
    // allocation, a few hundred nanoseconds.
    FrameSettings at(std::int64_t source_frame) const noexcept;
    // Puts one frame's values on the host, as they are (they came from
    // at(), so within range).
    void put(EditorHost &host, const FrameSettings &values) const noexcept;
    void put_at(EditorHost &host, std::int64_t source_frame) const noexcept { put(host, at(source_frame)); }

    // The keys of the settings that change over the clip, in the table's
    // order, each "name=KEYS" with the keys in frame numbers, separated by
    // spaces; "" when none does.  The same keys always give the same text.
    std::string keys_text() const;

private:
    int slot(const SettingSpec &spec) const;

    const FILTER_DLL *def_;
    std::string prefix_;
    // One slot a setting of setting_table(), in its order.
    std::array<std::optional<keys::Setting>, TRACK_COUNT + CHECK_COUNT> settings_{};
    std::array<bool, TRACK_COUNT + CHECK_COUNT> given_{};
    std::array<int, TRACK_COUNT + CHECK_COUNT> index_{};
    std::array<bool, TRACK_COUNT + CHECK_COUNT> track_{};
    int count_ = 0;
};

}  // namespace velkaro

#endif
