// What a mistyped word most likely meant: the nearest flags and commands by
// edit distance, and what to type here instead of one of FFmpeg's options.
#include "cmdline/options.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>

#include "cmdline/words.h"

namespace velkaro {

namespace {

char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// How far a word may be from a name to be taken for a typing slip of it.
size_t slip_limit(const std::string &word) {
    return word.size() <= 4 ? 1 : word.size() <= 8 ? 2 : 3;
}

bool starts_with_word(const std::string &name, const std::string &word) {
    if (word.size() > name.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (lower(name[i]) != lower(word[i])) return false;
    return true;
}

// How near a name is to a word: its edit distance, or the word's slip
// limit for a name that starts with the word.
size_t nearness(const std::string &word, const std::string &name) {
    const size_t d = edit_distance(word, name);
    return d > slip_limit(word) && starts_with_word(name, word) ? slip_limit(word) : d;
}

// The names closest to `word`: within its slip limit, or starting with it;
// the nearest first, at most three.
std::vector<std::string> closest(const std::string &word, const std::vector<std::string> &names) {
    std::vector<std::pair<size_t, std::string>> near;
    if (word.size() < 3) return {};
    for (const std::string &n : names) {
        if (n.size() < 2) continue;
        const size_t d = nearness(word, n);
        if (d <= slip_limit(word)) near.emplace_back(d, n);
    }
    std::stable_sort(near.begin(), near.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (const auto &p : near)
        if (out.size() < 3 && p.first == near.front().first) out.push_back(p.second);
    return out;
}

}  // namespace

size_t edit_distance(const std::string &a, const std::string &b) {
    // Optimal string alignment: three rows of the table suffice.
    const size_t n = b.size();
    std::vector<size_t> before(n + 1), prev(n + 1), cur(n + 1);
    for (size_t j = 0; j <= n; ++j) prev[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        cur[0] = i;
        for (size_t j = 1; j <= n; ++j) {
            const bool same = lower(a[i - 1]) == lower(b[j - 1]);
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (same ? 0 : 1)});
            if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1]))
                cur[j] = std::min(cur[j], before[j - 2] + 1);
        }
        before.swap(prev);
        prev.swap(cur);
    }
    return prev[n];
}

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
    if (!elsewhere.empty() &&
        (found.empty() || nearness(name, elsewhere.front()) < nearness(name, found.front())))
        found = elsewhere;
    for (std::string &f : found) f = dashed(f);
    return found;
}

std::vector<std::string> command_suggestions(const std::string &name) {
    std::vector<std::string> names;
    for (const CommandSpec &c : command_table()) names.push_back(c.name);
    return closest(name, names);
}

namespace {

// FFmpeg's options that are no flags of ours, and what does their work here.
struct Habit {
    const char *names;  // space-separated, as FFmpeg spells them
    const char *flag;   // the flag that does it, if the command has it
    const char *text;   // with that flag (or with no flag needed)
    const char *text_without;  // while the command lacks it; null: text
};

const char kPipe[] =
    "ffmpeg -i in.mp4 -vf scale=1280:-2 -f yuv4mpegpipe - | velkaro render - -o - --format y4m | ffmpeg -i - "
    "out.mp4";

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

bool among(const char *names, const std::string &name) {
    std::istringstream words(names);
    for (std::string w; words >> w;)
        if (w == name) return true;
    return false;
}

}  // namespace

std::string ffmpeg_habit(const std::string &name) {
    for (const Habit &h : kHabits) {
        if (!among(h.names, name)) continue;
        if (h.flag != nullptr && std::strcmp(h.flag, "encoder-opt") == 0) {
            std::string key = name;
            if (key.size() > 2 && key.compare(key.size() - 2, 2, ":v") == 0) key.resize(key.size() - 2);
            return "-" + name + " is an option of the encoder's own here: --encoder-opt " + key + "=VALUE";
        }
        if (h.text == nullptr)
            return std::string("velkaro is one filter, its own, set with its flags (--speed, --radius, ...: see "
                               "velkaro info); for FFmpeg's filters, chain FFmpeg before or after it in a pipe: ") +
                   kPipe;
        if (h.flag != nullptr && find_flag(h.flag) == nullptr && h.text_without != nullptr) return h.text_without;
        return h.text;
    }
    return "";
}

}  // namespace velkaro
