// The kinds of output, one table: extension, FFmpeg's muxer, the kind of
// writer, the encoders to try in turn, and whether it can be streamed to a
// pipe; numbered names (img%04d.png) told apart from single pictures by
// FFmpeg's own rule, the name given 32 bytes of room for its number.
#include "media/containers.h"

#include <vector>

#include "common/errors.h"
#include "media/av_common.h"

namespace velkaro {

using namespace media_detail;

namespace media_detail {

namespace {

const Container kContainers[] = {
    {".mp4", "mp4", Kind::Video, {"libx264", "libopenh264", "mpeg4", nullptr}, false},
    {".mkv", "matroska", Kind::Video, {"libx264", "libopenh264", "mpeg4", nullptr}, true},
    {".mov", "mov", Kind::Video, {"libx264", "libopenh264", "mpeg4", nullptr}, false},
    {".webm", "webm", Kind::Video, {"libvpx-vp9", "libvpx", "libaom-av1", nullptr}, true},
    {".y4m", "yuv4mpegpipe", Kind::Y4m, {"wrapped_avframe", nullptr, nullptr, nullptr}, true},
    // Uncompressed frames with the other streams beside them: for pipes.
    {".nut", "nut", Kind::Video, {"rawvideo", nullptr, nullptr, nullptr}, true},
    {".gif", "gif", Kind::Gif, {"gif", nullptr, nullptr, nullptr}, false},
    {".png", nullptr, Kind::Png, {"png", nullptr, nullptr, nullptr}, false},
};

}  // namespace

const Container *container_for(const std::string &name) {
    for (const Container &c : kContainers)
        if (has_extension(name, c.ext)) return &c;
    return nullptr;
}

const Container *container_named(const std::string &format) {
    for (const Container &c : kContainers)
        if (format == c.ext + 1) return &c;
    return nullptr;
}

}  // namespace media_detail

bool media_writes(const std::string &name) {
    return container_for(name) != nullptr;
}

const char *media_output_list() {
    return ".mp4 .mkv .mov .webm .y4m .nut .gif .png";
}

bool media_format_known(const std::string &format) {
    return container_named(format) != nullptr;
}

bool media_format_streams(const std::string &format) {
    const Container *c = container_named(format);
    return c != nullptr && c->streams;
}

bool is_numbered_name(const std::string &name) {
    std::vector<char> buf(name.size() + 32);
    return av_get_frame_filename2(buf.data(), static_cast<int>(buf.size()), name.c_str(), 1, 0) >= 0;
}

bool is_single_picture(const std::string &name) {
    return has_extension(name, ".png") && !is_numbered_name(name);
}

std::unique_ptr<FrameSink> create_media_sink(const std::string &name, const VideoInfo &info, FrameSource *from,
                                             const OutputOptions &settings) {
    quiet_library_logs();
    const Container *c = settings.format.empty() ? container_for(name) : container_named(settings.format);
    if (c == nullptr)
        throw UsageError("unsupported output " + (settings.format.empty() ? name : "format " + settings.format) +
                         " (one of " + media_output_list() + " or .yc48)");
    if (name == "-" && !c->streams)
        throw UsageError(std::string(c->ext + 1) + " can't be written to standard output (it is finished by " +
                         "seeking back): use --format mkv, nut or y4m");
    if (c->kind == Kind::Png) return create_png_sink(name, info, from, settings);
    return create_muxed_sink(name, *c, info, from, settings);
}

}  // namespace velkaro
