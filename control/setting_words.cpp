// A setting's fixed value read, and its refusals' words
// (control/setting_words.h).
#include "control/setting_words.h"

#include <cerrno>
#include <cstdlib>

namespace velkaro {

std::string out_of_range_words(const std::string &name, long long value, int minimum, int maximum, bool check_box) {
    if (check_box) return name + " takes 0 or 1, not " + std::to_string(value);
    return name + " " + std::to_string(value) + " is outside its range " + std::to_string(minimum) + " to " +
           std::to_string(maximum);
}

std::string not_whole_words(const std::string &name, const std::string &text, int minimum, int maximum) {
    return name + " needs a whole number from " + std::to_string(minimum) + " to " + std::to_string(maximum) +
           ", not '" + text + "'";
}

bool read_whole(const std::string &text, long long *value) {
    // Twenty characters just hold the lowest 64-bit value, -9223372036854775808. A lone "-" is
    // refused here because the loop below would find no character to reject. Spaces and "+" fail
    // the digit test.
    bool digits = !text.empty() && text.size() <= 20 && text != "-";
    for (size_t i = !text.empty() && text[0] == '-' ? 1 : 0; digits && i < text.size(); ++i)
        digits = text[i] >= '0' && text[i] <= '9';
    if (!digits) return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good number. 99999999999999999999 passes the digit test and is caught this way,
    // with *value already overwritten.
    errno = 0;
    *value = std::strtoll(text.c_str(), nullptr, 10);
    return errno != ERANGE;
}

}  // namespace velkaro
