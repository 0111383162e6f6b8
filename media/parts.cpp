// A part's label and the source's identity (media/parts.h): the tags that
// say which part a file is, what made it and from which source, and the
// quick count of a source's frames that every part splits by.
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

// Turns a part's label into tags and back, and computes the digests, frame count and source
// identity that labels are built from. part_tags and read_part_label are a pair: the text one
// writes has to stay what the other parses, or files already made stop being recognised. The
// reader is strict about position, range and source but lets a missing frame record pass as -1.
// The functions share no state, and those given a path read the file afresh on each call.
std::string file_digest(const std::string &path) { return hex_digest(path, "SHA256"); }

// Part 2 of 4 with frames 250 to 499 of 1000 gives "2/4" and "250-500/1000"; a last part from 750
// gives "750-/1000", the empty end standing for -1.
std::vector<std::pair<std::string, std::string>> part_tags(const PartLabel &l) {
    return {
        {kPartTag, std::to_string(l.index) + "/" + std::to_string(l.parts)},
        {kRangeTag, std::to_string(l.from) + "-" + (l.to < 0 ? std::string() : std::to_string(l.to)) + "/" +
                        std::to_string(l.total)},
        {kSettingsTag, l.settings},
        {kSourceTag, l.source},
        {kFramesTag, l.written.frames < 0 ? std::string()
                                          : std::to_string(l.written.frames) + " " + std::to_string(l.written.first_us) +
                                                " " + l.written.digest},
    };
}

// Parses into a label of its own, so the caller's is untouched when this returns false. Unknown
// tags are ignored, and of repeated ones the last counts.
bool read_part_label(const std::vector<std::pair<std::string, std::string>> &tags, PartLabel *label) {
    std::string part, range, frames;
    PartLabel l;
    for (const auto &t : tags) {
        // Containers keep tag names in their own case.
        auto is = [&](const char *k) { return strcasecmp(t.first.c_str(), k) == 0; };
        if (is(kPartTag)) part = t.second;
        else if (is(kRangeTag)) range = t.second;
        else if (is(kSettingsTag)) l.settings = t.second;
        else if (is(kSourceTag)) l.source = t.second;
        else if (is(kFramesTag)) frames = t.second;
    }
    const size_t slash = part.find('/');
    int64_t k = 0, n = 0;
    // A missing tag leaves an empty string, which fails for want of a slash. "0/4" and "5/4" are
    // refused, and the upper bound keeps the later casts to int exact.
    if (slash == std::string::npos || !parse_i64(part.substr(0, slash), &k) || !parse_i64(part.substr(slash + 1), &n) ||
        n < 1 || k < 1 || k > n || n > 1000000)
        return false;
    const size_t dash = range.find('-'), rslash = range.find('/');
    if (dash == std::string::npos || rslash == std::string::npos || rslash < dash) return false;
    // In "250-500/1000" the dash is at 3 and the slash at 7, so three characters from 4 are taken:
    // "500".
    const std::string to = range.substr(dash + 1, rslash - dash - 1);
    if (!parse_i64(range.substr(0, dash), &l.from) || !parse_i64(range.substr(rslash + 1), &l.total)) return false;
    if (to.empty()) l.to = -1;
    else if (!parse_i64(to, &l.to) || l.to <= l.from) return false;
    if (l.source.empty()) return false;
    // The record of its frames: absent from a part made before parts had
    // one, or where something else wrote the tags; the join says so.
    {
        std::istringstream in(frames);
        std::string count, first, digest, more;
        // Exactly three words make a record; with fewer or more the label is still accepted, its
        // frames left at -1.
        if (in >> count >> first >> digest && !(in >> more)) {
            // The first time stamp may be below zero. Its sign is taken off before parsing and put
            // back afterwards.
            const bool negative = !first.empty() && first[0] == '-';
            int64_t c = 0, f = 0;
            if (parse_i64(count, &c) && parse_i64(negative ? first.substr(1) : first, &f)) {
                l.written.frames = c;
                l.written.first_us = negative ? -f : f;
                l.written.digest = digest;
            }
        }
    }
    l.index = static_cast<int>(k);
    l.parts = static_cast<int>(n);
    *label = l;
    return true;
}

// A given format decides alone; otherwise the name's extension does, in any case, so "clip.MKV"
// passes and a name without a dot fails.
bool part_format_keeps_tags(const std::string &name, const std::string &format) {
    std::string ext = format;
    if (ext.empty()) {
        const size_t dot = name.rfind('.');
        if (dot == std::string::npos) return false;
        ext = name.substr(dot + 1);
    }
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == "mkv" || ext == "webm" || ext == "mp4" || ext == "mov" || ext == "nut";
}


int64_t count_video_packets(const std::string &path) {
    InputPtr in = open_file(path, false);
    // Counts are kept for all streams because the video stream is chosen only after reading, when
    // streams that turned up on the way are known too.
    std::vector<int64_t> counts;
    for_each_packet(in.get(), path, [&](const AVPacket *pkt) {
        if (counts.size() < in->nb_streams) counts.resize(in->nb_streams, 0);
        // Packets marked for discard are decoded but not shown, so they are no frames of the
        // source.
        if (!(pkt->flags & AV_PKT_FLAG_DISCARD)) ++counts[static_cast<size_t>(pkt->stream_index)];
    });
    const int v = video_stream_of(in.get());
    if (v < 0) throw UserError(path + " holds no video");
    // The list is still empty if no packet was read, and the count is then 0.
    return static_cast<size_t>(v) < counts.size() ? counts[static_cast<size_t>(v)] : 0;
}

// The result is one line of text that part_status compares whole, so any change to its wording or
// order sets new parts apart from old ones.
std::string source_identity(const std::string &path) {
    struct stat st {};
    // The file is opened here and read again for the digest, which a pipe would not allow.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        throw UsageError(path + " is not a regular file: parts are rendered from files");
    InputPtr in = open_file(path, true);
    std::ostringstream s;
    s << "size=" << static_cast<long long>(st.st_size) << " duration=" << static_cast<long long>(in->duration)
      << " streams=";
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVCodecParameters *p = in->streams[i]->codecpar;
        const char *kind = av_get_media_type_string(p->codec_type);
        // FFmpeg has no name for an unknown stream type and returns null, so "data" is written.
        s << (i ? "," : "") << (kind ? kind : "data") << ':' << avcodec_get_name(p->codec_id);
    }
    s << " murmur3=" << hex_digest(path, "murmur3");
    return s.str();
}

}  // namespace velkaro
