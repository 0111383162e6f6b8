// The few words the command line's files share: a flag with its dashes, a
// list in prose, a flag's short name.
#ifndef VELKARO_CMDLINE_WORDS_H
#define VELKARO_CMDLINE_WORDS_H

#include <string>
#include <vector>

namespace velkaro {

// "-o", "--radius"
std::string dashed(const std::string &name);
// "a", "a and b", "a, b and c"
std::string joined(const std::vector<std::string> &items, const char *last = " and ");
// The short name of a flag of the table ("y" for "overwrite"), or null.
const char *alias_of(const char *name);

}  // namespace velkaro

#endif
