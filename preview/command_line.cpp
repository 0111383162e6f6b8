// The page's equivalent command line (preview/command_line.h).
#include "preview/command_line.h"

#include <cctype>
#include <cstring>

#include "host/limits.h"

namespace velkaro {

// A word stays bare if it is made up of letters, digits and the listed marks. Anything else goes
// in single quotes, inside which a POSIX shell expands nothing.
std::string shell_word(const std::string &s) {
    // An empty word has to be written as '' or the shell would drop it and shift the arguments
    // after it.
    bool plain = !s.empty();
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("_./:=,+-@%", c) != nullptr)) plain = false;
    if (plain) return s;
    std::string out = "'";
    // No escape works inside single quotes, so a quote in the word closes them, adds \' and opens
    // them again: it's becomes 'it'\''s'.
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string shell_line(const std::vector<std::string> &words) {
    std::string line;
    for (const std::string &w : words) line += (line.empty() ? "" : " ") + shell_word(w);
    return line;
}

// Bars and boxes are matched to the values in `s` by index, so both must be in the plug-in's own
// order.
std::vector<std::string> setting_flags(const PageState &state, const Settings &s) {
    std::vector<std::string> out;
    if (state.fitted()) out.push_back("--fit");
    const auto &bars = state.bars();
    const auto &boxes = state.boxes();
    for (size_t i = 0; i < bars.size(); ++i)
        if (s.tracks[i] != bars[i].default_value) {
            out.push_back("--" + PageState::track_key(static_cast<int>(i)));
            out.push_back(std::to_string(s.tracks[i]));
        }
    for (size_t i = 0; i < boxes.size(); ++i) {
        if (static_cast<int>(i) == CHECK_USE_SEQUENCE) continue;  // --seq ticks it
        if (s.checks[i] != 0 && boxes[i].default_value == 0) out.push_back("--" + PageState::check_key(static_cast<int>(i)));
    }
    if (s.start != 0) {
        out.push_back("--start");
        out.push_back(std::to_string(s.start));
    }
    const SideFilePaths side = state.side_files();
    if (!side.mask.empty()) {
        out.push_back("--mask");
        out.push_back(side.mask);
    }
    // A sequence loaded but unused renders the same frames as none.
    if (!side.seq.empty() && static_cast<size_t>(CHECK_USE_SEQUENCE) < s.checks.size() &&
        s.checks[CHECK_USE_SEQUENCE] != 0) {
        out.push_back("--seq");
        out.push_back(side.seq);
    }
    return out;
}

// The test card has to be ruled out first, because positional[0] is read without a check. A lone
// "-" passes as it is, without "--".
std::vector<std::string> input_words(const PageState &state) {
    if (state.test_card()) return {};
    const std::string &in = state.args().positional[0];
    if (!in.empty() && in[0] == '-' && in != "-") return {"--", in};
    return {in};
}

std::vector<std::string> shown_command(const PageState &state, const Settings &s, const std::string &output,
                                       const std::vector<std::string> &range) {
    const std::vector<std::string> input = input_words(state);
    // An input that is itself "--" comes back as two words, so a first word of "--" does mean the
    // separator.
    const bool dashed = !input.empty() && input[0] == "--";
    std::vector<std::string> words = {"velkaro", "render"};
    if (!dashed) words.insert(words.end(), input.begin(), input.end());
    words.push_back("-o");
    words.push_back(output);
    if (auto p = state.args().value("plugin")) {
        words.push_back("--plugin");
        words.push_back(*p);
    }
    for (const std::string &f : setting_flags(state, s)) words.push_back(f);
    words.insert(words.end(), range.begin(), range.end());
    // Words after "--" are no longer read as flags, so the separator and input must follow all of
    // them: velkaro render -o out.mp4 -- -clip.mp4.
    if (dashed) words.insert(words.end(), input.begin(), input.end());
    return words;
}

}  // namespace velkaro
