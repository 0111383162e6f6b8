// The command line equivalent to what the page shows: `velkaro render`
// with the flags of the settings that differ from the plug-in's defaults and
// the side files in use, quoted for a POSIX shell.
#ifndef VELKARO_PREVIEW_COMMAND_LINE_H
#define VELKARO_PREVIEW_COMMAND_LINE_H

#include <string>
#include <vector>

#include "preview/page_state.h"

namespace velkaro {

// `s` as one word of a POSIX shell: as it is when nothing in it is special,
// else in single quotes.
std::string shell_word(const std::string &s);
// The words as one line of a shell.
std::string shell_line(const std::vector<std::string> &words);

// The render flags of `s`: --fit when the page fits, those that differ from
// the plug-in's defaults, and the side files in use.
std::vector<std::string> setting_flags(const PageState &state, const Settings &s);

// The input as render's last words: none for the test card, after "--"
// when it starts with a dash.
std::vector<std::string> input_words(const PageState &state);

// The words the page shows: velkaro render INPUT -o OUTPUT [--plugin P]
// FLAGS RANGE (the marked range's --from, --to), the input last (after --)
// where it starts with a dash.
std::vector<std::string> shown_command(const PageState &state, const Settings &s, const std::string &output,
                                       const std::vector<std::string> &range = {});

}  // namespace velkaro

#endif
