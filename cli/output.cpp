// The outputs of a render, by their names' extensions.
#include "cli/output.h"

#include <sys/stat.h>

#include "io/errors.h"
#include "io/output_file.h"
#include "io/raw_io.h"

#ifdef VELKARO_HAVE_MEDIA
#include "media/media.h"
#endif

namespace velkaro {

bool file_exists(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

namespace {

class RawOutput : public Output {
public:
    RawOutput(const std::string &name, const VideoInfo &info)
        : pending_(name), sink_(create_raw_sink(pending_.temp_path(), info.w, info.h)) {}
    FrameSink &sink() override { return *sink_; }
    void finish() override {
        sink_->finish();
        pending_.commit();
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
    void finish() override { sink_->finish(); }

private:
    std::unique_ptr<FrameSink> sink_;
};
#endif

}  // namespace

std::unique_ptr<Output> open_output(const std::string &name, const VideoInfo &info, FrameSource *source,
                                    const OutputSettings &settings) {
#ifdef VELKARO_HAVE_MEDIA
    const bool numbered = is_numbered_name(name);
#else
    const bool numbered = false;
#endif
    // A picture sequence checks each of its names as it writes it.
    if (!numbered && name != "-" && !settings.overwrite && file_exists(name))
        throw UsageError(name + " exists already (--overwrite replaces it)");
    if (settings.format.empty() ? has_extension(name, ".yc48") : settings.format == "yc48")
        return std::make_unique<RawOutput>(name, info);
#ifdef VELKARO_HAVE_MEDIA
    return std::make_unique<MediaOutput>(create_media_sink(name, info, source, settings));
#else
    (void)source;
    throw UserError("unsupported output " + name + " (this build writes raw frames, .yc48, only)");
#endif
}

}  // namespace velkaro
