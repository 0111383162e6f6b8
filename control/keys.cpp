// Keys: reading MLT 7.12's grammar of animated properties, the value at a
// frame (held, linear, MLT's smooth curve) and the whole value of a setting.
#include "control/keys.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "common/errors.h"

namespace velkaro::keys {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), is_digit);
}

std::string quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

// A whole number of at most 9 digits (no sign), or -1.
std::int64_t small_whole(std::string_view s) {
    if (!all_digits(s) || s.size() > 9) return -1;
    std::int64_t v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}

// A decimal number: an optional sign, digits with an optional fraction
// ("5", "-2.5", "5.", ".5").  MLT reads more ("50%", "0x10", "1e3", "inf",
// "100abc" as 100): those are refused.
bool read_number(std::string_view s, double &out) {
    std::string_view body = s;
    bool plus = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        plus = body.front() == '+';
        body.remove_prefix(1);
    }
    bool digit = false, point = false;
    for (char c : body) {
        if (is_digit(c)) {
            digit = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    if (!digit) return false;
    std::string_view text = plus ? body : s;
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return false;
    out = v == 0 ? 0.0 : v;  // no -0
    return true;
}

// Nearest, halves to even, as MLT rounds a clock time's seconds to frames.
double round_half_even(double x) {
    double low = std::floor(x);
    double rest = x - low;  // exact
    if (rest > 0.5 || (rest == 0.5 && std::fmod(low, 2.0) != 0)) return low + 1;
    return low;
}

[[noreturn]] void refuse(std::string message) { throw UsageError(message); }

std::string key_named(std::string_view item) { return "key " + quoted(item); }

const char *const time_forms = "a clock time HH:MM:SS.mmm or a timecode HH:MM:SS:FF";

// "1.5s", "2s", "1.5": what the command's --from takes, or a fraction of a
// frame.  MLT reads them as the whole frame before the point (1.5s as frame
// 1); here they are refused, with the clock time that was likely meant.
bool looks_like_seconds(std::string_view p) {
    std::string_view n = p;
    bool s = !n.empty() && n.back() == 's';
    if (s) n.remove_suffix(1);
    auto point = n.find('.');
    std::string_view whole = n.substr(0, point);
    std::string_view fraction = point == std::string_view::npos ? std::string_view() : n.substr(point + 1);
    if (!(s || point != std::string_view::npos)) return false;
    return (whole.empty() || all_digits(whole)) && (fraction.empty() || all_digits(fraction)) &&
           !(whole.empty() && fraction.empty());
}

std::string clock_for_seconds(std::string_view p) {
    std::string_view n = p;
    if (!n.empty() && n.back() == 's') n.remove_suffix(1);
    auto point = n.find('.');
    std::string_view whole = n.substr(0, point);
    std::string_view fraction = point == std::string_view::npos ? std::string_view() : n.substr(point + 1);
    std::int64_t s = whole.empty() ? 0 : small_whole(whole);
    if (s < 0 || fraction.size() > 3) return {};
    std::string ms(fraction);
    ms.resize(3, '0');
    char out[64];
    std::snprintf(out, sizeof out, "%02lld:%02lld:%02lld.%s", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60), ms.c_str());
    return out;
}

// A key's position in frames: a frame number, a clock time or a timecode.
std::int64_t read_position(std::string_view p, Rate rate, std::string_view item) {
    if (p.empty()) refuse(key_named(item) + " has no position before its '='");
    if (p.front() == '-')
        refuse(key_named(item) + ": a position can't be negative (positions count the source's frames from 0)");
    if (all_digits(p)) {
        std::string_view digits = p;
        while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
        std::int64_t v = digits.size() <= 10 ? 0 : max_frame + 1;
        if (digits.size() <= 10)
            for (char c : digits) v = v * 10 + (c - '0');
        if (v > max_frame)
            refuse(key_named(item) + ": position " + std::string(p) + " is past the last frame a key can have (" +
                   std::to_string(max_frame) + ")");
        return v;
    }
    if (p.find(':') != std::string_view::npos) {
        std::vector<std::string_view> fields;
        for (std::size_t start = 0;;) {
            auto colon = p.find(':', start);
            fields.push_back(p.substr(start, colon == std::string_view::npos ? colon : colon - start));
            if (colon == std::string_view::npos) break;
            start = colon + 1;
        }
        bool clock = fields.size() == 3 && fields[2].find('.') != std::string_view::npos;
        bool timecode = fields.size() == 4;
        std::string_view seconds = fields.size() >= 3 ? fields[2] : std::string_view();
        std::string_view fraction;
        if (clock) {
            auto point = seconds.find('.');
            fraction = seconds.substr(point + 1);
            seconds = seconds.substr(0, point);
        }
        std::int64_t h = fields.size() >= 3 ? small_whole(fields[0]) : -1;
        std::int64_t m = fields.size() >= 3 ? small_whole(fields[1]) : -1;
        std::int64_t s = small_whole(seconds);
        std::int64_t ff = timecode ? small_whole(fields[3]) : 0;
        bool fraction_ok = !clock || (all_digits(fraction) && fraction.size() <= 3);
        if (!(clock || timecode) || h < 0 || m < 0 || s < 0 || ff < 0 || !fraction_ok) {
            std::string why = clock && !fraction.empty() && all_digits(fraction) && fraction.size() > 3
                                  ? " (at most 3 digits after the point)"
                                  : "";
            refuse(key_named(item) + ": " + quoted(p) + " is not a time: write " + time_forms + why);
        }
        if (m >= 60 || s >= 60)
            refuse(key_named(item) + ": " + quoted(p) + " has " + (m >= 60 ? "minutes" : "seconds") +
                   " past 59");
        if (rate.num <= 0 || rate.den <= 0)
            refuse(key_named(item) + ": a time needs the source's frame rate, which is not known here; "
                                     "give the position as a frame number");
        if (timecode && ff * rate.den >= rate.num)
            refuse(key_named(item) + ": " + quoted(p) + " has frame " + std::to_string(ff) +
                   ", not below the frame rate");
        if (h >= 100000)
            refuse(key_named(item) + ": " + quoted(p) + " is past the last frame a key can have (" +
                   std::to_string(max_frame) + ")");
        // As MLT 7.12 converts times (measured through libmlt): the hours and
        // the minutes each rounded down to frames; a clock's seconds (with
        // their fraction, as a double) to the nearest frame, halves to even;
        // a timecode's whole seconds rounded up, and its frames added.  The
        // hours, minutes and whole seconds are worked out exactly here: MLT's
        // doubles give the same at whole and x/1001 rates (at a rate such as
        // 2997/100, where such a product is a whole number, MLT's double can
        // fall just below it and lose a frame).
        const std::int64_t num = rate.num, den = rate.den;
        std::int64_t frames = h * 3600 * num / den + m * 60 * num / den;
        if (clock) {
            std::string ms(fraction);
            ms.resize(3, '0');
            double secs = static_cast<double>(s * 1000 + small_whole(ms)) / 1000.0;
            frames += static_cast<std::int64_t>(
                round_half_even(secs * (static_cast<double>(rate.num) / static_cast<double>(rate.den))));
        } else {
            frames += (s * num + den - 1) / den + ff;
        }
        if (frames > max_frame)
            refuse(key_named(item) + ": " + quoted(p) + " is past the last frame a key can have (" +
                   std::to_string(max_frame) + ")");
        return frames;
    }
    if (looks_like_seconds(p)) {
        // MLT reads the digits before the point or the 's' as the frame.
        std::string_view lead = p.substr(0, std::min(p.find_first_not_of("0123456789"), p.size()));
        while (lead.size() > 1 && lead.front() == '0') lead.remove_prefix(1);
        std::string clock = clock_for_seconds(p);
        std::string hint = clock.empty() ? std::string("write ") + time_forms
                                         : "for that time write the clock time " + clock;
        refuse(key_named(item) + ": " + quoted(p) +
               " is not a position: a position is a whole frame number or a time (MLT would read it as frame " +
               (lead.empty() ? std::string("0") : std::string(lead)) + "); " + hint);
    }
    refuse(key_named(item) + ": " + quoted(p) + " is not a position: give a frame number, " + time_forms);
}

struct Parsed {
    std::vector<Key> keys;
    std::vector<std::string_view> items;  // each key as written (empty for a bare number)
};

Parsed parse_keys(std::string_view text, Rate rate) {
    Parsed out;
    std::string_view all = trim(text);
    if (all.empty()) refuse("no value: give a number or keys POSITION=VALUE;...");
    if (all.find('=') == std::string_view::npos && all.find(';') == std::string_view::npos) {
        double v = 0;
        if (!read_number(all, v))
            refuse(quoted(all) + " is neither a number nor keys (POSITION=VALUE;..., e.g. 0=100;40=500)");
        out.keys.push_back(Key{0, v, Interpolation::linear});
        out.items.emplace_back();
        return out;
    }
    std::size_t start = 0;
    while (start <= text.size()) {
        auto semi = text.find(';', start);
        std::string_view raw = text.substr(start, semi == std::string_view::npos ? semi : semi - start);
        bool last = semi == std::string_view::npos;
        start = last ? text.size() + 1 : semi + 1;
        std::string_view item = trim(raw);
        if (item.empty()) {
            if (last && !out.keys.empty()) break;  // one ';' at the end
            refuse("an empty key in " + quoted(all) + " (a ';' at the start, or two in a row)");
        }
        auto eq = item.find('=');
        if (eq == std::string_view::npos)
            refuse(key_named(item) + " has no '=': keys are POSITION=VALUE, e.g. 0=100;40=500");
        std::string_view left = item.substr(0, eq);
        std::string_view right = trim(item.substr(eq + 1));
        Interpolation how = Interpolation::linear;
        if (!left.empty()) {
            char c = left.back();
            if (c == '|' || c == '~') {
                how = c == '|' ? Interpolation::held : Interpolation::smooth;
                left.remove_suffix(1);
            } else if (c == '!') {
                refuse(key_named(item) + ": the operator '!=' is not taken here: write '|=' for a held key");
            } else if (!is_digit(c) && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && c != ' ' &&
                       c != '.' && c != ':') {
                refuse(key_named(item) + ": unknown operator " + quoted(std::string(1, c) + "=") +
                       ": use '=' (linear), '|=' (held) or '~=' (smooth)");
            }
        }
        std::int64_t frame = read_position(trim(left), rate, item);
        double value = 0;
        if (right.empty()) refuse(key_named(item) + " has no value after its '='");
        if (!read_number(right, value))
            refuse(key_named(item) + ": " + quoted(right) + " is not a number (a key's value is a decimal number)");
        if (!out.keys.empty()) {
            const Key &before = out.keys.back();
            if (frame == before.frame)
                refuse("two keys at frame " + std::to_string(frame) + ": " + quoted(out.items.back()) + " and " +
                       quoted(item));
            if (frame < before.frame)
                refuse(key_named(item) + " (frame " + std::to_string(frame) + ") comes after " +
                       quoted(out.items.back()) + " (frame " + std::to_string(before.frame) +
                       "): give the keys in order of position");
        }
        out.keys.push_back(Key{frame, value, how});
        out.items.push_back(item);
    }
    return out;
}

// The shortest decimal that reads back to the same double, without an
// exponent (which keys don't take: 300000, never 3e+05).
std::string number_text(double v) {
    char buf[400];  // the largest double has 309 digits
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (ec != std::errc()) return "?";
    return std::string(buf, end);
}

std::string range_text(const Range &r) { return std::to_string(r.min) + " to " + std::to_string(r.max); }

}  // namespace

Curve::Curve() : Curve(0.0) {}

Curve::Curve(double fixed) : keys_{Key{0, fixed == 0 ? 0.0 : fixed, Interpolation::linear}} {}

Curve::Curve(std::vector<Key> keys) : keys_(std::move(keys)) {
    if (keys_.empty()) throw std::invalid_argument("keys::Curve: no keys");
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        const Key &k = keys_[i];
        if (k.frame < 0 || k.frame > max_frame || !std::isfinite(k.value) ||
            (i > 0 && k.frame <= keys_[i - 1].frame))
            throw std::invalid_argument("keys::Curve: keys not at increasing frames from 0, or a value not finite");
    }
}

Curve Curve::parse(std::string_view text, Rate rate) { return Curve(parse_keys(text, rate).keys); }

double Curve::held_at(std::int64_t frame) const noexcept {
    auto after = std::upper_bound(keys_.begin(), keys_.end(), frame,
                                  [](std::int64_t f, const Key &k) { return f < k.frame; });
    return after == keys_.begin() ? keys_.front().value : std::prev(after)->value;
}

double Curve::value_at(std::int64_t frame) const noexcept {
    const std::size_t n = keys_.size();
    if (frame <= keys_.front().frame) return keys_.front().value;
    if (frame >= keys_.back().frame) return keys_.back().value;
    auto after = std::upper_bound(keys_.begin(), keys_.end(), frame,
                                  [](std::int64_t f, const Key &k) { return f < k.frame; });
    const std::size_t i = static_cast<std::size_t>(after - keys_.begin()) - 1;  // keys_[i].frame <= frame
    const Key &a = keys_[i];
    const Key &b = keys_[i + 1];
    if (frame == a.frame || a.interpolation == Interpolation::held) return a.value;
    const double t = static_cast<double>(frame - a.frame) / static_cast<double>(b.frame - a.frame);
    if (a.interpolation == Interpolation::linear) return a.value + (b.value - a.value) * t;
    // MLT's smooth curve: a Catmull-Rom spline through the values, the keys
    // taken as evenly spaced; at the ends the end key stands in for the
    // missing neighbour.  The same operations in the same order as MLT, so
    // that the doubles are MLT's to the last bit.
    const double p1 = a.value, p2 = b.value;
    const double p0 = i > 0 ? keys_[i - 1].value : p1;
    const double p3 = i + 2 < n ? keys_[i + 2].value : p2;
    const double a0 = -0.5 * p0 + 1.5 * p1 - 1.5 * p2 + 0.5 * p3;
    const double a1 = p0 - 2.5 * p1 + 2 * p2 - 0.5 * p3;
    const double a2 = -0.5 * p0 + 0.5 * p2;
    const double a3 = p1;
    const double t2 = t * t;
    return a0 * t * t2 + a1 * t2 + a2 * t + a3;
}

bool Curve::constant() const noexcept {
    // A smooth stretch between equal keys is not: MLT's curve, rounded,
    // strays from them in the last bits (near 1e27, say).
    for (size_t i = 0; i < keys_.size(); ++i) {
        if (keys_[i].value != keys_.front().value) return false;
        if (i + 1 < keys_.size() && keys_[i].interpolation == Interpolation::smooth) return false;
    }
    return true;
}

std::string Curve::to_string() const {
    if (constant()) return number_text(keys_.front().value);
    std::string out;
    for (const Key &k : keys_) {
        if (!out.empty()) out += ';';
        out += std::to_string(k.frame);
        out += k.interpolation == Interpolation::held ? "|=" : k.interpolation == Interpolation::smooth ? "~=" : "=";
        out += number_text(k.value);
    }
    return out;
}

int whole_value(double value, int min, int max) noexcept {
    if (!(value > min)) return min;  // NaN too
    if (value >= max) return max;
    return static_cast<int>(std::round(value));  // halves away from zero
}

namespace {

void check_keys(const std::vector<Key> &keys, const std::vector<std::string_view> *items, const Range &range) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const Key &k = keys[i];
        std::string which;
        if (items && !(*items)[i].empty()) {
            which = "key " + quoted((*items)[i]);
        } else if (keys.size() == 1 && k.frame == 0) {
            which = "value " + number_text(k.value);
        } else {
            which = "key " + std::to_string(k.frame) + "=" + number_text(k.value);
        }
        if (k.value < range.min || k.value > range.max)
            refuse(range.setting + ": " + which + " is outside the range " + range_text(range));
        if (range.held && k.value != std::floor(k.value))
            refuse(range.setting + ": " + which + " is not a whole number (" + range.setting +
                   " takes whole numbers " + range_text(range) + ")");
    }
}

}  // namespace

Setting::Setting(Curve curve, Range range) : curve_(std::move(curve)), range_(std::move(range)) {
    check_keys(curve_.keys(), nullptr, range_);
}

Setting Setting::parse(std::string_view text, Rate rate, Range range) {
    Parsed parsed;
    try {
        parsed = parse_keys(text, rate);
    } catch (const UsageError &e) {
        refuse(range.setting + ": " + e.what());
    }
    check_keys(parsed.keys, &parsed.items, range);
    return Setting(Curve(std::move(parsed.keys)), std::move(range));
}

double Setting::raw_at(std::int64_t frame) const noexcept {
    return range_.held ? curve_.held_at(frame) : curve_.value_at(frame);
}

int Setting::value_at(std::int64_t frame) const noexcept {
    return whole_value(raw_at(frame), range_.min, range_.max);
}

}  // namespace velkaro::keys
