// The command line read: the parser over the flag table, whole numbers, WxH
// sizes, bit rates and the output's encoder settings.  --crf takes 0 to 63,
// the widest of the encoders' scales (VP9's and AV1's); --threads at most
// 1024, far beyond any machine's cores, so that a slip of the keys starts
// no thousands of threads.
#include "cmdline/options.h"

#include <cerrno>
#include <climits>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "cmdline/words.h"
#include "common/errors.h"

namespace velkaro {

namespace {

// The most channels the libraries' decoders take in one stream.
constexpr int kMostChannels = 512;

}  // namespace

namespace {

// An empty command (a line that begins with a flag) and help itself point to the program's whole
// help; any other command points to its own, as in "(see velkaro render --help)".
std::string see_help(const std::string &command) {
    return command.empty() || command == "help" ? " (see velkaro --help)" : " (see velkaro " + command + " --help)";
}

// Tries a near command first, then takes a word with a dot or slash for a file name. So in.mp4,
// close to no command, is answered with "velkaro render in.mp4 -o OUTPUT".
std::string unknown_command(const std::string &word) {
    const std::string text = "unknown command '" + word + "'";
    const std::vector<std::string> near = command_suggestions(word);
    if (!near.empty()) return text + "; did you mean " + joined(near, " or ") + "?";
    if (word.find_first_of("./") != std::string::npos)
        return text + "; to render a file: velkaro render " + word + " -o OUTPUT";
    return text + see_help("");
}

// `arg` is the word as typed, for the message; `name` has lost its dashes and any "=value", for
// the lookups. FFmpeg's options are tried first, as many are too short for flag_suggestions, which
// offers nothing for words under three letters.
std::string unknown_option(const std::string &arg, const std::string &name, const std::string &command) {
    std::string text = "unknown option '" + arg + "'";
    const std::string habit = ffmpeg_habit(name);
    if (!habit.empty()) return text + "; " + habit;
    const std::vector<std::string> near = flag_suggestions(name, command);
    if (!near.empty()) {
        text += "; did you mean " + joined(near, " or ");
        // Other commands' flags: say whose.
        std::string whose;
        // The owners are named when no suggestion belongs to this command and all share the same
        // owners. The first one that is the command's own, or has other owners, clears `whose` and
        // ends the search.
        for (const std::string &n : near) {
            // The suggestions come back dashed, while find_flag wants the bare name.
            const FlagSpec *f = find_flag(n.substr(n.find_first_not_of('-')));
            const std::string of = f == nullptr || command.empty() || command_takes(command, *f) ? "" : commands_taking(*f);
            if (of.empty() || (!whose.empty() && of != whose)) {
                whose.clear();
                break;
            }
            whose = of;
        }
        if (!whose.empty()) text += (near.size() == 1 ? " (an option of " : " (options of ") + whose + ")";
        return text + "?";
    }
    // With nothing close, a dot or slash suggests a file name that starts with a dash: -clip.mp4
    // is answered with "velkaro render -- -clip.mp4".
    if (arg.find_first_of("./") != std::string::npos)
        return text + "; a name that starts with a dash goes after --: velkaro " +
               (command.empty() ? std::string("render") : command) + " -- " + arg;
    return text + see_help(command);
}

std::string not_its_own(const FlagSpec &f, const std::string &command) {
    std::string text = dashed(f.name) + " is for " + commands_taking(f) + ", not " + command;
    // The sheet's extra words are for the four flags that choose frames, and hold just while
    // render takes the flag and sheet does not.
    if (command == "sheet" && (command_takes("render", f) && !command_takes("sheet", f)) &&
        (std::strcmp(f.name, "from") == 0 || std::strcmp(f.name, "frames") == 0 || std::strcmp(f.name, "to") == 0 ||
         std::strcmp(f.name, "start") == 0))
        text += ": a sheet picks its own frames";
    return text + see_help(command);
}

}  // namespace

// Nothing for a flag that was not given, but an empty string for one given as "--preset=". Callers
// such as output_options rely on the difference to refuse an empty name.
std::optional<std::string> ParsedArgs::value(const std::string &name) const {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
}

int parse_int(const std::string &text, const std::string &what) {
    // Empty text needs a test of its own: strtoll would leave `end` on the terminating null, and
    // the text would pass for 0.
    if (text.empty()) throw UsageError(what + " needs a whole number");
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // `end` short of the null means trailing characters, as in "12a". ERANGE catches what is too
    // long for long long, the two comparisons what fits there but not in int, such as 3000000000.
    if (*end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX || text[0] == ' ')
        throw UsageError(what + " needs a whole number, not '" + text + "'");
    return static_cast<int>(v);
}

void parse_size(const std::string &text, int *w, int *h) {
    const size_t x = text.find_first_of("xX");
    const std::string bad = "--size needs WxH with two positive whole numbers, not '" + text + "'";
    if (x == std::string::npos) throw UsageError(bad);
    const std::string a = text.substr(0, x), b = text.substr(x + 1);
    auto digits = [](const std::string &s) {
        // Nine digits reach 999999999, below INT_MAX, so atoi cannot overflow below. Taking digits
        // alone also refuses signs, spaces and a second x: "1x2x3" leaves "2x3" as the height.
        if (s.empty() || s.size() > 9) return false;
        for (char c : s)
            if (c < '0' || c > '9') return false;
        return true;
    };
    if (!digits(a) || !digits(b)) throw UsageError(bad);
    *w = std::atoi(a.c_str());
    *h = std::atoi(b.c_str());
    // Zero passes the digit test and is caught here, when *w and *h are already written; after a
    // throw their values mean nothing.
    if (*w <= 0 || *h <= 0) throw UsageError(bad);
}

ParsedArgs parse_args(int argc, char **argv) {
    ParsedArgs out;
    int i = 1;
    // A line that starts with a flag, such as "velkaro --help", leaves the command empty. The
    // command must be known before the loop, which checks each flag against it.
    if (i < argc && argv[i][0] != '-') out.command = argv[i++];
    if (!out.command.empty() && find_command(out.command) == nullptr) throw UsageError(unknown_command(out.command));
    for (; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--") {
            // The next word is a bare word (INPUT), however it starts;
            // options may follow it.
            if (i + 1 >= argc) throw UsageError("-- needs a word after it (INPUT)");
            out.positional.push_back(argv[++i]);
            continue;
        }
        // A lone "-" is a bare word like any other, not a flag.
        if (arg.size() < 2 || arg[0] != '-') {
            out.positional.push_back(arg);
            continue;
        }
        // One dash or two read alike, so -radius is --radius. The split is at the first "=", which
        // leaves the later ones to the value: --radius=0=100;40=500 gives "radius" and
        // "0=100;40=500".
        std::string name = arg.substr(arg[1] == '-' ? 2 : 1);
        std::optional<std::string> inline_value;
        const size_t eq = name.find('=');
        if (eq != std::string::npos) {
            inline_value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        const FlagSpec *f = find_flag(name);
        if (f == nullptr) throw UsageError(unknown_option(arg, name, out.command));
        // Without a command any flag of the table passes.
        if (!out.command.empty() && !command_takes(out.command, *f)) throw UsageError(not_its_own(*f, out.command));
        const std::string shown = dashed(f->name);
        // Noted before a separate value moves `i` on, so this is the flag's own place; a repeated
        // flag keeps its last. with_settings_file compares these places.
        out.given_at[f->name] = i;
        if (f->kind == FlagKind::Check) {
            // --ccw ticks it; --ccw=0, --ccw=1 or --ccw="0=0;24=1" give its
            // value or keys.
            if (inline_value && inline_value->empty())
                throw UsageError(shown + "= needs a value: 0, 1 or keys (" + shown + "=\"0=0;24=1\")");
            if (inline_value && inline_value->find_first_of("=;") == std::string::npos && *inline_value != "0" &&
                *inline_value != "1")
                throw UsageError(shown + "= takes 0, 1 or keys (" + shown + "=\"0=0;24=1\"), not '" + *inline_value +
                                 "'");
            // The next word is never taken as a check box's value: "--ccw 0" ticks the box and
            // leaves 0 as a bare word.
            out.checks[f->index] = inline_value ? *inline_value : "1";
            continue;
        }
        if (f->kind == FlagKind::Switch) {
            if (inline_value) throw UsageError(shown + " takes no value");
            out.switches[f->name] = true;
            continue;
        }
        std::string v;
        if (inline_value) {
            v = *inline_value;
        } else {
            if (i + 1 >= argc) throw UsageError(shown + " needs a value (" + f->value_name + ")");
            // The next word is the value even if it starts with a dash, so that "--speed -5" can
            // give a negative number.
            v = argv[++i];
        }
        if (f->kind == FlagKind::Track) {
            if (v.empty()) throw UsageError(shown + " needs a value (" + f->value_name + ")");
            // A bare value is a whole number; keys are read against the
            // plug-in's range later.
            if (v.find_first_of("=;") == std::string::npos) {
                // parse_int is called for its check alone; the text itself is stored, because
                // fixed values and keys share one map of strings.
                try {
                    parse_int(v, shown);
                } catch (const UsageError &e) {
                    throw UsageError(std::string(e.what()) + " (or keys: " + shown + " \"0=100;40=500\")");
                }
            }
            out.tracks[f->index] = v;
        } else if (std::strcmp(f->name, "i") == 0) {
            // Joins the bare words in the order of the line, and so is kept in neither `values`
            // nor `repeated`.
            out.positional.push_back(v);
        } else {
            out.values[f->name] = v;
            out.repeated[f->name].push_back(v);
        }
    }
    // `velkaro help COMMAND`
    if (out.command == "help" && out.positional.size() == 1 && find_command(out.positional[0]) == nullptr)
        throw UsageError(unknown_command(out.positional[0]));
    return out;
}

int64_t parse_bitrate(const std::string &text, const std::string &flag) {
    const std::string bad = flag + " needs a positive rate such as 2M or 800k, not '" + text + "'";
    // strtod would also take leading spaces, a sign, "inf" and "nan"; asking for a digit or a
    // point first keeps them out.
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.')) throw UsageError(bad);
    char *end = nullptr;
    errno = 0;
    double v = std::strtod(text.c_str(), &end);
    if (errno == ERANGE || end == text.c_str()) throw UsageError(bad);
    // Whatever follows the number must be one unit letter or nothing: "1.5M" reads as 1.5 and "M",
    // giving 1500000, while "2Mb" is refused.
    const std::string unit = end;
    if (unit == "k" || unit == "K")
        v *= 1e3;
    else if (unit == "M" || unit == "m")
        v *= 1e6;
    else if (unit == "G" || unit == "g")
        v *= 1e9;
    else if (!unit.empty())
        throw UsageError(bad);
    // Tested after the unit is applied, so "0.5k" passes as 500 and "0.5" does not. The upper
    // bound lies below the largest int64, which keeps llround within range.
    if (!std::isfinite(v) || v < 1 || v > 9.0e18) throw UsageError(bad);
    return static_cast<int64_t>(std::llround(v));
}

OutputOptions output_options(const ParsedArgs &args) {
    OutputOptions s;
    // Must come before the bitrate: a crf of 0 or more is how the next check, and
    // check_raw_output_settings, tell that one was given.
    if (auto c = args.value("crf")) {
        s.crf = parse_int(*c, "--crf");
        if (s.crf < 0 || s.crf > 63) throw UsageError("--crf needs a value from 0 to 63");
    }
    if (auto b = args.value("bitrate")) {
        if (s.crf >= 0) throw UsageError("give --crf or --bitrate, not both");
        // Checked here for its errors; the text as typed is what is handed on.
        parse_bitrate(*b);
        s.bitrate = *b;
    }
    // Leaves the field at its default when the flag is absent.
    auto named = [&](const char *flag, std::string *to) {
        if (auto v = args.value(flag)) {
            if (v->empty()) throw UsageError(dashed(flag) + " needs a name");
            *to = *v;
        }
    };
    named("vcodec", &s.vcodec);
    named("preset", &s.preset);
    named("pix-fmt", &s.pix_fmt);
    named("format", &s.format);
    named("acodec", &s.acodec);
    if (auto b = args.value("abitrate")) s.audio_bit_rate = parse_bitrate(*b, "--abitrate");
    auto positive = [&](const char *flag, int most, int *to) {
        if (auto v = args.value(flag)) {
            *to = parse_int(*v, dashed(flag));
            if (*to < 1 || *to > most)
                throw UsageError(dashed(flag) + " needs a number from 1 to " + std::to_string(most));
        }
    };
    positive("sample-rate", INT_MAX, &s.sample_rate);
    positive("channels", kMostChannels, &s.channels);
    // Needs acodec read above. The flags are looked up in `args`, so the message can name the one
    // given.
    if (s.acodec == "copy") {
        for (const char *flag : {"abitrate", "sample-rate", "channels"})
            if (args.value(flag))
                throw UsageError(dashed(flag) + " is for converted audio, and --acodec copy converts none");
    }
    // Read from `repeated`, as `values` would keep just the last of several.
    auto opts = args.repeated.find("encoder-opt");
    if (opts != args.repeated.end()) {
        for (const std::string &o : opts->second) {
            // Split at the first "=": "x264-params=keyint=60" gives the key x264-params and the
            // value keyint=60. An empty key is refused, an empty value is not.
            const size_t eq = o.find('=');
            if (eq == std::string::npos || eq == 0)
                throw UsageError("--encoder-opt needs KEY=VALUE, not '" + o + "'");
            s.encoder_options.emplace_back(o.substr(0, eq), o.substr(eq + 1));
        }
    }
    if (auto t = args.value("threads")) {
        s.threads = parse_int(*t, "--threads");
        if (s.threads < 1 || s.threads > 1024) throw UsageError("--threads needs a number from 1 to 1024");
    }
    s.overwrite = args.has("overwrite");
    s.quiet = args.has("quiet");
    s.no_audio = args.has("no-audio");
    s.no_subtitles = args.has("no-subtitles");
    return s;
}

void check_raw_output_settings(const OutputOptions &s) {
    struct Given {
        const char *flag;
        bool given;
    };
    // Works on the parsed fields: non-empty text or a number in range means given. The first match
    // in this order is the one named. Settings outside the list, such as --threads and --format,
    // pass.
    const Given flags[] = {{"--vcodec", !s.vcodec.empty()},   {"--preset", !s.preset.empty()},
                           {"--bitrate", !s.bitrate.empty()}, {"--crf", s.crf >= 0},
                           {"--pix-fmt", !s.pix_fmt.empty()}, {"--encoder-opt", !s.encoder_options.empty()},
                           {"--acodec", !s.acodec.empty()},   {"--abitrate", s.audio_bit_rate > 0},
                           {"--sample-rate", s.sample_rate > 0}, {"--channels", s.channels > 0}};
    for (const Given &g : flags)
        if (g.given) throw UsageError(std::string(g.flag) + " is for encoded outputs; raw .yc48 output has no encoder");
}

}  // namespace velkaro
