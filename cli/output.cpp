// The outputs of a render, by their names' extensions.
#include "cli/output.h"

#include <sys/stat.h>


#include "cli/interrupt.h"
#include "common/errors.h"
#include "io/output_file.h"
#include "io/raw_io.h"

#ifdef VELKARO_HAVE_MEDIA
#include "media/media.h"
#endif

#ifndef _WIN32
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
std::string with_number(const std::string &name, long number) {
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

// One file the render reads: refused unless regular; its identity kept.
void check_readable(const std::string &what, const std::string &path, std::vector<std::pair<std::string, FileId>> *ids) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return;  // the reader says what is missing
    if (!S_ISREG(st.st_mode))
        throw UsageError(what + path + " is " + kind_of(st.st_mode) + ", not a regular file");
    ids->push_back({path, FileId{st.st_dev, st.st_ino}});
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
    // Pictures of a numbered input or output, looked at one by one.
    constexpr size_t kMostPictures = 1000000;
    std::vector<std::pair<std::string, FileId>> read;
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

    const auto output = args.value("o");
    if (!output || *output == "-") return;
    // Only a picture sequence puts numbers in its name; other kinds write the
    // name as it is.
    const bool sequence = has_extension(*output, ".png") && numbered(*output);
    const std::vector<std::string> outputs =
        sequence ? existing_numbered_files(*output, kMostPictures) : std::vector<std::string>{*output};
    for (const std::string &out : outputs) {
        struct stat st {};
        if (stat(out.c_str(), &st) != 0) continue;
        for (const auto &r : read) {
            if (r.second.dev != st.st_dev || r.second.ino != st.st_ino) continue;
            const std::string named = out == *output ? out : out + " (of " + *output + ")";
            throw UsageError("the output " + named + " is the input " + r.first +
                             (out == r.first ? "" : " (the same file)") + "; give another output name");
        }
    }
}

std::unique_ptr<Output> open_output(const std::string &name, const VideoInfo &info, FrameSource *source,
                                    const OutputSettings &settings) {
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
