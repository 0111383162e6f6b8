// Keys: a setting's value at each frame of a clip, written in the grammar of
// MLT 7.12's animated properties ("0=100;40=500;90|=0"), and its whole value.
#ifndef VELKARO_CONTROL_KEYS_H
#define VELKARO_CONTROL_KEYS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velkaro::keys {

// How the frames after a key, up to the next key, get their values.
enum class Interpolation : std::uint8_t {
    held,    // "|=": the key's own value
    linear,  // "=":  a straight line to the next key
    smooth,  // "~=": MLT's Catmull-Rom curve through the keys, spaced as if evenly
};

struct Key {
    std::int64_t frame = 0;  // the source's frame number, from 0
    double value = 0;
    Interpolation interpolation = Interpolation::linear;
};

// The source's frame rate, num / den frames a second; times in keys need it.
struct Rate {
    int num = 0;  // 0: unknown (keys with times are refused)
    int den = 1;
};

// The largest position a key can have (MLT counts frames in an int).
inline constexpr std::int64_t max_frame = 2147483647;

// A list of keys: a value for every frame.  Before the first key the first
// key's value holds, after the last key the last key's value.
class Curve {
public:
    // The fixed value 0.
    Curve();
    // A fixed value: one key at frame 0.
    explicit Curve(double fixed);
    // Keys at increasing frames (at least one); throws std::invalid_argument
    // if they are not.
    explicit Curve(std::vector<Key> keys);

    // Reads keys ("POSITION=VALUE;..." with the operators =, |= and ~=) or a
    // bare number (a fixed value).  A position is a frame number, a clock
    // time HH:MM:SS.mmm or a timecode HH:MM:SS:FF, the times converted to
    // frames with `rate` as MLT 7.12 converts them.  Throws UsageError with
    // the reason, naming the key, for everything else, including what MLT
    // reads silently into another meaning ("40$=500", "abc", "-5=1",
    // "1.5s=100").
    static Curve parse(std::string_view text, Rate rate);

    // The value at a frame, as MLT's mlt_properties_anim_get_double gives it
    // for the same keys, to the last bit.  No allocation: cheap enough for
    // every frame.  (Keys near the limits of a double can overflow between
    // them, to infinity or NaN, as in MLT; a Setting's range keeps them far
    // from it.)
    double value_at(std::int64_t frame) const noexcept;
    // The value of the last key at or before the frame (the first key's
    // before it), whatever the operators: for settings that are always held.
    double held_at(std::int64_t frame) const noexcept;

    const std::vector<Key> &keys() const noexcept { return keys_; }
    // Whether every frame has the same value.
    bool constant() const noexcept;
    // The keys in the grammar, positions as frame numbers, values in the
    // shortest form that reads back to the same double; a constant curve
    // written as its bare number.  parse(to_string(), any rate) gives the
    // same values at every frame.
    std::string to_string() const;

private:
    std::vector<Key> keys_;
};

// What a setting takes, as the plug-in defines it: whole numbers from min to
// max.  Check boxes (0 to 1) and the background (0 to 7) are held: each
// frame takes the last key at or before it, whatever operator it carries.
struct Range {
    std::string setting;  // the name messages give it ("radius", "--ccw")
    int min = 0;
    int max = 0;
    bool held = false;
};

// The rule for every setting's whole value: the nearest whole number, halves
// away from zero, clamped to min..max (a smooth curve may overshoot its
// keys).  For hosts that get the value as a double (MLT, GStreamer's
// control bindings).
int whole_value(double value, int min, int max) noexcept;

// A setting's keys checked against its range.
class Setting {
public:
    // Throws UsageError naming the setting, the key and the range when a key
    // is outside the range; for a held setting also when a key is not a
    // whole number.
    Setting(Curve curve, Range range);
    // Curve::parse and the checks above; parse errors also name the setting.
    static Setting parse(std::string_view text, Rate rate, Range range);

    // The setting's whole value at a frame (held or interpolated, then
    // whole_value).  No allocation.
    int value_at(std::int64_t frame) const noexcept;
    // The double value before rounding (held settings: the held key's).
    double raw_at(std::int64_t frame) const noexcept;

    const Curve &curve() const noexcept { return curve_; }
    const Range &range() const noexcept { return range_; }

private:
    Curve curve_;
    Range range_;
};

}  // namespace velkaro::keys

#endif
