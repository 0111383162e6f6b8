#include "cli/options.h"

#include <cerrno>
#include <climits>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "common/errors.h"

namespace velkaro {

const std::vector<FlagSpec> &flag_table() {
    static const std::vector<FlagSpec> table = {
        {"i", FlagKind::Value, -1, "INPUT", "the input, as an INPUT without a flag is"},
        {"o", FlagKind::Value, -1, "OUTPUT",
         "output file, by extension: .mp4 .mkv .mov .webm .y4m .gif .png (%d in the name: a sequence), "
         ".yc48 raw frames of the host's pixels"},
        {"size", FlagKind::Value, -1, "WxH", "frame size of raw .yc48 input"},
        {"start", FlagKind::Value, -1, "N", "frame number the filter sees for source frame 0 (default 0)"},
        {"from", FlagKind::Value, -1, "N", "first source frame to render, counted from 0 (default 0)"},
        {"frames", FlagKind::Value, -1, "N", "render N frames (default: to the end)"},
        {"to", FlagKind::Value, -1, "N", "last source frame to render"},
        {"count", FlagKind::Value, -1, "N", "sheet: frames on the sheet, spread over one turn (default 12)"},
        {"crf", FlagKind::Value, -1, "N", "the encoder's quality setting (x264, x265, VP9, AV1: constant rate factor; 0 to 63)"},
        {"format", FlagKind::Value, -1, "NAME", "kind of output, by its extension's name (needed with -o -): y4m nut mkv webm yc48"},
        {"vcodec", FlagKind::Value, -1, "NAME", "the video encoder (libx264, libx265, libvpx-vp9, ffv1, prores_ks, ...)"},
        {"preset", FlagKind::Value, -1, "NAME", "the encoder's preset"},
        {"bitrate", FlagKind::Value, -1, "RATE", "video bit rate (2M, 800k) instead of a quality setting"},
        {"pix-fmt", FlagKind::Value, -1, "NAME", "pixel format to encode in (yuv420p, yuv420p10le, yuv444p, ...)"},
        {"encoder-opt", FlagKind::Value, -1, "KEY=VALUE", "an option of the encoder's own (repeatable: one each)"},
        {"threads", FlagKind::Value, -1, "N", "at most N threads each for the decoder (never more than 6), the command's conversions and the encoder (default: by the cores the command may use)"},
        {"no-audio", FlagKind::Switch, -1, nullptr, "leave the audio out"},
        {"no-subtitles", FlagKind::Switch, -1, nullptr, "leave the subtitles out"},
        {"fit", FlagKind::Switch, -1, nullptr, "scale frames larger than the filter's limit down for the filter, and back"},
        {"overwrite", FlagKind::Switch, -1, nullptr, "replace an existing output file"},
        {"progress-json", FlagKind::Switch, -1, nullptr, "progress as JSON on standard error, one object a line: frame, total (null: not known), fps, elapsed (seconds)"},
        {"quiet", FlagKind::Switch, -1, nullptr, "no progress line, no notes and no closing line"},
        {"plugin", FlagKind::Value, -1, "PATH", "the plug-in file to load (default: the one installed with the command)"},
        {"speed", FlagKind::Track, 0, "N", "rotation speed, per cent of a degree a frame"},
        {"radius", FlagKind::Track, 1, "N", "orbit radius, tenths of a per cent"},
        {"cut", FlagKind::Track, 2, "N", "share of each quadrant kept after cropping, per cent"},
        {"bg", FlagKind::Track, 3, "N", "background colour: 0 black, 1 blue, 2 red, 3 magenta, 4 green, 5 cyan, 6 yellow, 7 white"},
        {"ccw", FlagKind::Check, 0, nullptr, "turn counter-clockwise"},
        {"circle", FlagKind::Check, 1, nullptr, "true-circle orbit"},
        {"fixed90", FlagKind::Check, 2, nullptr, "on the true circle, quadrants exactly 90 degrees apart"},
        {"blend", FlagKind::Check, 3, nullptr, "average overlapping quadrants"},
        {"ring", FlagKind::Check, 4, nullptr, "ring overlap order"},
        {"swing", FlagKind::Check, 5, nullptr, "the radius swings during a turn, up to --radius"},
        {"strong", FlagKind::Check, 6, nullptr, "with --swing: the strong swing"},
        {"mask", FlagKind::Value, -1, "FILE", "mask picture, a 24-bit BMP: where it is light, quadrant pixels are cut away"},
        {"seq", FlagKind::Value, -1, "FILE", "radius sequence, CSV lines of a frame number and a radius (tenths of a per cent)"},
        {"port", FlagKind::Value, -1, "N", "preview: the port to listen on (default: a free one)"},
        {"no-open", FlagKind::Switch, -1, nullptr, "preview: don't open the page in the browser"},
        {"listen", FlagKind::Value, -1, "ADDR", "preview: listen on ADDR too (anyone who reaches it with the token can use it)"},
        {"help", FlagKind::Switch, -1, nullptr, "show this help"},
        {"version", FlagKind::Switch, -1, nullptr, "show the version and exit"},
    };
    return table;
}

namespace {

// Short names FFmpeg's users type, for flags of the table.
struct Alias {
    const char *alias;
    const char *name;
};
const Alias kAliases[] = {{"h", "help"}, {"y", "overwrite"}};

const char *alias_of(const char *name) {
    for (const Alias &a : kAliases)
        if (std::strcmp(a.name, name) == 0) return a.alias;
    return nullptr;
}

std::string dashed(const std::string &name) {
    return (name.size() == 1 ? "-" : "--") + name;
}

}  // namespace

const FlagSpec *find_flag(const std::string &name) {
    for (const FlagSpec &f : flag_table())
        if (name == f.name) return &f;
    for (const Alias &a : kAliases)
        if (name == a.alias) return find_flag(a.name);
    return nullptr;
}

std::optional<std::string> ParsedArgs::value(const std::string &name) const {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
}

int parse_int(const std::string &text, const std::string &what) {
    if (text.empty()) throw UsageError(what + " needs a whole number");
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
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
        if (s.empty() || s.size() > 9) return false;
        for (char c : s)
            if (c < '0' || c > '9') return false;
        return true;
    };
    if (!digits(a) || !digits(b)) throw UsageError(bad);
    *w = std::atoi(a.c_str());
    *h = std::atoi(b.c_str());
    if (*w <= 0 || *h <= 0) throw UsageError(bad);
}

ParsedArgs parse_args(int argc, char **argv) {
    ParsedArgs out;
    int i = 1;
    if (i < argc && argv[i][0] != '-') out.command = argv[i++];
    for (; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--") {
            // The next word is a bare word (INPUT), however it starts;
            // options may follow it.
            if (i + 1 >= argc) throw UsageError("-- needs a word after it (INPUT)");
            out.positional.push_back(argv[++i]);
            continue;
        }
        if (arg.size() < 2 || arg[0] != '-') {
            out.positional.push_back(arg);
            continue;
        }
        std::string name = arg.substr(arg[1] == '-' ? 2 : 1);
        std::optional<std::string> inline_value;
        const size_t eq = name.find('=');
        if (eq != std::string::npos) {
            inline_value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        const FlagSpec *f = find_flag(name);
        if (f == nullptr) throw UsageError("unknown option '" + arg + "' (see velkaro --help)");
        const std::string shown = dashed(f->name);
        if (f->kind == FlagKind::Check || f->kind == FlagKind::Switch) {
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
            if (i + 1 >= argc) throw UsageError(shown + " needs a value (" + f->value_name + ")");
            v = argv[++i];
        }
        if (f->kind == FlagKind::Track) {
            out.tracks[f->index] = parse_int(v, shown);
        } else if (std::strcmp(f->name, "i") == 0) {
            out.positional.push_back(v);
        } else {
            out.values[f->name] = v;
            out.repeated[f->name].push_back(v);
        }
    }
    return out;
}

int64_t parse_bitrate(const std::string &text) {
    const std::string bad = "--bitrate needs a positive rate such as 2M or 800k, not '" + text + "'";
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.')) throw UsageError(bad);
    char *end = nullptr;
    errno = 0;
    double v = std::strtod(text.c_str(), &end);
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
    if (!std::isfinite(v) || v < 1 || v > 9.0e18) throw UsageError(bad);
    return static_cast<int64_t>(std::llround(v));
}

EncodeSettings encode_settings(const ParsedArgs &args) {
    EncodeSettings s;
    if (auto c = args.value("crf")) {
        s.crf = parse_int(*c, "--crf");
        if (s.crf < 0 || s.crf > 63) throw UsageError("--crf needs a value from 0 to 63");
    }
    if (auto b = args.value("bitrate")) {
        if (s.crf >= 0) throw UsageError("give --crf or --bitrate, not both");
        parse_bitrate(*b);
        s.bitrate = *b;
    }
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
    auto opts = args.repeated.find("encoder-opt");
    if (opts != args.repeated.end()) {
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

void check_raw_output_settings(const EncodeSettings &s) {
    struct Given {
        const char *flag;
        bool given;
    };
    const Given flags[] = {{"--vcodec", !s.vcodec.empty()},   {"--preset", !s.preset.empty()},
                           {"--bitrate", !s.bitrate.empty()}, {"--crf", s.crf >= 0},
                           {"--pix-fmt", !s.pix_fmt.empty()}, {"--encoder-opt", !s.encoder_options.empty()}};
    for (const Given &g : flags)
        if (g.given) throw UsageError(std::string(g.flag) + " is for encoded outputs; raw .yc48 output has no encoder");
}

std::string usage_text() {
    std::ostringstream s;
    s << "usage: velkaro render [[-i] INPUT] -o OUTPUT [options] [-- INPUT]\n"
         "       velkaro sheet [INPUT] -o SHEET.png [--count N] [options]\n"
         "       velkaro preview [[-i] INPUT] [options] [--port N] [--no-open]\n"
         "       velkaro demo [DIR] [--overwrite] [--quiet]\n"
         "       velkaro info [--plugin PATH]\n"
         "       velkaro --help | --version\n"
         "\n"
         "Cuts every frame into its four quadrants and moves them round the frame centre.\n"
         "INPUT: a video file, a picture, a numbered picture sequence (img%04d.png) or raw\n"
         ".yc48 frames (with --size); without INPUT, the built-in test card (640x480,\n"
         "30 fps, 12 s).  `velkaro demo` renders the test card with a few settings into DIR\n"
         "(default velkaro-demo), an .mp4 and a .gif each.  `velkaro sheet` shows --count\n"
         "frames of one whole turn side by side, each with its frame number, in one picture.\n"
         "`velkaro preview` shows the filtered frame of INPUT live in the browser, beside\n"
         "the settings: on 127.0.0.1 only, at the address it prints (with its token), until\n"
         "Ctrl-C; --port N, --no-open (don't start the browser).\n"
         "\n"
         "options:\n";
    for (const FlagSpec &f : flag_table()) {
        std::string left = dashed(f.name);
        if (const char *a = alias_of(f.name)) left += ", " + dashed(a);
        if (f.value_name) left += std::string(" ") + f.value_name;
        s << "  " << left;
        for (size_t n = left.size(); n < 18; ++n) s << ' ';
        s << ' ' << f.help << '\n';
    }
    s << "  -- INPUT           INPUT as it is, even if it starts with a dash\n"
         "\n"
         "Track-bar ranges and defaults: velkaro info\n"
         "\n"
         "exit status:\n"
         "  0        done\n"
         "  1        failed while working: an input that can't be read or decoded at all, a side\n"
         "           file the plug-in refuses, a write error, a full disk, an output that\n"
         "           appeared while rendering\n"
         "  2        the command line can't be carried out: an unknown flag or bad value, an\n"
         "           unsupported output, an existing output without --overwrite, an output\n"
         "           that is one of the inputs, a side file that isn't a regular file\n"
         "  128+N    stopped by signal N (130: Ctrl-C)\n";
    return s.str();
}

}  // namespace velkaro
