// A part written whole (media/parts.h): its draft's name beside it, and the
// draft's video copied into the part with the record of its frames.
#include "media/parts.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/hash.h>
}

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

#include "common/errors.h"
#include "io/output_file.h"
#include "media/av_common.h"
#include "media/side_data.h"
#include "media/streams.h"
#include "media/part_common.h"

namespace velkaro {

using namespace media_detail;

// Names a hidden draft beside the output and later turns that draft into the finished part. The
// draft's name carries the host and process id, which lets a later call on the same machine
// recognise and delete a draft for the same output whose process is gone. stamp_part reads the
// draft twice: once to count and digest its video packets for the label, then to copy those
// packets into the pending file. Tags go in before the header, and the commit follows the trailer
// and the close, so a failure before it leaves the pending file uncommitted.
std::string part_draft_path(const std::string &output) {
    const size_t slash = output.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : output.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? output : output.substr(slash + 1);
    char host[256] = {};
    // The call is given one byte less than the buffer, so the last zero stays and a truncated name
    // still ends.
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') std::strcpy(host, "host");
    // The host becomes one field of a file name that is later split at dashes, so "render-01"
    // turns into "render_01".
    for (char *c = host; *c; ++c)
        if (*c == '/' || *c == '-') *c = '_';
    // A draft of this part left by a process of this machine that is gone
    // (killed while it made the part from the draft) goes now.
    const std::string mine = std::string(".velkaro-draft-") + host + "-";
    if (DIR *dir = opendir(folder.empty() ? "." : folder.c_str())) {
        while (const dirent *e = readdir(dir)) {
            const std::string n = e->d_name;
            if (n.rfind(mine, 0) != 0) continue;
            // For host "box" and output "a.mkv", ".velkaro-draft-box-4242-a.mkv" is split at the
            // dash after 4242. What follows must equal the base name exactly, so drafts of other
            // outputs stay, and dashes within the base name do no harm.
            const size_t dash = n.find('-', mine.size());
            if (dash == std::string::npos || n.compare(dash + 1, std::string::npos, base) != 0) continue;
            int64_t pid = 0;
            // Zero and negative ids would make kill address process groups, and the upper bound
            // keeps the cast to pid_t exact.
            if (!parse_i64(n.substr(mine.size(), dash - mine.size()), &pid) || pid <= 0 || pid > INT32_MAX) continue;
            // Signal 0 only asks whether the process exists. A failure with EPERM means a live
            // process of another user, so only ESRCH lets the draft be removed.
            if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) std::remove((folder + n).c_str());
        }
        closedir(dir);
    }
    return folder + mine + std::to_string(static_cast<long>(getpid())) + "-" + base;
}

void stamp_part(const std::string &draft, PendingFile *pending, const std::string &format, PartLabel label) {
    // Declared before the readers and so destroyed after them: the draft is deleted once they are
    // closed, on return and on a throw alike.
    struct Remove {
        const std::string &path;
        ~Remove() { std::remove(path.c_str()); }
    } remove{draft};

    // The record, from the draft as written.
    {
        // The record travels in tags that must be set before the header is written, so the whole
        // draft is read here before any packet is copied.
        InputPtr in = open_file(draft, false);
        const int v = video_stream_of(in.get());
        if (v < 0) throw UserError(pending->path() + " holds no video");
        FrameRecorder recorder(in->streams[v]->time_base, label_binding(label));
        for_each_packet(in.get(), draft, [&](const AVPacket *pkt) {
            if (pkt->stream_index == v) recorder.add(pkt);
        });
        label.written = recorder.record();
        if (label.written.frames == 0) throw UserError(pending->path() + " holds no frames");
    }

    InputPtr in = open_file(draft, true);
    const int v = video_stream_of(in.get());
    const AVStream *ist = in->streams[v];
    AVFormatContext *out = nullptr;
    // Only the extension counts when the muxer is guessed: format "mkv" gives "part.mkv" and
    // overrules the output's own name.
    const std::string kind = format.empty() ? pending->path() : "part." + format;
    int r = avformat_alloc_output_context2(&out, nullptr, nullptr, kind.c_str());
    if (r < 0 || out == nullptr) throw UsageError("unsupported output " + pending->path() + " (" + av_message(r) + ")");
    const OutputCloser closer{out};
    out->interrupt_callback = interrupt_callback();
    AVStream *vst = avformat_new_stream(out, nullptr);
    if (vst == nullptr || avcodec_parameters_copy(vst->codecpar, ist->codecpar) < 0) throw std::bad_alloc();
    vst->codecpar->codec_tag = copied_codec_tag(out->oformat, ist->codecpar);
    vst->time_base = ist->time_base;
    vst->avg_frame_rate = ist->avg_frame_rate;
    vst->r_frame_rate = ist->r_frame_rate;
    vst->sample_aspect_ratio = ist->sample_aspect_ratio;
    vst->disposition = ist->disposition;
    av_dict_copy(&vst->metadata, ist->metadata, 0);
    copy_stream_side_data(ist, vst);
    for (const auto &tag : part_tags(label)) av_dict_set(&out->metadata, tag.first.c_str(), tag.second.c_str(), 0);
    av_dict_set(&vst->metadata, "DURATION", nullptr, 0);  // the muxer writes its own

    const std::string url = "file:" + pending->write_path();
    AVDictionary *io_opts = nullptr;
    av_dict_set(&io_opts, "protocol_whitelist", "file", 0);
    r = avio_open2(&out->pb, url.c_str(), AVIO_FLAG_WRITE, &out->interrupt_callback, &io_opts);
    av_dict_free(&io_opts);
    if (r < 0) throw UserError("cannot write " + pending->path() + ": " + av_message(r));
    AVDictionary *mux_opts = nullptr;
    // These muxers leave out tag names they don't know unless told otherwise, and read_part_label
    // would then find no part.
    if (std::strcmp(out->oformat->name, "mp4") == 0 || std::strcmp(out->oformat->name, "mov") == 0)
        av_dict_set(&mux_opts, "movflags", "use_metadata_tags", 0);
    r = avformat_write_header(out, &mux_opts);
    av_dict_free(&mux_opts);
    if (r < 0) throw UserError("cannot write " + pending->path() + ": " + av_message(r));

    const AVRational tb = ist->time_base;
    // One frame's length in the draft's time base: 25 frames a second at 1/1000 gives 40. Without
    // a known rate it is one tick.
    const int64_t frame_time =
        ist->avg_frame_rate.num > 0 ? av_rescale_q(1, av_inv_q(ist->avg_frame_rate), tb) : 1;
    DtsFiller filler(frame_time, [&](AVPacket *q) {
        // Writing the header may have changed the output stream's time base, so it is read here
        // and not assumed equal to the draft's.
        av_packet_rescale_ts(q, tb, vst->time_base);
        q->stream_index = vst->index;
        q->pos = -1;
        const int w = av_interleaved_write_frame(out, q);
        if (w < 0) throw UserError("cannot write " + pending->path() + ": " + av_message(w));
    });
    AVPacket *pkt = av_packet_alloc();
    if (pkt == nullptr) throw std::bad_alloc();
    std::unique_ptr<AVPacket, void (*)(AVPacket *)> holder(pkt, [](AVPacket *q) { av_packet_free(&q); });
    for (;;) {
        if (interrupted()) throw UserError("interrupted");
        r = av_read_frame(in.get(), pkt);
        if (r == AVERROR_EOF) break;
        if (r < 0) throw UserError("cannot read " + draft + ": " + av_message(r));
        if (pkt->stream_index != v) {
            av_packet_unref(pkt);
            continue;
        }
        filler.push(pkt);
    }
    // Anything the filler still holds has to reach the muxer before the trailer ends the file.
    filler.flush();
    r = av_write_trailer(out);
    if (r < 0) throw UserError("cannot write " + pending->path() + ": " + av_message(r));
    // Closing writes out the last buffered bytes, so a full disk may show only here; the result is
    // checked before the commit.
    r = avio_closep(&out->pb);
    if (r < 0) throw UserError("cannot write " + pending->path() + ": " + av_message(r));
    pending->commit();
}

}  // namespace velkaro
