// The command line as the command reads it: the one flag table (the
// filter's settings and side files from control/'s tables), the
// parser over it, whole numbers and WxH sizes, the output settings and the
// text of --help.  --crf takes 0 to 63, the widest of the encoders' scales
// (VP9's and AV1's); --threads at most 1024, far beyond any machine's cores,
// so that a slip of the keys starts no thousands of threads; --help pads
// each flag to 18 columns, the width of most, so that the texts line up.
#include "cli/options.h"

#include <algorithm>
#include <iterator>
#include <cerrno>
#include <climits>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "common/errors.h"
#include "control/settings.h"
#include "control/side_files.h"

namespace velkaro {

namespace {

// The most channels the libraries' decoders take in one stream.
constexpr int kMostChannels = 512;

}  // namespace

// The table is built once, on the first call, and never changed afterwards, so the FlagSpec
// pointers that find_flag hands out stay valid for the rest of the run. The parser, the
// suggestions and the help all read this one list, so a flag added here is parsed and shown
// without further work. Its commands come from kOwners: without a row there, a Value or Switch
// flag is render's alone.
const std::vector<FlagSpec> &flag_table() {
    // The command's own flags, with the filter's settings and side files
    // (control/) after --plugin, spelled from their one table.
    static const std::vector<FlagSpec> table = [] {
        // Each row gives the name without dashes, the kind, the setting's index (-1 for a flag
        // that is no setting), the value's name for the help (null where the flag takes none) and
        // the help text. Row order matters twice: the help prints in it, and suggestions that are
        // equally near keep it.
        std::vector<FlagSpec> t = {
        {"i", FlagKind::Value, -1, "INPUT", "the input, as an INPUT without a flag is"},
        {"o", FlagKind::Value, -1, "OUTPUT",
         "output file, by extension: .mp4 .mkv .mov .webm .y4m .nut .gif .png (%d in the name: a sequence), "
         ".yc48 raw frames of editor pixels"},
        {"size", FlagKind::Value, -1, "WxH", "frame size of raw .yc48 input"},
        {"start", FlagKind::Value, -1, "N", "frame number the filter sees for source frame 0 (default 0)"},
        {"from", FlagKind::Value, -1, "N", "first source frame to render, counted from 0 (default 0)"},
        {"frames", FlagKind::Value, -1, "N", "render N frames (default: to the end)"},
        {"to", FlagKind::Value, -1, "N", "last source frame to render"},
        {"count", FlagKind::Value, -1, "N", "sheet: frames on the sheet, spread over one turn (default 12)"},
        {"chunk", FlagKind::Value, -1, "K/N", "render the K-th of N equal parts of the source's frames, video only, for velkaro join"},
        {"streams-from", FlagKind::Value, -1, "INPUT", "the source whose other streams, chapters and tags the joined file takes"},
        {"crf", FlagKind::Value, -1, "N", "the encoder's quality setting (x264, x265, VP9, AV1: constant rate factor; 0 to 63)"},
        {"format", FlagKind::Value, -1, "NAME", "kind of output, by its extension's name (needed with -o -): y4m nut mkv webm yc48"},
        {"vcodec", FlagKind::Value, -1, "NAME", "the video encoder (libx264, libx265, libvpx-vp9, ffv1, prores_ks, ...)"},
        {"preset", FlagKind::Value, -1, "NAME", "the encoder's preset"},
        {"bitrate", FlagKind::Value, -1, "RATE", "video bit rate (2M, 800k) instead of a quality setting"},
        {"pix-fmt", FlagKind::Value, -1, "NAME", "pixel format to encode in (yuv420p, yuv420p10le, yuv444p, ...)"},
        {"encoder-opt", FlagKind::Value, -1, "KEY=VALUE", "an option of the encoder's own (repeatable: one each)"},
        {"acodec", FlagKind::Value, -1, "NAME", "the audio encoder for every audio track (aac, libopus, flac, ...), or copy: each as it is"},
        {"abitrate", FlagKind::Value, -1, "RATE", "bit rate of the converted audio (128k, 1.5M)"},
        {"sample-rate", FlagKind::Value, -1, "N", "sample rate of the converted audio, Hz (48000, 44100, ...)"},
        {"channels", FlagKind::Value, -1, "N", "channels of the converted audio (1 mono, 2 stereo, ...)"},
        {"threads", FlagKind::Value, -1, "N", "at most N threads each for the decoder (never more than 6), the command's conversions and the encoder (default: by the cores the command may use)"},
        {"no-audio", FlagKind::Switch, -1, nullptr, "leave the audio out"},
        {"no-subtitles", FlagKind::Switch, -1, nullptr, "leave the subtitles out"},
        {"fit", FlagKind::Switch, -1, nullptr, "scale frames larger than the filter's limit down for the filter, and back"},
        {"overwrite", FlagKind::Switch, -1, nullptr, "replace an existing output file"},
        {"progress-json", FlagKind::Switch, -1, nullptr, "progress as JSON on standard error, one object a line: frame, total (null: not known), fps, elapsed (seconds)"},
        {"quiet", FlagKind::Switch, -1, nullptr, "no progress line, no notes and no closing line"},
        {"plugin", FlagKind::Value, -1, "PATH", "the plug-in file to load (default: the one installed with the command)"},
        };
        // The index carried over here is the key under which parse_args files the setting in
        // tracks or checks. A track bar takes a number; a setting of another kind becomes a check
        // box flag without a value.
        for (const SettingSpec &setting : setting_table()) {
            const bool track = setting.kind == SettingKind::TrackBar;
            t.push_back({setting.name, track ? FlagKind::Track : FlagKind::Check, setting.index, track ? "N" : nullptr,
                         setting.help});
        }
        // A side file is a plain Value flag, so its path lands in ParsedArgs::values under the
        // flag's name, not under an index. For the same reason it needs a row in kOwners if
        // commands besides render are to take it.
        for (const SideFileSpec &file : side_file_table())
            t.push_back({file.name, FlagKind::Value, -1, "FILE", file.help});
        // These are kept apart only so that they come after the settings and side files, and so at
        // the end of the option list in the help.
        const FlagSpec after[] = {
        {"port", FlagKind::Value, -1, "N", "the port to listen on (default: a free one)"},
        {"no-open", FlagKind::Switch, -1, nullptr, "don't open the page in the browser"},
        {"listen", FlagKind::Value, -1, "ADDR", "listen on ADDR too (anyone who reaches it with the token can use it)"},
        {"help", FlagKind::Switch, -1, nullptr, "show this help"},
        {"version", FlagKind::Switch, -1, nullptr, "show the version and exit"},
        };
        t.insert(t.end(), std::begin(after), std::end(after));
        return t;
    }();
    return table;
}

namespace {

// Short names FFmpeg's users type, for flags of the table.
struct Alias {
    const char *alias;
    const char *name;
};
// The name on the right must be a flag of flag_table(): find_flag looks it up by calling itself
// again, and the help finds the alias to print by it.
const Alias kAliases[] = {{"h", "help"}, {"y", "overwrite"}};

// The reverse of find_flag's alias step, used for the help: "overwrite" gives "y", printed as
// "--overwrite, -y". Null means the flag has no short form.
const char *alias_of(const char *name) {
    for (const Alias &a : kAliases)
        if (std::strcmp(a.name, name) == 0) return a.alias;
    return nullptr;
}

// One letter takes one dash and longer names take two, so "i" becomes "-i" and "crf" becomes
// "--crf". This is only how flags are shown; parse_args accepts either number of dashes.
std::string dashed(const std::string &name) {
    return (name.size() == 1 ? "-" : "--") + name;
}

}  // namespace

// The match is exact and case matters. The result points into the static table, and null means no
// such flag or alias, which callers have to test before using it.
const FlagSpec *find_flag(const std::string &name) {
    for (const FlagSpec &f : flag_table())
        if (name == f.name) return &f;
    // Aliases are tried only after every real name, so a flag of the table wins over an alias
    // spelled the same. "y" comes back as the row of "overwrite", and the parser then stores it
    // under that name.
    for (const Alias &a : kAliases)
        if (name == a.alias) return find_flag(a.name);
    return nullptr;
}

// Besides feeding the help, this list decides which first words parse_args accepts, and it is what
// "*" in kOwners expands to. Every about text ends in a newline, on which command_usage_text
// relies for the blank line before its options.
const std::vector<CommandSpec> &command_table() {
    static const std::vector<CommandSpec> table = {
        {"render", "velkaro render [[-i] INPUT] -o OUTPUT [options] [-- INPUT]",
         "Renders INPUT through the filter into OUTPUT, by its extension; every audio and subtitle track,\n"
         "attachment, chapter and tag goes along.  INPUT: a video file, a picture, a numbered picture\n"
         "sequence (img%04d.png), - for standard input, or raw .yc48 frames (with --size); without INPUT,\n"
         "the built-in test card (640x480, 30 fps, 12 s).  -o - writes standard output (with --format).\n"},
        {"sheet", "velkaro sheet [[-i] INPUT] -o SHEET.png [--count N] [options]",
         "Shows --count frames of one whole turn side by side, each with its frame number, in one\n"
         "picture; without INPUT, of the built-in test card.\n"},
        {"preview", "velkaro preview [[-i] INPUT] [options] [--port N] [--no-open] [--listen ADDR]",
         "Shows the filtered frame of INPUT live in the browser, beside the settings window's controls,\n"
         "and follows every change at once; without INPUT, the built-in test card.  It listens on\n"
         "127.0.0.1 only (and ::1), at the address it prints with its token, until Ctrl-C.  The\n"
         "settings flags give the starting state.  More in docs/preview.md.\n"},
        {"demo", "velkaro demo [DIR] [--frames N] [--overwrite] [--quiet]",
         "Renders the test card with a few settings into DIR (default velkaro-demo), an .mp4 and a .gif\n"
         "each; --frames N shortens every clip.\n"},
        {"join", "velkaro join PART... -o OUTPUT [--streams-from INPUT] [--overwrite] [--quiet]",
         "Joins the parts of a render made with --chunk K/N into OUTPUT, in the order of their ranges,\n"
         "without encoding their video again; --streams-from takes the source's audio, subtitles,\n"
         "chapters and tags, once.  Parts that are missing, overlap, or come from another source or\n"
         "other settings are refused by name.\n"},
        {"info", "velkaro info [--plugin PATH]",
         "Prints the filter's name, its track bars (name, range, default), check boxes and buttons, as\n"
         "the plug-in defines them.\n"},
        {"help", "velkaro help [COMMAND]", "Prints the help, or one command's own.\n"},
    };
    return table;
}

// Exact match as in find_flag, with a pointer into the static table or null. parse_args uses the
// null to refuse a word, and command_usage_text to fall back to the general help.
const CommandSpec *find_command(const std::string &name) {
    for (const CommandSpec &c : command_table())
        if (name == c.name) return &c;
    return nullptr;
}

namespace {

// The commands of the flags that are not render's alone.  The settings of
// the filter (track bars, check boxes, side files) are render's and sheet's.
struct Owners {
    const char *flag;
    const char *commands;  // space-separated
};
// A row replaces the default that owners_of would take from the flag's kind, it does not add to
// it. So a row must name every command that takes the flag, render included. Flags without a row,
// such as crf, keep the default.
const Owners kOwners[] = {
    {"help", "*"},           {"version", "*"},          {"plugin", "render sheet preview demo info"},
    {"i", "render sheet preview"}, {"o", "render sheet join"}, {"size", "render sheet preview"},
    {"start", "render preview"}, {"fit", "render preview"},
    {"port", "preview"},     {"no-open", "preview"},    {"listen", "preview"},
    {"count", "sheet"},      {"overwrite", "render sheet demo join"}, {"quiet", "render sheet demo join"},
    {"frames", "render demo"}, {"to", "render demo"},   {"mask", "render sheet preview"},
    {"seq", "render sheet preview"},     {"streams-from", "join"},
};

// Starts from a default by kind (render, or render, sheet and preview for track bars and check
// boxes), then lets a row of kOwners override it. "crf" has no row and gives {render}; "frames"
// gives {render, demo}; "help" gives every command.
std::vector<std::string> owners_of(const FlagSpec &f) {
    std::string list = "render";
    if (f.kind == FlagKind::Track || f.kind == FlagKind::Check) list = "render sheet preview";
    for (const Owners &o : kOwners)
        if (std::strcmp(o.flag, f.name) == 0) list = o.commands;
    std::vector<std::string> out;
    // The star is expanded from command_table(), so a new command takes --help and --version
    // without an edit to kOwners.
    if (list == "*") {
        for (const CommandSpec &c : command_table()) out.push_back(c.name);
        return out;
    }
    std::istringstream words(list);
    for (std::string w; words >> w;) out.push_back(w);
    return out;
}

// "a", "a and b", "a, b and c"
std::string joined(const std::vector<std::string> &items, const char *last = " and ") {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        // Only the separator before the final item differs. The suggestions pass " or " for it, so
        // two names read "--from or --format"; a single item gets no separator, and an empty list
        // gives an empty string.
        if (i > 0) out += i + 1 == items.size() ? last : ", ";
        out += items[i];
    }
    return out;
}

// tolower is defined only for values of unsigned char and EOF, and a plain char may be negative
// for bytes above 127, so the cast has to come first.
char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// How far a word may be from a name to be taken for a typing slip of it.
size_t slip_limit(const std::string &word) {
    // The allowance grows with the length so that short words don't match nearly everything: 1
    // edit for up to 4 letters ("form"), 2 for 5 to 8 ("thread"), 3 from 9 on.
    return word.size() <= 4 ? 1 : word.size() <= 8 ? 2 : 3;
}

// The length test comes first because the loop indexes name by word's length. Case is ignored, as
// it is in edit_distance.
bool starts_with_word(const std::string &name, const std::string &word) {
    if (word.size() > name.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (lower(name[i]) != lower(word[i])) return false;
    return true;
}

// How near a name is to a word: its edit distance, or the word's slip
// limit for a name that starts with the word.
size_t nearness(const std::string &word, const std::string &name) {
    // The prefix rule lets a shortened name through: "over" is 5 edits from "overwrite", past its
    // limit of 1, but as its beginning it counts as 1. A distance already within the limit is
    // kept, so "thread" is 1 from "threads" and not 2.
    const size_t d = edit_distance(word, name);
    return d > slip_limit(word) && starts_with_word(name, word) ? slip_limit(word) : d;
}

// The names closest to `word`: within its slip limit, or starting with it;
// the nearest first, at most three.
std::vector<std::string> closest(const std::string &word, const std::vector<std::string> &names) {
    // The pairs hold the distance first and the name second. Words under three letters get no
    // suggestions, since one edit would turn them into too many unrelated names; the one-letter
    // flags are skipped as candidates for the same reason.
    std::vector<std::pair<size_t, std::string>> near;
    if (word.size() < 3) return {};
    for (const std::string &n : names) {
        if (n.size() < 2) continue;
        const size_t d = nearness(word, n);
        if (d <= slip_limit(word)) near.emplace_back(d, n);
    }
    // The stable sort keeps names of equal distance in the order of the list passed in, which for
    // flags is the order of the help.
    std::stable_sort(near.begin(), near.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<std::string> out;
    // Names farther off than the nearest are dropped even if they are within the limit, so
    // everything returned shares one distance. flag_suggestions relies on this when it compares
    // only the front names. For "form", both "from" (two letters swapped) and "format" (a prefix)
    // count 1, and both are returned.
    for (const auto &p : near)
        if (out.size() < 3 && p.first == near.front().first) out.push_back(p.second);
    return out;
}

}  // namespace

// Every decision on whether a flag fits a command goes through here: the parser's refusal, the
// suggestions and the help's option lists. That keeps them in agreement with kOwners.
bool command_takes(const std::string &command, const FlagSpec &flag) {
    for (const std::string &c : owners_of(flag))
        if (c == command) return true;
    return false;
}

// The order is that of the owners' row, so "frames" gives "render and demo". unknown_option also
// compares these strings to see whether two flags belong to the same commands.
std::string commands_taking(const FlagSpec &flag) {
    std::vector<std::string> list = owners_of(flag);
    // help takes only --help and --version, and needs no naming.
    list.erase(std::remove(list.begin(), list.end(), "help"), list.end());
    return joined(list);
}

// Counts the insertions, deletions, replacements and swaps of neighbouring letters that turn a
// into b, ignoring case. It is symmetric, and either string may be empty: the result is then the
// other's length.
size_t edit_distance(const std::string &a, const std::string &b) {
    // Optimal string alignment: three rows of the table suffice.
    const size_t n = b.size();
    // While row i is worked out, cur is that row, prev is row i-1 and before is row i-2. Only the
    // swap of two letters looks back two rows.
    std::vector<size_t> before(n + 1), prev(n + 1), cur(n + 1);
    // Row 0: reaching the first j letters of b from nothing takes j insertions.
    for (size_t j = 0; j <= n; ++j) prev[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        cur[0] = i;
        for (size_t j = 1; j <= n; ++j) {
            const bool same = lower(a[i - 1]) == lower(b[j - 1]);
            // The three candidates are dropping a letter of a, inserting one of b, and pairing the
            // two letters, which costs nothing if they are the same.
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (same ? 0 : 1)});
            // Two neighbouring letters typed in the wrong order count as one slip instead of two
            // replacements. For "form" and "from" the test holds at i = 3, j = 3: before[1] is 0,
            // so the cell becomes 1 and the total stays 1. The tests i > 1 and j > 1 must come
            // first, as the indices would wrap below zero otherwise.
            if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1]))
                cur[j] = std::min(cur[j], before[j - 2] + 1);
        }
        // The order of the two swaps matters: first row i-1 moves into before, then row i into
        // prev. What ends up in cur is the oldest row, which the next round overwrites completely,
        // starting with cur[0].
        before.swap(prev);
        prev.swap(cur);
    }
    // The last finished row is in prev after the swaps, not in cur. If a is empty the loop never
    // ran, and prev is still row 0, giving n.
    return prev[n];
}

// Takes the name without dashes and returns suggestions with them, or an empty list. With no
// command given every flag counts as the command's own, so nothing is held back as belonging
// elsewhere.
std::vector<std::string> flag_suggestions(const std::string &name, const std::string &command) {
    std::vector<std::string> own, other;
    for (const FlagSpec &f : flag_table()) {
        if (command.empty() || command_takes(command, f))
            own.push_back(f.name);
        else
            other.push_back(f.name);
    }
    // Another command's flag only where it is nearer than any of this one's.
    std::vector<std::string> found = closest(name, own);
    const std::vector<std::string> elsewhere = closest(name, other);
    // The comparison is strict, so on a tie the command's own flags win. Looking at the front
    // names is enough because closest returns names of a single distance.
    if (!elsewhere.empty() &&
        (found.empty() || nearness(name, elsewhere.front()) < nearness(name, found.front())))
        found = elsewhere;
    // Dashes go on last, because the distances above are measured between bare names and would
    // otherwise include them.
    for (std::string &f : found) f = dashed(f);
    return found;
}

// Same rules as for flags: "rendr" gives "render", while a word of one or two letters gives
// nothing and leads to the general hint instead.
std::vector<std::string> command_suggestions(const std::string &name) {
    std::vector<std::string> names;
    for (const CommandSpec &c : command_table()) names.push_back(c.name);
    return closest(name, names);
}

namespace {

// FFmpeg's options that are no flags of ours, and what does their work here.
struct Habit {
    const char *names;  // space-separated, as FFmpeg spells them
    // Null where no flag does the work. The value "encoder-opt" is treated specially by
    // ffmpeg_habit, which then writes the answer from the option's own name and ignores text.
    const char *flag;   // the flag that does it, if the command has it
    const char *text;   // with that flag (or with no flag needed)
    const char *text_without;  // while the command lacks it; null: text
};

const char kPipe[] =
    "ffmpeg -i in.mp4 -vf scale=1280:-2 -f yuv4mpegpipe - | velkaro render - -o - --format y4m | ffmpeg -i - "
    "out.mp4";

// The first row that lists the name wins, so a name should stand in one row only. A null text has
// two meanings, told apart by the flag: with "encoder-opt" the answer is built from the name,
// without a flag it is the pipe example in kPipe.
const Habit kHabits[] = {
    {"ss", "from", "FFmpeg's -ss is --from here: --from N (a source frame, counted from 0) or --from TIME (83.5s, 1:23.5)",
     nullptr},
    {"t", "frames",
     "FFmpeg's -t (a duration) is --frames N here (a count of frames), or --to N or --to TIME (the last frame "
     "rendered)",
     nullptr},
    {"c:v codec:v", "vcodec", "FFmpeg's -c:v is --vcodec NAME here", nullptr},
    {"c codec", "vcodec",
     "--vcodec NAME chooses the video encoder (the video can't be copied: the filter changes every frame), "
     "--acodec NAME (or copy) the audio's; the subtitles are copied where the output's container takes them, "
     "converted otherwise",
     nullptr},
    {"c:a codec:a acodec", "acodec", "FFmpeg's -c:a is --acodec NAME here",
     "velkaro has no --acodec yet: the audio is copied where the output's container takes it, converted to a "
     "codec it takes otherwise (--no-audio leaves it out)"},
    {"b:a ab", "abitrate", "FFmpeg's -b:a is --abitrate RATE here",
     "velkaro has no --abitrate yet: converted audio takes its encoder's default bit rate"},
    {"ar", "sample-rate", "FFmpeg's -ar is --sample-rate N here",
     "velkaro has no --sample-rate yet: converted audio keeps its sample rate where the encoder takes it"},
    {"ac", "channels", "FFmpeg's -ac is --channels N here",
     "velkaro has no --channels yet: converted audio keeps its channels where the encoder takes them"},
    {"c:s codec:s scodec", nullptr,
     "velkaro chooses no subtitle codec: subtitles are copied where the output's container takes them, converted "
     "otherwise (--no-subtitles leaves them out)",
     nullptr},
    {"pix_fmt", "pix-fmt", "FFmpeg's -pix_fmt is --pix-fmt NAME here", nullptr},
    {"an", "no-audio", "FFmpeg's -an is --no-audio here", nullptr},
    {"sn", "no-subtitles", "FFmpeg's -sn is --no-subtitles here", nullptr},
    {"vn", nullptr, "velkaro always writes the video it filters: -vn has no use here", nullptr},
    {"vf filter:v filter lavfi filter_complex", nullptr, nullptr, nullptr},  // kPipe
    {"af filter:a", nullptr,
     "velkaro does not filter the audio: filter it with FFmpeg before or after velkaro in a pipe", nullptr},
    {"f", "format", "FFmpeg's -f is --format NAME here: y4m (FFmpeg's yuv4mpegpipe), nut, mkv, webm or yc48",
     nullptr},
    {"r", nullptr,
     "velkaro keeps the source's frame rate; to change it, chain FFmpeg after it in a pipe: velkaro render in.mp4 "
     "-o - --format y4m | ffmpeg -i - -r 25 out.mp4",
     nullptr},
    {"s", nullptr,
     "velkaro keeps the frame size (--size WxH gives the size of raw .yc48 input); to scale, chain FFmpeg before "
     "or after it in a pipe",
     nullptr},
    {"b b:v", "bitrate", "FFmpeg's -b:v is --bitrate RATE here", nullptr},
    {"vframes frames:v", "frames", "FFmpeg's -frames:v is --frames N here", nullptr},
    {"g bf refs tune profile profile:v level qp x264-params x265-params x264opts svtav1-params keyint_min "
     "sc_threshold deadline cpu-used row-mt",
     "encoder-opt", nullptr, nullptr},  // an encoder's own option
    {"hide_banner", nullptr, "velkaro prints no banner: -hide_banner has no use here", nullptr},
    {"loglevel v nostats stats", "quiet",
     "--quiet drops the progress, the notes and the closing line (warnings and errors still show)", nullptr},
    {"n", nullptr, "velkaro never replaces an existing output without --overwrite: -n has no use here", nullptr},
    {"map", nullptr,
     "velkaro keeps every track of the input (video, audio, subtitles, attachments); --no-audio and "
     "--no-subtitles leave some out",
     nullptr},
};

// Compares whole words, so "b" doesn't match "b:v", and an empty name matches nothing.
bool among(const char *names, const std::string &name) {
    std::istringstream words(names);
    for (std::string w; words >> w;)
        if (w == name) return true;
    return false;
}

}  // namespace

// Takes the name without dashes or value and returns a full sentence part, or an empty string if
// the name is no habit listed here. unknown_option asks this before it looks for similar flags, so
// a listed name such as "ss" gets its explanation and not a guess by spelling.
std::string ffmpeg_habit(const std::string &name) {
    for (const Habit &h : kHabits) {
        if (!among(h.names, name)) continue;
        // This row has to be handled before the test for a null text below, since its text is null
        // too; otherwise "-g" would be answered with the advice on filters.
        if (h.flag != nullptr && std::strcmp(h.flag, "encoder-opt") == 0) {
            std::string key = name;
            // The stream suffix is FFmpeg's and no part of the encoder's key, so "profile:v" is
            // shown as --encoder-opt profile=VALUE. The size test keeps the subtraction from
            // wrapping and the key from becoming empty.
            if (key.size() > 2 && key.compare(key.size() - 2, 2, ":v") == 0) key.resize(key.size() - 2);
            return "-" + name + " is an option of the encoder's own here: --encoder-opt " + key + "=VALUE";
        }
        if (h.text == nullptr)
            return std::string("velkaro is one filter, its own, set with its flags (--speed, --radius, ...: see "
                               "velkaro info); for FFmpeg's filters, chain FFmpeg before or after it in a pipe: ") +
                   kPipe;
        // Whether the flag exists is looked up in flag_table() at run time, so the answer switches
        // from text_without to text by itself once the flag is in the table.
        if (h.flag != nullptr && find_flag(h.flag) == nullptr && h.text_without != nullptr) return h.text_without;
        return h.text;
    }
    return "";
}

namespace {

// Without a command, or for help itself, the hint points to the general help, which is also what
// command_usage_text prints for those two.
std::string see_help(const std::string &command) {
    return command.empty() || command == "help" ? " (see velkaro --help)" : " (see velkaro " + command + " --help)";
}

// Tries the likeliest explanation first: a slip in a command's name, then a file given without a
// command, then the help. "clip.mp4" is near no command but has a dot, so the answer spells out
// velkaro render clip.mp4 -o OUTPUT.
std::string unknown_command(const std::string &word) {
    const std::string text = "unknown command '" + word + "'";
    const std::vector<std::string> near = command_suggestions(word);
    if (!near.empty()) return text + "; did you mean " + joined(near, " or ") + "?";
    if (word.find_first_of("./") != std::string::npos)
        return text + "; to render a file: velkaro render " + word + " -o OUTPUT";
    return text + see_help("");
}

// arg is the word as typed, quoted back to the user; name is the same without dashes and without
// "=VALUE", for the lookups. The answers are tried in order: an FFmpeg habit, similar flags, a
// file name that starts with a dash, and last the help.
std::string unknown_option(const std::string &arg, const std::string &name, const std::string &command) {
    std::string text = "unknown option '" + arg + "'";
    const std::string habit = ffmpeg_habit(name);
    if (!habit.empty()) return text + "; " + habit;
    const std::vector<std::string> near = flag_suggestions(name, command);
    if (!near.empty()) {
        text += "; did you mean " + joined(near, " or ");
        // Other commands' flags: say whose.
        std::string whose;
        // The note on the owners is added only if every suggestion belongs to other commands, and
        // to the same ones. One flag that this command takes, or a second set of owners, clears
        // whose and ends the loop, because a single note could not be true of them all.
        for (const std::string &n : near) {
            // The suggestions come back with their dashes, which find_flag doesn't expect, so they
            // are cut off again here.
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
    // "-clip.mp4" gets the advice velkaro render -- -clip.mp4. The test comes after the
    // suggestions, so a mistyped flag whose value has a dot, as in --presett=a.b, is still taken
    // for a flag.
    if (arg.find_first_of("./") != std::string::npos)
        return text + "; a name that starts with a dash goes after --: velkaro " +
               (command.empty() ? std::string("render") : command) + " -- " + arg;
    return text + see_help(command);
}

// For a flag that exists but that this command doesn't take, such as --port with render: "--port
// is for preview, not render", followed by the hint to render's help.
std::string not_its_own(const FlagSpec &f, const std::string &command) {
    std::string text = dashed(f.name) + " is for " + commands_taking(f) + ", not " + command;
    // The flags that choose frames for render get an extra reason here, since it is natural to try
    // them on a sheet too. The owners are asked first, so the note disappears by itself for a flag
    // that sheet is later given.
    if (command == "sheet" && (command_takes("render", f) && !command_takes("sheet", f)) &&
        (std::strcmp(f.name, "from") == 0 || std::strcmp(f.name, "frames") == 0 || std::strcmp(f.name, "to") == 0 ||
         std::strcmp(f.name, "start") == 0))
        text += ": a sheet picks its own frames";
    return text + see_help(command);
}

}  // namespace

// No value means the flag was not given; an empty string means it was given with nothing in it, as
// in --vcodec=. Callers that refuse empty names depend on that difference. For a flag given twice
// this is the last value.
std::optional<std::string> ParsedArgs::value(const std::string &name) const {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
}

// Accepts an optional sign and decimal digits, nothing after them, within the range of int. what
// is the flag as the user should read it, and begins the error message.
int parse_int(const std::string &text, const std::string &what) {
    if (text.empty()) throw UsageError(what + " needs a whole number");
    // strtoll sets errno on overflow but never clears it, so a value left by an earlier call would
    // make a good number look out of range.
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // For text without digits strtoll leaves end at the start, so the first test catches "abc" as
    // well as "12abc". ERANGE covers what long long can't hold, the INT limits make the cast below
    // lossless, and the last test is needed because strtoll skips a leading space.
    if (*end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX || text[0] == ' ')
        throw UsageError(what + " needs a whole number, not '" + text + "'");
    return static_cast<int>(v);
}

void parse_size(const std::string &text, int *w, int *h) {
    // The split is at the first x, so in "640x480x2" the second part is "480x2", which the digit
    // test then refuses.
    const size_t x = text.find_first_of("xX");
    const std::string bad = "--size needs WxH with two positive whole numbers, not '" + text + "'";
    if (x == std::string::npos) throw UsageError(bad);
    const std::string a = text.substr(0, x), b = text.substr(x + 1);
    auto digits = [](const std::string &s) {
        // Nine digits at most keep the value at or below 999999999, which fits an int, so atoi
        // can't overflow. Since only digits pass, signs and spaces are refused too.
        if (s.empty() || s.size() > 9) return false;
        for (char c : s)
            if (c < '0' || c > '9') return false;
        return true;
    };
    if (!digits(a) || !digits(b)) throw UsageError(bad);
    *w = std::atoi(a.c_str());
    *h = std::atoi(b.c_str());
    // The digit test lets zeros through, so "0x480" is caught only here.
    if (*w <= 0 || *h <= 0) throw UsageError(bad);
}

// Sorts the words into bare words, track bars, check boxes, switches and values, and throws a
// UsageError at the first one that doesn't fit. It checks names, their command and whole numbers
// for track bars; the meaning of the other values is left to later steps such as encode_settings.
ParsedArgs parse_args(int argc, char **argv) {
    ParsedArgs out;
    int i = 1;
    // Only the first word can be the command, and only if it doesn't start with a dash. Otherwise
    // command stays empty, as for velkaro --help, and flags are then accepted whatever command
    // they belong to.
    if (i < argc && argv[i][0] != '-') out.command = argv[i++];
    if (!out.command.empty() && find_command(out.command) == nullptr) throw UsageError(unknown_command(out.command));
    for (; i < argc; ++i) {
        std::string arg = argv[i];
        // Tested before the flag handling, where "--" would end up as a flag with an empty name.
        // It covers just the one word after it, not the rest of the line.
        if (arg == "--") {
            // The next word is a bare word (INPUT), however it starts;
            // options may follow it.
            if (i + 1 >= argc) throw UsageError("-- needs a word after it (INPUT)");
            out.positional.push_back(argv[++i]);
            continue;
        }
        // A lone "-" counts as a bare word, since it stands for standard input; so does an empty
        // argument, which has no arg[0] or arg[1] worth reading.
        if (arg.size() < 2 || arg[0] != '-') {
            out.positional.push_back(arg);
            continue;
        }
        // One dash or two make no difference, so -crf and --crf are the same flag. That lets
        // options typed in FFmpeg's style reach the table or the habits.
        std::string name = arg.substr(arg[1] == '-' ? 2 : 1);
        std::optional<std::string> inline_value;
        // Only the first equals sign separates, so --encoder-opt=tune=film has the name
        // "encoder-opt" and the value "tune=film".
        const size_t eq = name.find('=');
        if (eq != std::string::npos) {
            inline_value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        const FlagSpec *f = find_flag(name);
        if (f == nullptr) throw UsageError(unknown_option(arg, name, out.command));
        // Tested after the unknown names so that the two cases get different messages: here the
        // flag is real and the answer can say which commands take it.
        if (!out.command.empty() && !command_takes(out.command, *f)) throw UsageError(not_its_own(*f, out.command));
        const std::string shown = dashed(f->name);
        if (f->kind == FlagKind::Check || f->kind == FlagKind::Switch) {
            // An equals sign with nothing after it is refused as well, because the optional is set
            // even when its text is empty.
            if (inline_value) throw UsageError(shown + " takes no value");
            if (f->kind == FlagKind::Check)
                out.checks[f->index] = true;
            else
                out.switches[f->name] = true;
            continue;
        }
        std::string v;
        if (inline_value) {
            v = *inline_value;
        } else {
            // The next word is taken as the value however it starts, which is what makes -o - and
            // a negative number such as --start -5 work. It also means that a flag right after is
            // swallowed as the value.
            if (i + 1 >= argc) throw UsageError(shown + " needs a value (" + f->value_name + ")");
            v = argv[++i];
        }
        if (f->kind == FlagKind::Track) {
            // Only that it is a whole number is checked here, not the track bar's range. A
            // repeated track flag keeps its last number.
            out.tracks[f->index] = parse_int(v, shown);
        } else if (std::strcmp(f->name, "i") == 0) {
            // -i INPUT ends up among the bare words, in the order typed, so whoever reads the
            // inputs has one list to look at.
            out.positional.push_back(v);
        } else {
            // values keeps the last one given and repeated keeps them all in order. Flags meant to
            // be given several times, such as encoder-opt, must be read from repeated.
            out.values[f->name] = v;
            out.repeated[f->name].push_back(v);
        }
    }
    // `velkaro help COMMAND`
    if (out.command == "help" && out.positional.size() == 1 && find_command(out.positional[0]) == nullptr)
        throw UsageError(unknown_command(out.positional[0]));
    return out;
}

// Returns bits per second with decimal units: "800k" is 800000 and "1.5M" is 1500000. flag is the
// name to show in the error.
int64_t parse_bitrate(const std::string &text, const std::string &flag) {
    const std::string bad = flag + " needs a positive rate such as 2M or 800k, not '" + text + "'";
    // strtod would also take leading spaces, signs, "inf" and "nan"; asking for a digit or a dot
    // first keeps them out.
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.')) throw UsageError(bad);
    char *end = nullptr;
    errno = 0;
    double v = std::strtod(text.c_str(), &end);
    // A single "." passes the test above but holds no number, and then strtod leaves end at the
    // start.
    if (errno == ERANGE || end == text.c_str()) throw UsageError(bad);
    const std::string unit = end;
    if (unit == "k" || unit == "K")
        v *= 1e3;
    else if (unit == "M" || unit == "m")
        v *= 1e6;
    else if (unit == "G" || unit == "g")
        v *= 1e9;
    else if (!unit.empty())
        throw UsageError(bad);
    // Checked after the unit is applied, so "0.5k" is good (500) while "0.5" is not. The upper
    // bound lies just under the largest int64_t, about 9.22e18, so the rounding below can't
    // overflow; the multiplication may have reached infinity, which is refused too.
    if (!std::isfinite(v) || v < 1 || v > 9.0e18) throw UsageError(bad);
    return static_cast<int64_t>(std::llround(v));
}

// Turns the texts that parse_args collected into checked settings and throws a UsageError at the
// first bad one. A setting whose flag is absent keeps the default of EncodeSettings. A negative
// crf means not given, here and in check_raw_output_settings.
EncodeSettings encode_settings(const ParsedArgs &args) {
    EncodeSettings s;
    if (auto c = args.value("crf")) {
        s.crf = parse_int(*c, "--crf");
        if (s.crf < 0 || s.crf > 63) throw UsageError("--crf needs a value from 0 to 63");
    }
    if (auto b = args.value("bitrate")) {
        // This relies on crf having been read just above, so the two blocks must stay in this
        // order.
        if (s.crf >= 0) throw UsageError("give --crf or --bitrate, not both");
        // Called only for its check: the video's rate is passed on as the text the user typed,
        // while the audio's further down is kept as a number.
        parse_bitrate(*b);
        s.bitrate = *b;
    }
    // An empty name is refused because an empty string in the settings means the flag was not
    // given; --vcodec= would otherwise be dropped without a word.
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
    // The lower bound of 1 keeps 0 free to mean not given, which is how check_raw_output_settings
    // reads these numbers.
    auto positive = [&](const char *flag, int most, int *to) {
        if (auto v = args.value(flag)) {
            *to = parse_int(*v, dashed(flag));
            if (*to < 1 || *to > most)
                throw UsageError(dashed(flag) + " needs a number from 1 to " + std::to_string(most));
        }
    };
    positive("sample-rate", INT_MAX, &s.sample_rate);
    positive("channels", kMostChannels, &s.channels);
    // Asks args and not s, so that the message can name the flag, and comes after all audio values
    // are read, so that the order on the command line plays no part.
    if (s.acodec == "copy") {
        for (const char *flag : {"abitrate", "sample-rate", "channels"})
            if (args.value(flag))
                throw UsageError(dashed(flag) + " is for converted audio, and --acodec copy converts none");
    }
    auto opts = args.repeated.find("encoder-opt");
    if (opts != args.repeated.end()) {
        // Splits at the first equals sign, so "x264-params=a=1:b=2" gives the key "x264-params"
        // and the value "a=1:b=2". An empty value is allowed, an empty key isn't. Order and
        // repeated keys are kept as given.
        for (const std::string &o : opts->second) {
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

// For outputs without an encoder: refuses each setting that could have no effect, instead of
// ignoring it. Format, threads and the switches are not in the list and so stay allowed.
void check_raw_output_settings(const EncodeSettings &s) {
    struct Given {
        const char *flag;
        bool given;
    };
    // What counts as given follows the defaults: a text that isn't empty, a crf from 0 up, a
    // number above 0. If several were given, the error names the first in this list, not the first
    // typed. A new encoder setting needs its entry here.
    const Given flags[] = {{"--vcodec", !s.vcodec.empty()},   {"--preset", !s.preset.empty()},
                           {"--bitrate", !s.bitrate.empty()}, {"--crf", s.crf >= 0},
                           {"--pix-fmt", !s.pix_fmt.empty()}, {"--encoder-opt", !s.encoder_options.empty()},
                           {"--acodec", !s.acodec.empty()},   {"--abitrate", s.audio_bit_rate > 0},
                           {"--sample-rate", s.sample_rate > 0}, {"--channels", s.channels > 0}};
    for (const Given &g : flags)
        if (g.given) throw UsageError(std::string(g.flag) + " is for encoded outputs; raw .yc48 output has no encoder");
}

namespace {

// The option lines of the flags that `command` takes (all: "").
void flag_lines(std::ostringstream &s, const std::string &command) {
    // An empty command skips the filter and lists every flag, for the general help; otherwise only
    // what command_takes allows is shown, which is also what the parser would accept.
    for (const FlagSpec &f : flag_table()) {
        if (!command.empty() && !command_takes(command, f)) continue;
        std::string left = dashed(f.name);
        if (const char *a = alias_of(f.name)) left += ", " + dashed(a);
        if (f.value_name) left += std::string(" ") + f.value_name;
        s << "  " << left;
        // "--crf N" is 7 characters and gets 11 spaces of padding plus the one below.
        // "--streams-from INPUT" has 20, so the loop adds nothing and only that single space parts
        // it from its text.
        for (size_t n = left.size(); n < 18; ++n) s << ' ';
        s << ' ' << f.help << '\n';
    }
    // Written by hand because "--" is handled by parse_args itself and has no row in flag_table().
    // Its spacing repeats the 18 columns and must follow if that width changes.
    if (command.empty() || command == "render" || command == "sheet")
        s << "  -- INPUT           INPUT as it is, even if it starts with a dash\n";
}

const char kExitStatus[] =
    "exit status:\n"
    "  0        done\n"
    "  1        failed while working: an input that can't be read or decoded at all, a side\n"
    "           file the plug-in refuses, a write error, a full disk, an output that\n"
    "           appeared while rendering\n"
    "  2        the command line can't be carried out: an unknown flag or bad value, an\n"
    "           unsupported output, an existing output without --overwrite, an output\n"
    "           that is one of the inputs, a side file that isn't a regular file, a render\n"
    "           that would need more memory than the process may use\n"
    "  128+N    stopped by signal N (130: Ctrl-C); 141: the reader of the video on\n"
    "           standard output (-o -) went away\n";

}  // namespace

// The synopsis lines here are separate from the usage texts in command_table(), so a change to a
// command's form has to be made in both places. Only the option list is generated.
std::string usage_text() {
    std::ostringstream s;
    s << "usage: velkaro render [[-i] INPUT] -o OUTPUT [options] [-- INPUT]\n"
         "       velkaro sheet [INPUT] -o SHEET.png [--count N] [options]\n"
         "       velkaro preview [[-i] INPUT] [options] [--port N] [--no-open]\n"
         "       velkaro demo [DIR] [--overwrite] [--quiet]\n"
         "       velkaro join PART... -o OUTPUT [--streams-from INPUT]\n"
         "       velkaro info [--plugin PATH]\n"
         "       velkaro --help | --version\n"
         "       velkaro COMMAND --help       that command's options alone\n"
         "\n"
         "Cuts every frame into its four quadrants and moves them round the frame centre.\n"
         "INPUT: a video file, a picture, a numbered picture sequence (img%04d.png) or raw\n"
         ".yc48 frames (with --size); without INPUT, the built-in test card (640x480,\n"
         "30 fps, 12 s).  `velkaro demo` renders the test card with a few settings into DIR\n"
         "(default velkaro-demo), an .mp4 and a .gif each.  `velkaro sheet` shows --count\n"
         "frames of one whole turn side by side, each with its frame number, in one picture.\n"
         "`velkaro preview` shows the filtered frame of INPUT live in the browser, beside\n"
         "the settings: on 127.0.0.1 only, at the address it prints (with its token), until\n"
         "Ctrl-C.  `velkaro join` puts the parts of a render made with --chunk together.\n"
         "\n"
         "options:\n";
    flag_lines(s, "");
    s << "\n"
         "Track-bar ranges and defaults: velkaro info\n"
         "One command's options alone: velkaro COMMAND --help\n"
         "\n"
      << kExitStatus;
    return s.str();
}

// An unknown or empty command falls back to the general help instead of failing, and so does
// "help", which has no options of its own to explain.
std::string command_usage_text(const std::string &command) {
    const CommandSpec *c = find_command(command);
    if (c == nullptr || command == "help") return usage_text();
    std::ostringstream s;
    // The about text brings its own final newline, so the one before "options:" leaves a blank
    // line between them.
    s << "usage: " << c->usage << "\n\n" << c->about << "\noptions:\n";
    flag_lines(s, command);
    if (command == "render" || command == "sheet")
        s << "\n"
             "Track-bar ranges and defaults: velkaro info\n";
    s << "\n" << kExitStatus;
    return s.str();
}

}  // namespace velkaro
