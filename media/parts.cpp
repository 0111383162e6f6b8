// Parts of a render and their join (media/parts.h).  The join reads the
// parts' video packets in the order of their ranges and writes them with
// their time stamps moved on by the parts before, so the video plays on
// without a seam and is never encoded again; the source's other streams
// come from the source itself, through the same stream map as a render's.
#include "media/parts.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/hash.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>

#include "common/errors.h"
#include "io/output_file.h"
#include "media/av_common.h"
#include "media/streams.h"

namespace velkaro {

using namespace media_detail;

namespace {

// These keys are written by part_tags and looked up by read_part_label. Changing one means parts
// already rendered are no longer recognised by a join.
const char kPartTag[] = "VELKARO_PART";          // K/N
const char kRangeTag[] = "VELKARO_RANGE";        // FROM-TO/TOTAL, TO empty: to the end
const char kSettingsTag[] = "VELKARO_SETTINGS";
const char kSourceTag[] = "VELKARO_SOURCE";

// The bytes of the identity's digests: enough to tell files apart, little
// enough to read at once from a file on a network share.
constexpr int64_t kDigestBytes = 1 << 20;

// avformat_close_input wants the address of the pointer and nulls it; here that is the deleter's
// own copy. It closes the file along with the context.
struct InputDeleter {
    void operator()(AVFormatContext *f) const { avformat_close_input(&f); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputDeleter>;

// The "file:" prefix makes a name with a colon in it a path rather than a protocol, and the
// whitelist keeps a file that refers to others, such as a playlist, from opening network
// addresses.
InputPtr open_file(const std::string &path, bool with_stream_info) {
    AVFormatContext *f = nullptr;
    AVDictionary *opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    forget_library_error();
    int r = avformat_open_input(&f, ("file:" + path).c_str(), nullptr, &opts);
    // The library leaves the options it did not use in the dictionary, so it is freed whether or
    // not the open worked.
    av_dict_free(&opts);
    if (r < 0) throw UserError("cannot read " + path + ": " + av_message(r));
    // Owned from here on, so a failure below closes it. A failed avformat_open_input has already
    // freed the context itself.
    InputPtr in(f);
    if (with_stream_info) {
        r = avformat_find_stream_info(f, nullptr);
        if (r < 0) throw UserError("cannot read " + path + ": " + av_message(r));
    }
    return in;
}

// Takes the library's own choice, else the first video stream that is not an attached picture such
// as a cover; -1 when there is neither.
int video_stream_of(AVFormatContext *f) {
    const int i = av_find_best_stream(f, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (i >= 0) return i;
    for (unsigned s = 0; s < f->nb_streams; ++s)
        if (f->streams[s]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            !(f->streams[s]->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return static_cast<int>(s);
    return -1;
}

// Hashes at most `bytes` bytes from `offset`, stopping early at the end of the file. A caller may
// therefore pass INT64_MAX for the whole file, or a fixed length for a file that is shorter.
std::string hex_digest(const std::string &path, int64_t offset, int64_t bytes) {
    FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) throw UserError("cannot read " + path);
    std::unique_ptr<FILE, int (*)(FILE *)> closer(file, std::fclose);
    if (fseeko(file, offset, SEEK_SET) != 0) throw UserError("cannot read " + path);
    AVHashContext *h = nullptr;
    if (av_hash_alloc(&h, "SHA256") < 0) throw std::bad_alloc();
    std::unique_ptr<AVHashContext, void (*)(AVHashContext *)> hash(h, [](AVHashContext *c) { av_hash_freep(&c); });
    av_hash_init(h);
    std::vector<uint8_t> buf(64 * 1024);
    while (bytes > 0) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(bytes, static_cast<int64_t>(buf.size())));
        const size_t got = std::fread(buf.data(), 1, want, file);
        if (got == 0) break;
        av_hash_update(h, buf.data(), got);
        bytes -= static_cast<int64_t>(got);
    }
    // fread returns 0 both at the end and on an error. Without this test a failed read would pass
    // for a short file and give a wrong digest.
    if (std::ferror(file)) throw UserError("cannot read " + path);
    // Two hex digits a byte and the terminating zero: SHA-256's 32 bytes fill 65 characters.
    char out[2 * AV_HASH_MAX_SIZE + 1];
    av_hash_final_hex(h, reinterpret_cast<uint8_t *>(out), sizeof out);
    return out;
}

// Plain digits only, so a sign is refused and the result is never negative. Eighteen digits stay
// below 2^63 (about 9.2e18), which is why the loop needs no overflow check. `*out` is left alone
// on failure.
bool parse_i64(const std::string &s, int64_t *out) {
    if (s.empty() || s.size() > 18) return false;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    *out = v;
    return true;
}

// Part K's first frame of N parts of `total` frames.
int64_t part_start(int k, int n, int64_t total) { return (k - 1) * total / n; }

// `to` is one past the last frame, and negative for an open end: 250 and 500 give "frames 250 to
// 499", 250 and 251 give "frame 250".
std::string frames_text(int64_t from, int64_t to) {
    return to < 0 ? "frames " + std::to_string(from) + " to the end"
                  : from + 1 == to ? "frame " + std::to_string(from)
                                   : "frames " + std::to_string(from) + " to " + std::to_string(to - 1);
}

// A part stays open from the reading of its label until its packets are copied. The owning pointer
// makes it movable but not copyable.
struct Part {
    std::string name;
    InputPtr in;
    int video = -1;
    PartLabel label;
};

// The joined file has a single video stream described by one part's parameters, so the others must
// match them, down to the extradata, where codecs such as H.264 may keep the headers a decoder
// needs. The size test also keeps memcmp away from a null pointer.
bool same_video(const AVCodecParameters *a, const AVCodecParameters *b) {
    return a->codec_id == b->codec_id && a->width == b->width && a->height == b->height && a->format == b->format &&
           a->extradata_size == b->extradata_size &&
           (a->extradata_size == 0 || std::memcmp(a->extradata, b->extradata, a->extradata_size) == 0);
}

// Compares device and inode, so links and different spellings of a path count as the same file.
// False when either can't be looked up, as for an output that doesn't exist yet.
bool same_file(const std::string &a, const std::string &b) {
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace

std::string file_digest(const std::string &path) { return hex_digest(path, 0, INT64_MAX); }

// The inverse of read_part_label; the two must change together. Part 2 of 4 holding frames 250 to
// 499 of 1000 gives "2/4" and "250-500/1000"; an open-ended last part gives "750-/1000".
std::vector<std::pair<std::string, std::string>> part_tags(const PartLabel &l) {
    return {
        {kPartTag, std::to_string(l.index) + "/" + std::to_string(l.parts)},
        {kRangeTag, std::to_string(l.from) + "-" + (l.to < 0 ? std::string() : std::to_string(l.to)) + "/" +
                        std::to_string(l.total)},
        {kSettingsTag, l.settings},
        {kSourceTag, l.source},
    };
}

// Fills a local label and copies it out once all the checks have passed, so `*label` is unchanged
// when this returns false. Tags it doesn't know are passed over, and of a repeated tag the last
// value counts.
bool read_part_label(const std::vector<std::pair<std::string, std::string>> &tags, PartLabel *label) {
    std::string part, range;
    PartLabel l;
    for (const auto &t : tags) {
        // Containers keep tag names in their own case.
        auto is = [&](const char *k) { return strcasecmp(t.first.c_str(), k) == 0; };
        if (is(kPartTag)) part = t.second;
        else if (is(kRangeTag)) range = t.second;
        else if (is(kSettingsTag)) l.settings = t.second;
        else if (is(kSourceTag)) l.source = t.second;
    }
    const size_t slash = part.find('/');
    // The numbers are parsed as 64 bits and limited to a million here, so the casts to int further
    // down can't lose anything.
    int64_t k = 0, n = 0;
    if (slash == std::string::npos || !parse_i64(part.substr(0, slash), &k) || !parse_i64(part.substr(slash + 1), &n) ||
        n < 1 || k < 1 || k > n || n > 1000000)
        return false;
    // For "250-500/1000" the dash is at 3 and the slash at 7, so `to` is the three characters from
    // 4, "500".
    const size_t dash = range.find('-'), rslash = range.find('/');
    if (dash == std::string::npos || rslash == std::string::npos || rslash < dash) return false;
    const std::string to = range.substr(dash + 1, rslash - dash - 1);
    if (!parse_i64(range.substr(0, dash), &l.from) || !parse_i64(range.substr(rslash + 1), &l.total)) return false;
    // An empty TO becomes -1, the open end that join_parts looks for. A TO that is given must lie
    // beyond FROM, so a closed range holds at least one frame.
    if (to.empty()) l.to = -1;
    else if (!parse_i64(to, &l.to) || l.to <= l.from) return false;
    // A join tells whether parts belong together by this text, so a label without it is no use.
    if (l.source.empty()) return false;
    l.index = static_cast<int>(k);
    l.parts = static_cast<int>(n);
    *label = l;
    return true;
}

// `format` wins over the extension of `name`. With neither there is nothing to judge by, and the
// answer is false.
bool part_format_keeps_tags(const std::string &name, const std::string &format) {
    std::string ext = format;
    if (ext.empty()) {
        const size_t dot = name.rfind('.');
        if (dot == std::string::npos) return false;
        ext = name.substr(dot + 1);
    }
    // The lambda takes an unsigned char because tolower is undefined for negative values, which
    // bytes above 127 would be as plain char.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == "mkv" || ext == "webm" || ext == "mp4" || ext == "mov" || ext == "nut";
}

// Reads the whole file without decoding anything. Packets are counted for all streams and the
// video stream is picked at the end, because the file is opened without probing and some formats
// reveal their streams only as packets are read.
int64_t count_video_packets(const std::string &path) {
    InputPtr in = open_file(path, false);
    std::vector<int64_t> counts;
    AVPacket *pkt = av_packet_alloc();
    if (pkt == nullptr) throw std::bad_alloc();
    std::unique_ptr<AVPacket, void (*)(AVPacket *)> holder(pkt, [](AVPacket *p) { av_packet_free(&p); });
    for (;;) {
        if (interrupted()) throw UserError("interrupted");
        const int r = av_read_frame(in.get(), pkt);
        if (r == AVERROR_EOF) break;
        if (r < 0) throw UserError("cannot read " + path + ": " + av_message(r));
        // Streams can appear partway through; growing the vector keeps the counts made so far.
        if (counts.size() < in->nb_streams) counts.resize(in->nb_streams, 0);
        // Packets flagged for discard are there to keep the decoder's state right and yield no
        // frame to show.
        if (!(pkt->flags & AV_PKT_FLAG_DISCARD)) ++counts[static_cast<size_t>(pkt->stream_index)];
        av_packet_unref(pkt);
    }
    const int v = video_stream_of(in.get());
    if (v < 0) throw UserError(path + " holds no video");
    // A video stream that gave no packets may lie beyond the end of the vector; its count is 0.
    return static_cast<size_t>(v) < counts.size() ? counts[static_cast<size_t>(v)] : 0;
}

// The result is stored in each part's label and compared as plain text by join_parts, so any
// change to its wording or order makes existing parts look like parts of another source.
std::string source_identity(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        throw UsageError(path + " is not a regular file: parts are rendered from files");
    InputPtr in = open_file(path, true);
    std::ostringstream s;
    s << "size=" << static_cast<long long>(st.st_size) << " duration=" << static_cast<long long>(in->duration)
      << " streams=";
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVCodecParameters *p = in->streams[i]->codecpar;
        // The library returns null for a stream type it has no name for, and a null string must
        // not be sent to the stream.
        const char *kind = av_get_media_type_string(p->codec_type);
        s << (i ? "," : "") << (kind ? kind : "data") << ':' << avcodec_get_name(p->codec_id);
    }
    // A file of 3,000,000 bytes has its tail read from 1,951,424. One no longer than kDigestBytes
    // has it read from 0, so both digests cover the whole file.
    const int64_t tail = std::max<int64_t>(0, static_cast<int64_t>(st.st_size) - kDigestBytes);
    s << " head=" << hex_digest(path, 0, kDigestBytes) << " tail=" << hex_digest(path, tail, kDigestBytes);
    return s.str();
}

// Opens the parts and reads their labels, checks that they match and cover the source, then copies
// packets. The checks on the parts come before the output is set up, and the commit is the very
// last step, so an exception on the way leaves the output uncommitted. The parts may be named in
// any order.
void join_parts(const std::vector<std::string> &names, const std::string &output, const JoinSettings &settings) {
    if (names.empty()) throw UsageError("join needs the parts to join (velkaro join PART... -o OUTPUT)");
    std::vector<Part> parts;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string &name = names[i];
        if (same_file(name, output)) throw UsageError("the output " + output + " is one of the parts");
        for (size_t j = 0; j < i; ++j)
            if (same_file(names[j], name)) throw UsageError(name + " is given twice");
        Part p;
        p.name = name;
        p.in = open_file(name, true);
        p.video = video_stream_of(p.in.get());
        if (p.video < 0) throw UserError(name + " holds no video");
        std::vector<std::pair<std::string, std::string>> tags;
        const AVDictionaryEntry *e = nullptr;
        // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the previous
        // entry back moves on to the next.
        while ((e = av_dict_get(p.in->metadata, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr)
            tags.emplace_back(e->key, e->value);
        if (!read_part_label(tags, &p.label))
            throw UserError(name + " is not a part of a render (render parts with --chunk K/N)");
        parts.push_back(std::move(p));
    }

    // They belong together, and cover the source once, in order.
    const Part &first = parts.front();
    // Comparing with one part is enough, since these are all tests of equality.
    for (const Part &p : parts) {
        if (p.label.source != first.label.source)
            throw UserError(p.name + " is a part of another source than " + first.name);
        if (p.label.settings != first.label.settings)
            throw UserError(p.name + " was made with other settings than " + first.name);
        if (p.label.parts != first.label.parts || p.label.total != first.label.total)
            throw UserError(p.name + " is one of " + std::to_string(p.label.parts) + " parts, " + first.name +
                            " one of " + std::to_string(first.label.parts));
    }
    // `first` is a reference to the front slot, not to a particular part: from here on it means
    // the part with the earliest range. The vector must not grow while it is in use.
    std::stable_sort(parts.begin(), parts.end(),
                     [](const Part &a, const Part &b) { return a.label.from < b.label.from; });
    const int n = first.label.parts;
    const int64_t total = parts.front().label.total;
    // The first frame not yet covered, or -1 once an open-ended part has been passed. Ranges
    // 0-250, 250-500 and 500- take it from 0 to 250, 500 and -1.
    int64_t next = 0;
    int k = 1;
    for (size_t i = 0; i < parts.size(); ++i) {
        const Part &p = parts[i];
        // Nothing may follow an open-ended part. The first part can't get in here, as `next` is 0
        // and a parsed FROM is never negative, so parts[i - 1] exists.
        if (next < 0 || p.label.from < next)
            throw UserError(p.name + " (part " + std::to_string(p.label.index) + "/" + std::to_string(n) +
                            ") overlaps " + parts[i - 1].name);
        // Finds whether the gap begins where an even split puts a part. With 4 parts of 1000
        // frames, a gap at 250 stops k at 2, whose start is 250, and the message names part 2/4; a
        // gap at 300 belongs to no part's start.
        if (p.label.from > next) {
            while (k < n && part_start(k, n, total) < next) ++k;
            const std::string which = part_start(k, n, total) == next
                                          ? "part " + std::to_string(k) + "/" + std::to_string(n) + " is missing: "
                                          : "no part holds ";
            throw UserError(which + frames_text(next, p.label.from) + ", before " + p.name);
        }
        next = p.label.to;
    }
    // Only an open-ended part completes the cover; a last range whose TO equals TOTAL is still
    // refused.
    if (next >= 0)
        throw UserError("no part holds " + frames_text(next, -1) + ", after " + parts.back().name +
                        " (the last part, " + std::to_string(n) + "/" + std::to_string(n) + ", runs to the end)");
    // The earliest part's video stream is the model for the output's stream, and its time base the
    // one the join counts in.
    const AVStream *v0 = first.in->streams[first.video];
    for (const Part &p : parts) {
        if (!same_video(p.in->streams[p.video]->codecpar, parts.front().in->streams[parts.front().video]->codecpar))
            throw UserError(p.name + "'s video can't follow on from " + parts.front().name +
                            "'s without encoding it again (another encoder or other encoder settings)");
    }

    InputPtr from;
    if (!settings.streams_from.empty()) {
        for (const std::string &name : names)
            if (same_file(name, settings.streams_from))
                throw UsageError("--streams-from names a part: " + name + "; it takes the parts' source");
        if (same_file(settings.streams_from, output))
            throw UsageError("the output " + output + " is the source named by --streams-from");
        // Works the identity out afresh from the named file, so a renamed or moved source is
        // accepted as long as its content matches.
        if (source_identity(settings.streams_from) != first.label.source)
            throw UserError(settings.streams_from + " is not the source the parts were rendered from");
        from = open_file(settings.streams_from, true);
    }

    // The output: the parts' video as it is, the source's other streams as a
    // render keeps them.
    PendingFile pending(output, settings.overwrite);
    AVFormatContext *out = nullptr;
    int r = avformat_alloc_output_context2(&out, nullptr, nullptr, output.c_str());
    if (r < 0 || out == nullptr) throw UsageError("unsupported output " + output + " (" + av_message(r) + ")");
    // Declared after `pending`, so when something throws the file is closed before `pending` is
    // destroyed. Once the close at the end has succeeded `pb` is null and is not closed again.
    struct OutputCloser {
        AVFormatContext *f;
        ~OutputCloser() {
            if (f->pb != nullptr) avio_closep(&f->pb);
            avformat_free_context(f);
        }
    } closer{out};
    out->interrupt_callback = interrupt_callback();
    if (!muxer_takes_stream(out->oformat, v0->codecpar, v0->time_base, nullptr))
        throw UsageError(std::string(out->oformat->name) + " can't hold the parts' video (" +
                         avcodec_get_name(v0->codecpar->codec_id) + "): join them into the parts' own kind of file");
    AVStream *vst = avformat_new_stream(out, nullptr);
    if (vst == nullptr || avcodec_parameters_copy(vst->codecpar, v0->codecpar) < 0) throw std::bad_alloc();
    // A codec tag belongs to the container it came from. Zero lets the output's muxer choose its
    // own.
    vst->codecpar->codec_tag = 0;
    // Only a wish: avformat_write_header may set another time base, which is why packets are
    // rescaled to vst->time_base just before they are written.
    vst->time_base = v0->time_base;
    vst->avg_frame_rate = v0->avg_frame_rate;
    vst->r_frame_rate = v0->r_frame_rate;
    vst->sample_aspect_ratio = v0->sample_aspect_ratio;
    av_dict_copy(&vst->metadata, v0->metadata, 0);

    std::unique_ptr<StreamMap> streams;
    SourceDescription desc;
    int from_video = -1;
    // The stream map has to be made before the header is written, since that fixes the output's
    // streams. Without --streams-from `streams` stays null and the output has the video alone.
    if (from) {
        from_video = video_stream_of(from.get());
        desc.format = from.get();
        desc.video = from_video >= 0 ? from->streams[from_video] : nullptr;
        for (unsigned i = 0; i < from->nb_streams; ++i)
            if (static_cast<int>(i) != from_video) desc.others.push_back(from->streams[i]);
        // The source video's start, in that stream's time base. It is taken off the other streams'
        // times below, so that they line up with joined video starting at 0.
        desc.range_start = desc.video != nullptr && desc.video->start_time != AV_NOPTS_VALUE ? desc.video->start_time : 0;
        EncodeSettings es;
        es.quiet = settings.quiet;
        es.overwrite = settings.overwrite;
        streams = std::make_unique<StreamMap>(out, output, desc, es);
    }

    const std::string url = "file:" + pending.write_path();
    AVDictionary *io_opts = nullptr;
    av_dict_set(&io_opts, "protocol_whitelist", "file", 0);
    r = avio_open2(&out->pb, url.c_str(), AVIO_FLAG_WRITE, &out->interrupt_callback, &io_opts);
    av_dict_free(&io_opts);
    if (r < 0) throw UserError("cannot write " + output + ": " + av_message(r));
    r = avformat_write_header(out, nullptr);
    if (r < 0) throw UserError("cannot write " + output + ": " + av_message(r));
    // av_interleaved_write_frame takes over the packet's data and leaves the packet blank, so the
    // loops can reuse it without an unref.
    auto mux = [&](AVPacket *p) {
        const int w = av_interleaved_write_frame(out, p);
        if (w < 0) throw UserError("cannot write " + output + ": " + av_message(w));
    };
    if (streams) streams->after_header(mux);

    AVPacket *pkt = av_packet_alloc();
    AVPacket *other = av_packet_alloc();
    if (pkt == nullptr || other == nullptr) throw std::bad_alloc();
    std::unique_ptr<AVPacket, void (*)(AVPacket *)> hold1(pkt, [](AVPacket *p) { av_packet_free(&p); });
    std::unique_ptr<AVPacket, void (*)(AVPacket *)> hold2(other, [](AVPacket *p) { av_packet_free(&p); });

    // The source's other packets, each sent once the video has reached its
    // time, so that the muxer never holds more than a moment of either.
    bool other_ready = false, other_done = !from;
    // Keeps one packet of look-ahead in `other`, already moved to the output's timeline. Does
    // nothing while that packet is waiting or after the source has ended.
    auto next_other = [&]() {
        while (!other_done && !other_ready) {
            const int rr = av_read_frame(from.get(), other);
            if (rr == AVERROR_EOF) {
                other_done = true;
                break;
            }
            if (rr < 0) throw UserError("cannot read " + settings.streams_from + ": " + av_message(rr));
            if (other->stream_index == from_video || !streams->wants(other->stream_index)) {
                av_packet_unref(other);
                continue;
            }
            const AVRational tb = from->streams[other->stream_index]->time_base;
            // The video's start in this stream's time base: 9000 at 1/90000 is 0.1 s, or 4800 at
            // 1/48000. Without a source video it is 0.
            const int64_t shift = av_rescale_q(desc.range_start, desc.video ? desc.video->time_base : tb, tb);
            // Packets are stored in decoding order, so the decoding time is the one to go by; the
            // display time stands in where it is absent.
            const int64_t t = other->dts != AV_NOPTS_VALUE ? other->dts : other->pts;
            // Sound a little ahead of the first frame is kept, with time
            // stamps below 0, as a render of the whole source keeps it;
            // anything else before the first frame is left out.
            const bool audio = from->streams[other->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
            if (t != AV_NOPTS_VALUE && t < shift && !audio) {
                av_packet_unref(other);
                continue;
            }
            // AV_NOPTS_VALUE is a marker, and subtracting from it would turn it into a bogus time.
            if (other->pts != AV_NOPTS_VALUE) other->pts -= shift;
            if (other->dts != AV_NOPTS_VALUE) other->dts -= shift;
            other_ready = true;
        }
    };
    // Sends the source's packets up to and including time `t`. The first later one stays in
    // `other` for the next call. Packets without a time go at once, and `all` sends whatever is
    // left, ignoring `t`.
    auto send_others_before = [&](int64_t t, AVRational tb, bool all) {
        for (;;) {
            next_other();
            if (!other_ready) return;
            const AVRational otb = from->streams[other->stream_index]->time_base;
            const int64_t ot = other->dts != AV_NOPTS_VALUE ? other->dts : other->pts;
            if (!all && ot != AV_NOPTS_VALUE && av_compare_ts(ot, otb, t, tb) > 0) return;
            other_ready = false;
            streams->packet(other, mux);
        }
    };

    const AVRational tb = v0->time_base;
    // Stands in for the length of a packet that doesn't say: 40 at 25 frames a second in a time
    // base of 1/1000, or a single tick when the rate isn't known.
    const int64_t frame_time =
        v0->avg_frame_rate.num > 0 ? av_rescale_q(1, av_inv_q(v0->avg_frame_rate), tb) : 1;
    int64_t offset = 0;  // where the part now joined starts, in the first part's time base
    for (Part &p : parts) {
        const AVRational ptb = p.in->streams[p.video]->time_base;
        int64_t first_pts = AV_NOPTS_VALUE, end = AV_NOPTS_VALUE;
        for (;;) {
            if (interrupted()) throw UserError("interrupted");
            r = av_read_frame(p.in.get(), pkt);
            if (r == AVERROR_EOF) break;
            if (r < 0) throw UserError("cannot read " + p.name + ": " + av_message(r));
            if (pkt->stream_index != p.video) {
                av_packet_unref(pkt);
                continue;
            }
            // Parts may have different time bases; from here on all sums are in the first part's.
            av_packet_rescale_ts(pkt, ptb, tb);
            // A part's own times start where its first frame is shown.
            if (first_pts == AV_NOPTS_VALUE && pkt->pts != AV_NOPTS_VALUE) first_pts = pkt->pts;
            // With `offset` at 10000 and a part whose first time is 80, the shift is 9920 and the
            // part starts at exactly 10000. Both time stamps get the same shift, which keeps the
            // distance between decoding and display.
            const int64_t shift = offset - (first_pts == AV_NOPTS_VALUE ? 0 : first_pts);
            if (pkt->pts != AV_NOPTS_VALUE) {
                // Worked out before the shift is added, as `end` is in the part's own times. The
                // maximum is needed because with reordered frames the last packet read need not be
                // the last one shown.
                const int64_t stop = pkt->pts + (pkt->duration > 0 ? pkt->duration : frame_time);
                end = end == AV_NOPTS_VALUE ? stop : std::max(end, stop);
                pkt->pts += shift;
            }
            if (pkt->dts != AV_NOPTS_VALUE) pkt->dts += shift;
            // Must come before the rescaling below, since the time passed is in `tb`.
            if (streams) send_others_before(pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts, tb, false);
            av_packet_rescale_ts(pkt, tb, vst->time_base);
            pkt->stream_index = vst->index;
            // The byte position was that of the part's file and means nothing in the output.
            pkt->pos = -1;
            mux(pkt);
        }
        // Also guards the sum below: `first_pts` and `end` are set by the same packet, so past
        // this point both are real times.
        if (first_pts == AV_NOPTS_VALUE) throw UserError(p.name + " holds no frames");
        offset += end - first_pts;
    }
    if (streams) {
        // What the source holds after the last video packet; with `all` set the 0 is not looked
        // at.
        send_others_before(0, tb, true);
        streams->flush(mux);
    }
    r = av_write_trailer(out);
    if (r < 0) throw UserError("cannot write " + output + ": " + av_message(r));
    // Closed here rather than left to the closer, because the last buffered bytes may fail to be
    // written now and the closer drops that result.
    r = avio_closep(&out->pb);
    if (r < 0) throw UserError("cannot write " + output + ": " + av_message(r));
    pending.commit();
}

}  // namespace velkaro
