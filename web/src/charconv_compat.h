// The decimal conversions of doubles that control/keys.cpp takes from
// <charconv>, for the page's module: the libc++ of Debian's emscripten
// (3.1.6, libc++ 13) has them only for whole numbers.  Force-included
// (-include) into that one file, and only while the library lacks them.
// The same results as the library's own: reading is strtod's, correctly
// rounded; writing gives the shortest digits that read back to the same
// double (the fewest significant digits of %.*e that do, each correctly
// rounded), set out without an exponent, and from 2^53 on the exact whole
// number, as libstdc++'s does.
#ifndef VELKARO_WEB_CHARCONV_COMPAT_H
#define VELKARO_WEB_CHARCONV_COMPAT_H

#include <charconv>

#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 14000

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace std {

// Only the fixed form (digits, an optional point and fraction, an optional
// minus), as keys.cpp reads them.
inline from_chars_result from_chars(const char *first, const char *last, double &value, chars_format fmt) {
    const char *p = first;
    if (p != last && *p == '-') ++p;
    bool digit = false;
    while (p != last && *p >= '0' && *p <= '9') ++p, digit = true;
    if (p != last && *p == '.') {
        ++p;
        while (p != last && *p >= '0' && *p <= '9') ++p, digit = true;
    }
    if (fmt != chars_format::fixed || !digit) return {first, errc::invalid_argument};
    const string text(first, p);
    errno = 0;
    const double v = strtod(text.c_str(), nullptr);
    if (errno == ERANGE && std::isinf(v)) return {p, errc::result_out_of_range};
    value = v;
    return {p, errc()};
}

inline to_chars_result to_chars(char *first, char *last, double value, chars_format fmt) {
    if (fmt != chars_format::fixed || !std::isfinite(value)) return {last, errc::value_too_large};
    // From 2^53 on every double is whole, and the library writes its exact
    // digits.
    if (std::fabs(value) >= 9007199254740992.0) {
        char whole[400];
        const int n = snprintf(whole, sizeof whole, "%.0f", value);
        if (n <= 0 || n > last - first) return {last, errc::value_too_large};
        memcpy(first, whole, static_cast<size_t>(n));
        return {first + n, errc()};
    }
    // The shortest significant digits that read back to the value.
    char sci[40];
    for (int precision = 1; precision <= 17; ++precision) {
        snprintf(sci, sizeof sci, "%.*e", precision - 1, value);
        if (strtod(sci, nullptr) == value) break;
    }
    // sci: [-]D[.DDD]e[+-]XX, set out as fixed digits.
    string out;
    const char *s = sci;
    if (*s == '-') out += *s++;
    string digits;
    for (; *s != 'e'; ++s)
        if (*s != '.') digits += *s;
    const int exponent = atoi(s + 1);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    if (digits == "0") {
        out = std::signbit(value) ? "-0" : "0";  // as the library writes a zero
    } else if (exponent < 0) {
        out += "0.";
        out.append(static_cast<size_t>(-exponent - 1), '0');
        out += digits;
    } else if (static_cast<size_t>(exponent) + 1 >= digits.size()) {
        out += digits;
        out.append(static_cast<size_t>(exponent) + 1 - digits.size(), '0');
    } else {
        out += digits.substr(0, static_cast<size_t>(exponent) + 1);
        out += '.';
        out += digits.substr(static_cast<size_t>(exponent) + 1);
    }
    if (out.size() > static_cast<size_t>(last - first)) return {last, errc::value_too_large};
    memcpy(first, out.data(), out.size());
    return {first + out.size(), errc()};
}

}  // namespace std

#endif
#endif
