// The one reading of a setting's fixed value and the words of its refusals,
// the same in every host: plain functions on text and numbers, with nothing
// of the plug-in or the editor (the browser page's module takes them too).
#ifndef VELKARO_CONTROL_SETTING_WORDS_H
#define VELKARO_CONTROL_SETTING_WORDS_H

#include <string>

namespace velkaro {

// "radius 3001 is outside its range 1 to 3000"; a check box: "ring takes 0
// or 1, not 2".
std::string out_of_range_words(const std::string &name, long long value, int minimum, int maximum, bool check_box);
// "cut needs a whole number from 25 to 100, not 'abc'"
std::string not_whole_words(const std::string &name, const std::string &text, int minimum, int maximum);

// A whole number of at most 20 characters (a sign allowed), into *value;
// false where the text is none or out of the 64-bit range.
bool read_whole(const std::string &text, long long *value);

}  // namespace velkaro

#endif
