// The outputs of a render, by their names' extensions.
#include "cli/output.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "cli/interrupt.h"
#include "common/errors.h"
#include "io/output_file.h"
#include "io/raw_io.h"

#ifdef VELKARO_HAVE_MEDIA
#include "media/media.h"
#endif

#ifndef _WIN32
#include <dirent.h>
#include <unistd.h>
#endif

namespace velkaro {

bool file_exists(const std::string &path) {
    return path_taken(path);
}

namespace {

// Opening and finishing stop at an interruption: the output is then not put
// in place.
template <class Fn>
void finish_unless_interrupted(Fn &&fn) {
    throw_if_interrupted();
    try {
        fn();
    } catch (const Interrupted &) {
        throw;
    } catch (...) {
        // A library's failure caused by the stop reads as the stop.
        throw_if_interrupted();
        throw;
    }
}

class RawOutput : public Output {
public:
    RawOutput(const std::string &name, const VideoInfo &info, bool overwrite)
        : pending_(name, overwrite), sink_(create_raw_sink(pending_.write_path(), info.w, info.h, name)) {}
    FrameSink &sink() override { return *sink_; }
    void finish() override {
        finish_unless_interrupted([this] {
            sink_->finish();
            throw_if_interrupted();
            pending_.commit();
        });
    }

private:
    PendingFile pending_;
    std::unique_ptr<FrameSink> sink_;
};

#ifdef VELKARO_HAVE_MEDIA
class MediaOutput : public Output {
public:
    explicit MediaOutput(std::unique_ptr<FrameSink> sink) : sink_(std::move(sink)) {}
    FrameSink &sink() override { return *sink_; }
    void finish() override {
        finish_unless_interrupted([this] { sink_->finish(); });
    }

private:
    std::unique_ptr<FrameSink> sink_;
};
#endif

bool numbered(const std::string &name) {
#ifdef VELKARO_HAVE_MEDIA
    return is_numbered_name(name);
#else
    (void)name;
    return false;
#endif
}

// A numbered name with its number put in: %d, %Nd, %0Nd and %% as the
// picture sequences of the media library take them.
std::string with_number(const std::string &name, long long number) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '%') {
            out.push_back(name[i]);
            continue;
        }
        size_t j = i + 1;
        if (j < name.size() && name[j] == '%') {
            out.push_back('%');
            i = j;
            continue;
        }
        int width = 0;
        while (j < name.size() && name[j] >= '0' && name[j] <= '9' && width < 100) width = width * 10 + (name[j++] - '0');
        if (j < name.size() && name[j] == 'd') {
            std::string digits = std::to_string(number);
            if (digits.size() < static_cast<size_t>(width)) digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
            out += digits;
            i = j;
        } else {
            out.push_back('%');
        }
    }
    return out;
}

const char *kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
    if (S_ISCHR(mode)) return "a character device";
#ifdef S_ISBLK
    if (S_ISBLK(mode)) return "a block device";
#endif
#ifdef S_ISSOCK
    if (S_ISSOCK(mode)) return "a socket";
#endif
    return "not a regular file";
}

struct FileId {
    dev_t dev;
    ino_t ino;
};

// The files a render reads, by the names the user gave, with their identities.
using ReadFiles = std::vector<std::pair<std::string, FileId>>;

// One file the render reads: refused unless regular; its identity kept.
void check_readable(const std::string &what, const std::string &path, ReadFiles *ids) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return;  // the reader says what is missing
    if (!S_ISREG(st.st_mode))
        throw UsageError(what + path + " is " + kind_of(st.st_mode) + ", not a regular file");
    ids->push_back({path, FileId{st.st_dev, st.st_ino}});
}

// Pictures of a numbered input, looked at one by one.
constexpr size_t kMostPictures = 1000000;

// The input (every existing picture of a numbered one), --mask and --seq,
// each refused unless a regular file.
ReadFiles read_files(const ParsedArgs &args) {
    ReadFiles read;
    if (!args.positional.empty() && args.positional[0] == "-") {
        // Standard input may be a file too (render - -o x.y4m < x.y4m).
        struct stat st {};
        if (fstat(0, &st) == 0 && S_ISREG(st.st_mode))
            read.push_back({"- (standard input)", FileId{st.st_dev, st.st_ino}});
    } else if (!args.positional.empty()) {
        // A name with a number may still be one file (a%d.mp4).
        const std::string &input = args.positional[0];
        if (path_taken(input)) check_readable("the input ", input, &read);
        if (numbered(input))
            for (const std::string &p : existing_numbered_files(input, kMostPictures)) check_readable("the input ", p, &read);
    }
    for (const char *flag : {"mask", "seq"})
        if (const auto p = args.value(flag); p && !p->empty()) check_readable(std::string("--") + flag + " ", *p, &read);
    return read;
}

// The file read that `st` is, or null.
const std::pair<std::string, FileId> *read_file_at(const ReadFiles &read, const struct stat &st) {
    for (const auto &r : read)
        if (r.second.dev == st.st_dev && r.second.ino == st.st_ino) return &r;
    return nullptr;
}

// A picture name: the folder, and the file name's parts round the number
// (%% already made %), where the number is in the file name.
struct PictureName {
    bool in_file_name = false;
    std::string dir, prefix, suffix;
};

PictureName split_picture_name(const std::string &name) {
    PictureName n;
    const size_t slash = name.find_last_of('/');
    const std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    if (with_number(dir, 0) != with_number(dir, 1)) return n;  // the number names folders
    n.dir = with_number(dir, 0);
    // As with_number() reads the name: literal text round one %d or %0Nd.
    bool seen = false;
    for (size_t i = 0; i < file.size(); ++i) {
        std::string &part = seen ? n.suffix : n.prefix;
        if (file[i] != '%') {
            part.push_back(file[i]);
            continue;
        }
        size_t j = i + 1;
        if (j < file.size() && file[j] == '%') {
            part.push_back('%');
            i = j;
            continue;
        }
        while (j < file.size() && file[j] >= '0' && file[j] <= '9') ++j;
        if (j < file.size() && file[j] == 'd' && !seen) {
            seen = true;
            i = j;
        } else {
            part.push_back('%');
        }
    }
    n.in_file_name = seen;
    return n;
}

#ifndef _WIN32
// The number of a file of the folder when its name is one of the sequence's
// (formatted exactly so), else -1.
long long number_of(const std::string &file, const std::string &pattern_file, const PictureName &n) {
    if (file.size() <= n.prefix.size() + n.suffix.size()) return -1;
    if (file.compare(0, n.prefix.size(), n.prefix) != 0) return -1;
    if (file.compare(file.size() - n.suffix.size(), n.suffix.size(), n.suffix) != 0) return -1;
    const std::string digits = file.substr(n.prefix.size(), file.size() - n.prefix.size() - n.suffix.size());
    if (digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
    const long long v = std::stoll(digits);
    return with_number(pattern_file, v) == file ? v : -1;
}
#endif

// The existing pictures of a sequence output numbered first..end-1 (end -1:
// no end), in order; *all_found false when they could not all be looked for
// (numbered folders over no known range).
std::vector<std::pair<long long, std::string>> existing_pictures(const std::string &name, long long first,
                                                                 long long end, bool *all_found) {
    std::vector<std::pair<long long, std::string>> found;
    *all_found = true;
    const PictureName n = split_picture_name(name);
    if (!n.in_file_name) {
        // Name by name, over a known range of a sensible length.
        if (end < 0 || end - first > static_cast<long long>(kMostPictures)) {
            *all_found = false;
            return found;
        }
        for (long long v = first; v < end; ++v)
            if (path_taken(with_number(name, v))) found.push_back({v, with_number(name, v)});
        return found;
    }
#ifndef _WIN32
    // Every file of the folder, whatever its number: no gap hides one.
    const size_t slash = name.find_last_of('/');
    const std::string pattern_file = slash == std::string::npos ? name : name.substr(slash + 1);
    DIR *d = opendir(n.dir.c_str());
    if (d == nullptr) return found;  // no folder: nothing there to keep (writing it fails later)
    while (const dirent *e = readdir(d)) {
        const long long v = number_of(e->d_name, pattern_file, n);
        if (v >= first && (end < 0 || v < end)) found.push_back({v, with_number(name, v)});
    }
    closedir(d);
    std::sort(found.begin(), found.end());
#else
    *all_found = false;
#endif
    return found;
}

}  // namespace

std::vector<std::string> existing_numbered_files(const std::string &name, size_t limit) {
    if (!numbered(name)) return {name};
    std::vector<std::string> found;
    long first = -1;
    for (long n = 0; n <= 4 && first < 0; ++n)
        if (path_taken(with_number(name, n))) first = n;
    if (first < 0) return found;
    for (long n = first; found.size() < limit; ++n) {
        std::string p = with_number(name, n);
        if (!path_taken(p)) break;
        found.push_back(std::move(p));
    }
    return found;
}

void check_render_files(const ParsedArgs &args) {
    const ReadFiles read = read_files(args);
    const auto output = args.value("o");
    if (!output || *output == "-") return;
    // A picture sequence is checked once its range is known
    // (check_picture_names); other kinds write the name as it is.
    const auto format = args.value("format");
    const bool sequence = numbered(*output) && (format ? *format == "png" : has_extension(*output, ".png"));
    if (sequence) return;
    struct stat st {};
    if (stat(output->c_str(), &st) != 0) return;
    if (const auto *r = read_file_at(read, st))
        throw UsageError("the output " + *output + " is the input " + r->first +
                         (*output == r->first ? "" : " (the same file)") + "; give another output name");
}

void check_picture_names(const ParsedArgs &args, int64_t first, int64_t count, int64_t frame_count,
                         OutputOptions *settings) {
    const auto output = args.value("o");
    if (!output || !numbered(*output) ||
        !(settings->format.empty() ? has_extension(*output, ".png") : settings->format == "png"))
        return;
    const std::string name = *output;
    const bool overwrite = settings->overwrite;
    const auto read = std::make_shared<const ReadFiles>(read_files(args));
    // The range's end, where known: the frames asked for, else those the
    // input says it holds.
    const long long end = count > 0 ? first + count : frame_count > 0 ? frame_count : -1;
    bool all_found = true;
    for (const auto &[number, path] : existing_pictures(name, first, end, &all_found)) {
        (void)number;
        struct stat st {};
        const bool there = stat(path.c_str(), &st) == 0;
        if (there && S_ISDIR(st.st_mode)) throw UsageError(path + " (of " + name + ") is a folder");
        // A device or FIFO is written directly, as a single output is.
        if (!overwrite && !(there && !S_ISREG(st.st_mode)))
            throw UsageError(path + " (of " + name + ") exists already (--overwrite replaces it)");
        if (!there) continue;
        if (const auto *r = read_file_at(*read, st))
            throw UsageError("the output " + path + " (of " + name + ") is the input " + r->first +
                             " (the same file); give another output name");
    }
    settings->check_picture = [read, name, first, end, all_found](const std::string &path, int64_t number) {
        struct stat st {};
        if (stat(path.c_str(), &st) == 0)
            if (const auto *r = read_file_at(*read, st))
                throw UserError("the output " + path + " (of " + name + ") became the input " + r->first +
                                " (the same file) while the render was running; nothing was saved");
        return all_found && number >= first && (end < 0 || number < end);
    };
}

std::unique_ptr<Output> open_output(const std::string &name, const VideoInfo &info, FrameSource *source,
                                    const OutputOptions &settings) {
    // An existing output is refused as its file is set up, unless it is a
    // picture sequence: that checks each of its names as it writes it.
    std::unique_ptr<Output> out;
    // Opening may wait (a FIFO without a reader) until a stop signal ends it.
    finish_unless_interrupted([&] {
        if (settings.format.empty() ? has_extension(name, ".yc48") : settings.format == "yc48") {
            out = std::make_unique<RawOutput>(name, info, settings.overwrite);
            return;
        }
#ifdef VELKARO_HAVE_MEDIA
        out = std::make_unique<MediaOutput>(create_media_sink(name, info, source, settings));
#endif
    });
#ifdef VELKARO_HAVE_MEDIA
    return out;
#else
    if (out) return out;
    (void)source;
    throw UsageError("unsupported output " + name + " (this build writes raw frames, .yc48, only)");
#endif
}

}  // namespace velkaro
