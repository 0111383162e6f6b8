#include "media/containers.h"

#include <vector>

#include "io/errors.h"
#include "media/av_common.h"

namespace velkaro {

using namespace media_detail;

namespace media_detail {

namespace {

const Container kContainers[] = {
    {".mp4", "mp4", Kind::Video, {"libx264", "libopenh264", "mpeg4", nullptr}},
    {".mkv", "matroska", Kind::Video, {"libx264", "libopenh264", "mpeg4", nullptr}},
    {".mov", "mov", Kind::Video, {"libx264", "libopenh264", "mpeg4", nullptr}},
    {".webm", "webm", Kind::Video, {"libvpx-vp9", "libvpx", "libaom-av1", nullptr}},
    {".y4m", "yuv4mpegpipe", Kind::Y4m, {"wrapped_avframe", nullptr, nullptr, nullptr}},
    {".gif", "gif", Kind::Gif, {"gif", nullptr, nullptr, nullptr}},
    {".png", nullptr, Kind::Png, {"png", nullptr, nullptr, nullptr}},
};

}  // namespace

const Container *container_for(const std::string &name) {
    for (const Container &c : kContainers)
        if (has_extension(name, c.ext)) return &c;
    return nullptr;
}

}  // namespace media_detail

bool media_writes(const std::string &name) {
    return container_for(name) != nullptr;
}

const char *media_output_list() {
    return ".mp4 .mkv .mov .webm .y4m .gif .png";
}

bool is_numbered_name(const std::string &name) {
    std::vector<char> buf(name.size() + 32);
    return av_get_frame_filename2(buf.data(), static_cast<int>(buf.size()), name.c_str(), 1, 0) >= 0;
}

bool is_single_picture(const std::string &name) {
    return has_extension(name, ".png") && !is_numbered_name(name);
}

std::unique_ptr<FrameSink> create_media_sink(const std::string &name, const VideoInfo &info, FrameSource *from,
                                             const EncodeSettings &settings) {
    quiet_library_logs();
    const Container *c = container_for(name);
    if (c == nullptr)
        throw UserError("unsupported output " + name + " (one of " + media_output_list() + " or .yc48)");
    if (c->kind == Kind::Png) return create_png_sink(name, info, settings);
    return create_muxed_sink(name, *c, info, from, settings);
}

}  // namespace velkaro
