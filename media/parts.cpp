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

namespace velkaro {

using namespace media_detail;

namespace {

const char kPartTag[] = "VELKARO_PART";          // K/N
const char kRangeTag[] = "VELKARO_RANGE";        // FROM-TO/TOTAL, TO empty: to the end
const char kSettingsTag[] = "VELKARO_SETTINGS";
const char kSourceTag[] = "VELKARO_SOURCE";
const char kFramesTag[] = "VELKARO_FRAMES";      // COUNT FIRST_US DIGEST

struct InputDeleter {
    void operator()(AVFormatContext *f) const { avformat_close_input(&f); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputDeleter>;

InputPtr open_file(const std::string &path, bool with_stream_info) {
    AVFormatContext *f = nullptr;
    AVDictionary *opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    forget_library_error();
    int r = avformat_open_input(&f, ("file:" + path).c_str(), nullptr, &opts);
    av_dict_free(&opts);
    if (r < 0) throw UserError("cannot read " + path + ": " + av_message(r));
    InputPtr in(f);
    if (with_stream_info) {
        r = avformat_find_stream_info(f, nullptr);
        if (r < 0) throw UserError("cannot read " + path + ": " + av_message(r));
    }
    return in;
}

int video_stream_of(AVFormatContext *f) {
    const int i = av_find_best_stream(f, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (i >= 0) return i;
    for (unsigned s = 0; s < f->nb_streams; ++s)
        if (f->streams[s]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            !(f->streams[s]->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return static_cast<int>(s);
    return -1;
}

struct HashDeleter {
    void operator()(AVHashContext *c) const { av_hash_freep(&c); }
};
using HashPtr = std::unique_ptr<AVHashContext, HashDeleter>;

HashPtr new_hash(const char *name) {
    AVHashContext *h = nullptr;
    if (av_hash_alloc(&h, name) < 0) throw std::bad_alloc();
    av_hash_init(h);
    return HashPtr(h);
}

std::string final_hex(AVHashContext *h) {
    char out[2 * AV_HASH_MAX_SIZE + 1];
    av_hash_final_hex(h, reinterpret_cast<uint8_t *>(out), sizeof out);
    return out;
}

std::string hex_digest(const std::string &path, const char *hash_name) {
    FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) throw UserError("cannot read " + path);
    std::unique_ptr<FILE, int (*)(FILE *)> closer(file, std::fclose);
    HashPtr hash = new_hash(hash_name);
    std::vector<uint8_t> buf(1 << 20);
    for (;;) {
        if (interrupted()) throw UserError("interrupted");
        const size_t got = std::fread(buf.data(), 1, buf.size(), file);
        if (got == 0) break;
        av_hash_update(hash.get(), buf.data(), got);
    }
    if (std::ferror(file)) throw UserError("cannot read " + path);
    return final_hex(hash.get());
}

// The record of a part's frames, made from its video packets as they are
// read: the same whether made from the file as written or from the part
// that a join reads.
class FrameRecorder {
public:
    // `bound`: the label the frames go with, digested first, so that the
    // frames under another part's label do not match its record.
    FrameRecorder(AVRational time_base, const std::string &bound) : tb_(time_base), hash_(new_hash("murmur3")) {
        av_hash_update(hash_.get(), reinterpret_cast<const uint8_t *>(bound.data()), bound.size());
    }
    void add(const AVPacket *pkt) {
        if (record_.frames < 0) record_.frames = 0;
        if (record_.frames == 0 && pkt->pts != AV_NOPTS_VALUE) {
            record_.first_us = av_rescale_q(pkt->pts, tb_, AV_TIME_BASE_Q);
            has_first_ = true;
        }
        ++record_.frames;
        uint8_t head[9];
        uint64_t size = static_cast<uint64_t>(pkt->size);
        for (int i = 0; i < 8; ++i) head[i] = static_cast<uint8_t>(size >> (8 * i));
        head[8] = (pkt->flags & AV_PKT_FLAG_KEY) ? 1 : 0;
        av_hash_update(hash_.get(), head, sizeof head);
        if (pkt->size > 0) av_hash_update(hash_.get(), pkt->data, static_cast<size_t>(pkt->size));
    }
    PartRecord record() {
        PartRecord r = record_;
        if (r.frames < 0) r.frames = 0;
        r.digest = final_hex(hash_.get());
        return r;
    }
    bool has_first() const { return has_first_; }

private:
    AVRational tb_;
    HashPtr hash_;
    PartRecord record_;
    bool has_first_ = false;
};

// Decode time stamps for packets that come without them, as Matroska's
// first packets of a stream with reordered frames do: a muxer wants every
// packet's, rising.  Packets wait until one with a time stamp comes, and
// those before it take stamps a frame apart before it (or evenly between
// the last one sent and it).
class DtsFiller {
public:
    DtsFiller(int64_t frame_time, std::function<void(AVPacket *)> send)
        : step_(frame_time > 0 ? frame_time : 1), send_(std::move(send)) {}
    ~DtsFiller() {
        for (AVPacket *p : waiting_) av_packet_free(&p);
    }
    DtsFiller(const DtsFiller &) = delete;
    DtsFiller &operator=(const DtsFiller &) = delete;

    void push(AVPacket *pkt) {
        if (pkt->dts == AV_NOPTS_VALUE && waiting_.size() < kMaxWaiting) {
            AVPacket *held = av_packet_clone(pkt);
            if (held == nullptr) throw std::bad_alloc();
            waiting_.push_back(held);
            av_packet_unref(pkt);
            return;
        }
        if (pkt->dts == AV_NOPTS_VALUE) {
            release(AV_NOPTS_VALUE);
            pkt->dts = fallback(pkt);
        } else {
            release(pkt->dts);
        }
        emit(pkt);
    }
    void flush() { release(AV_NOPTS_VALUE); }

private:
    static constexpr size_t kMaxWaiting = 64;

    int64_t fallback(const AVPacket *p) const {
        int64_t d = p->pts != AV_NOPTS_VALUE ? p->pts : (have_last_ ? last_ + step_ : 0);
        if (have_last_ && d <= last_) d = last_ + 1;
        return d;
    }
    // The waiting packets sent, stamped before `next` (a packet's stamp, or
    // none: from the last one sent, else their own presentation times).
    void release(int64_t next) {
        const int64_t m = static_cast<int64_t>(waiting_.size());
        for (int64_t j = 0; j < m; ++j) {
            AVPacket *p = waiting_[static_cast<size_t>(j)];
            if (next == AV_NOPTS_VALUE) p->dts = fallback(p);
            else if (have_last_ && next - last_ > m) p->dts = last_ + (j + 1) * (next - last_) / (m + 1);
            else p->dts = next - (m - j) * step_;
            if (p->pts != AV_NOPTS_VALUE && p->dts > p->pts) p->dts = p->pts;
            if (have_last_ && p->dts <= last_) p->dts = last_ + 1;
            emit(p);
            av_packet_free(&p);
        }
        waiting_.clear();
    }
    void emit(AVPacket *p) {
        last_ = p->dts;
        have_last_ = true;
        send_(p);
    }

    int64_t step_;
    std::function<void(AVPacket *)> send_;
    std::vector<AVPacket *> waiting_;
    int64_t last_ = 0;
    bool have_last_ = false;
};

// The codec tag of a stream copied into `format`: kept where that format
// knows it for the codec (raw video's tag names its pixel layout), else left
// to the muxer.
uint32_t copied_codec_tag(const AVOutputFormat *format, const AVCodecParameters *par) {
    if (par->codec_tag == 0) return 0;
    if (format->codec_tag == nullptr) return par->codec_tag;
    if (av_codec_get_id(format->codec_tag, par->codec_tag) == par->codec_id) return par->codec_tag;
    unsigned int tag = 0;
    if (!av_codec_get_tag2(format->codec_tag, par->codec_id, &tag)) return par->codec_tag;
    return 0;
}

std::vector<std::pair<std::string, std::string>> file_tags(const AVFormatContext *f) {
    std::vector<std::pair<std::string, std::string>> tags;
    const AVDictionaryEntry *e = nullptr;
    while ((e = av_dict_get(f->metadata, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr) tags.emplace_back(e->key, e->value);
    return tags;
}

std::string part_name(const PartLabel &l) { return "part " + std::to_string(l.index) + "/" + std::to_string(l.parts); }

// What a part's record is bound to: every tag of its label but the record.
std::string label_binding(const PartLabel &l);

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

std::string frames_text(int64_t from, int64_t to) {
    return to < 0 ? "frames " + std::to_string(from) + " to the end"
                  : from + 1 == to ? "frame " + std::to_string(from)
                                   : "frames " + std::to_string(from) + " to " + std::to_string(to - 1);
}

struct Part {
    std::string name;
    InputPtr in;
    int video = -1;
    PartLabel label;
};

bool same_video(const AVCodecParameters *a, const AVCodecParameters *b) {
    return a->codec_id == b->codec_id && a->width == b->width && a->height == b->height && a->format == b->format &&
           a->extradata_size == b->extradata_size &&
           (a->extradata_size == 0 || std::memcmp(a->extradata, b->extradata, a->extradata_size) == 0);
}

bool same_file(const std::string &a, const std::string &b) {
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace

std::string file_digest(const std::string &path) { return hex_digest(path, "SHA256"); }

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

namespace {
std::string label_binding(const PartLabel &l) {
    PartLabel bare = l;
    bare.written = PartRecord();
    std::string text;
    for (const auto &tag : part_tags(bare)) text += tag.first + "=" + tag.second + "\n";
    return text;
}
}  // namespace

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
    if (slash == std::string::npos || !parse_i64(part.substr(0, slash), &k) || !parse_i64(part.substr(slash + 1), &n) ||
        n < 1 || k < 1 || k > n || n > 1000000)
        return false;
    const size_t dash = range.find('-'), rslash = range.find('/');
    if (dash == std::string::npos || rslash == std::string::npos || rslash < dash) return false;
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
        if (in >> count >> first >> digest && !(in >> more)) {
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

namespace {

// An output context closed and freed, however its writing ends.
struct OutputCloser {
    AVFormatContext *f;
    ~OutputCloser() {
        if (f->pb != nullptr) avio_closep(&f->pb);
        avformat_free_context(f);
    }
};

// Every packet of an open file, in file order, to `fn`; UserError naming
// `path` where it cannot be read, and when the command is interrupted.
void for_each_packet(AVFormatContext *in, const std::string &path, const std::function<void(const AVPacket *)> &fn) {
    AVPacket *pkt = av_packet_alloc();
    if (pkt == nullptr) throw std::bad_alloc();
    std::unique_ptr<AVPacket, void (*)(AVPacket *)> holder(pkt, [](AVPacket *p) { av_packet_free(&p); });
    for (;;) {
        if (interrupted()) throw UserError("interrupted");
        const int r = av_read_frame(in, pkt);
        if (r == AVERROR_EOF) break;
        if (r < 0) throw UserError("cannot read " + path + ": " + av_message(r));
        fn(pkt);
        av_packet_unref(pkt);
    }
}

}  // namespace

int64_t count_video_packets(const std::string &path) {
    InputPtr in = open_file(path, false);
    std::vector<int64_t> counts;
    for_each_packet(in.get(), path, [&](const AVPacket *pkt) {
        if (counts.size() < in->nb_streams) counts.resize(in->nb_streams, 0);
        if (!(pkt->flags & AV_PKT_FLAG_DISCARD)) ++counts[static_cast<size_t>(pkt->stream_index)];
    });
    const int v = video_stream_of(in.get());
    if (v < 0) throw UserError(path + " holds no video");
    return static_cast<size_t>(v) < counts.size() ? counts[static_cast<size_t>(v)] : 0;
}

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
        const char *kind = av_get_media_type_string(p->codec_type);
        s << (i ? "," : "") << (kind ? kind : "data") << ':' << avcodec_get_name(p->codec_id);
    }
    s << " murmur3=" << hex_digest(path, "murmur3");
    return s.str();
}

void join_parts(const std::vector<std::string> &names, const std::string &output, const JoinSettings &settings) {
    quiet_library_logs();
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
        if (!read_part_label(file_tags(p.in.get()), &p.label))
            throw UserError(name + " is not a part of a render (render parts with --chunk K/N)");
        const PartRecord &w = p.label.written;
        if (w.frames < 0)
            throw UserError(name + " carries no record of the frames it holds (a part made by an older velkaro, "
                                   "or one whose tags were rewritten): render " + part_name(p.label) + " again");
        const int64_t room = p.label.to < 0 ? -1 : p.label.to - p.label.from;
        if (w.frames < 1 || (room >= 0 && w.frames > room))
            throw UserError(name + "'s record says it holds " + std::to_string(w.frames) + " frames, where " +
                            part_name(p.label) + " holds " + frames_text(p.label.from, p.label.to) +
                            ": its tags are not its own");
        parts.push_back(std::move(p));
    }

    // They belong together, and cover the source once, in order.
    const Part &first = parts.front();
    for (const Part &p : parts) {
        if (p.label.source != first.label.source)
            throw UserError(p.name + " is a part of another source than " + first.name);
        if (p.label.settings != first.label.settings)
            throw UserError(p.name + " was made with other settings than " + first.name);
        if (p.label.parts != first.label.parts || p.label.total != first.label.total)
            throw UserError(p.name + " is one of " + std::to_string(p.label.parts) + " parts, " + first.name +
                            " one of " + std::to_string(first.label.parts));
    }
    std::stable_sort(parts.begin(), parts.end(),
                     [](const Part &a, const Part &b) { return a.label.from < b.label.from; });
    const int n = first.label.parts;
    const int64_t total = parts.front().label.total;
    int64_t next = 0;
    int k = 1;
    for (size_t i = 0; i < parts.size(); ++i) {
        const Part &p = parts[i];
        if (next < 0 || p.label.from < next)
            throw UserError(p.name + " (part " + std::to_string(p.label.index) + "/" + std::to_string(n) +
                            ") overlaps " + parts[i - 1].name);
        if (p.label.from > next) {
            while (k < n && part_start(k, n, total) < next) ++k;
            const std::string which = part_start(k, n, total) == next
                                          ? "part " + std::to_string(k) + "/" + std::to_string(n) + " is missing: "
                                          : "no part holds ";
            throw UserError(which + frames_text(next, p.label.from) + ", before " + p.name);
        }
        next = p.label.to;
    }
    if (next >= 0)
        throw UserError("no part holds " + frames_text(next, -1) + ", after " + parts.back().name +
                        " (the last part, " + std::to_string(n) + "/" + std::to_string(n) + ", runs to the end)");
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
    const OutputCloser closer{out};
    out->interrupt_callback = interrupt_callback();
    if (!muxer_takes_stream(out->oformat, v0->codecpar, v0->time_base, nullptr))
        throw UsageError(std::string(out->oformat->name) + " can't hold the parts' video (" +
                         avcodec_get_name(v0->codecpar->codec_id) + "): join them into the parts' own kind of file");
    AVStream *vst = avformat_new_stream(out, nullptr);
    if (vst == nullptr || avcodec_parameters_copy(vst->codecpar, v0->codecpar) < 0) throw std::bad_alloc();
    vst->codecpar->codec_tag = copied_codec_tag(out->oformat, v0->codecpar);
    vst->time_base = v0->time_base;
    vst->avg_frame_rate = v0->avg_frame_rate;
    vst->r_frame_rate = v0->r_frame_rate;
    vst->sample_aspect_ratio = v0->sample_aspect_ratio;
    av_dict_copy(&vst->metadata, v0->metadata, 0);

    std::unique_ptr<StreamMap> streams;
    SourceDescription desc;
    int from_video = -1;
    if (from) {
        from_video = video_stream_of(from.get());
        desc.format = from.get();
        desc.video = from_video >= 0 ? from->streams[from_video] : nullptr;
        for (unsigned i = 0; i < from->nb_streams; ++i)
            if (static_cast<int>(i) != from_video) desc.others.push_back(from->streams[i]);
        desc.range_start = desc.video != nullptr && desc.video->start_time != AV_NOPTS_VALUE ? desc.video->start_time : 0;
        OutputOptions es;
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
            const int64_t shift = av_rescale_q(desc.range_start, desc.video ? desc.video->time_base : tb, tb);
            const int64_t t = other->dts != AV_NOPTS_VALUE ? other->dts : other->pts;
            // Sound a little ahead of the first frame is kept, with time
            // stamps below 0, as a render of the whole source keeps it;
            // anything else before the first frame is left out.
            const bool audio = from->streams[other->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
            if (t != AV_NOPTS_VALUE && t < shift && !audio) {
                av_packet_unref(other);
                continue;
            }
            if (other->pts != AV_NOPTS_VALUE) other->pts -= shift;
            if (other->dts != AV_NOPTS_VALUE) other->dts -= shift;
            other_ready = true;
        }
    };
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
    const int64_t frame_time =
        v0->avg_frame_rate.num > 0 ? av_rescale_q(1, av_inv_q(v0->avg_frame_rate), tb) : 1;
    int64_t offset = 0;  // where the part now joined starts, in the first part's time base
    for (Part &p : parts) {
        const AVRational ptb = p.in->streams[p.video]->time_base;
        int64_t first_pts = AV_NOPTS_VALUE, end = AV_NOPTS_VALUE;
        FrameRecorder recorder(ptb, label_binding(p.label));
        DtsFiller filler(frame_time, [&](AVPacket *q) {
            const int64_t shift = offset - (first_pts == AV_NOPTS_VALUE ? 0 : first_pts);
            if (q->pts != AV_NOPTS_VALUE) q->pts += shift;
            q->dts += shift;
            if (streams) send_others_before(q->dts, tb, false);
            av_packet_rescale_ts(q, tb, vst->time_base);
            q->stream_index = vst->index;
            q->pos = -1;
            mux(q);
        });
        for (;;) {
            if (interrupted()) throw UserError("interrupted");
            r = av_read_frame(p.in.get(), pkt);
            if (r == AVERROR_EOF) break;
            if (r < 0) throw UserError("cannot read " + p.name + ": " + av_message(r) + ": it is damaged");
            if (pkt->stream_index != p.video) {
                av_packet_unref(pkt);
                continue;
            }
            recorder.add(pkt);
            av_packet_rescale_ts(pkt, ptb, tb);
            // A part's own times start where its first frame is shown.
            if (first_pts == AV_NOPTS_VALUE && pkt->pts != AV_NOPTS_VALUE) first_pts = pkt->pts;
            if (pkt->pts != AV_NOPTS_VALUE) {
                const int64_t stop = pkt->pts + (pkt->duration > 0 ? pkt->duration : frame_time);
                end = end == AV_NOPTS_VALUE ? stop : std::max(end, stop);
            }
            filler.push(pkt);
        }
        filler.flush();
        if (first_pts == AV_NOPTS_VALUE) throw UserError(p.name + " holds no frames");
        // The part holds what it wrote, no fewer frames and no others.
        const PartRecord got = recorder.record(), &want = p.label.written;
        if (got.frames != want.frames)
            throw UserError(p.name + " holds " + std::to_string(got.frames) + " frames where its record says " +
                            std::to_string(want.frames) + ": it is cut short or damaged; render " +
                            part_name(p.label) + " again");
        const int64_t frame_us = std::max<int64_t>(1000, av_rescale_q(frame_time, tb, AV_TIME_BASE_Q) / 2);
        if (got.digest != want.digest || std::llabs(got.first_us - want.first_us) > frame_us)
            throw UserError(p.name + " holds other frames than its record says: it is damaged or its tags are "
                                     "not its own; render " + part_name(p.label) + " again");
        offset += end - first_pts;
    }
    if (streams) {
        send_others_before(0, tb, true);
        streams->flush(mux);
    }
    r = av_write_trailer(out);
    if (r < 0) throw UserError("cannot write " + output + ": " + av_message(r));
    r = avio_closep(&out->pb);
    if (r < 0) throw UserError("cannot write " + output + ": " + av_message(r));
    pending.commit();
}

std::string part_draft_path(const std::string &output) {
    const size_t slash = output.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : output.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? output : output.substr(slash + 1);
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') std::strcpy(host, "host");
    for (char *c = host; *c; ++c)
        if (*c == '/' || *c == '-') *c = '_';
    // A draft of this part left by a process of this machine that is gone
    // (killed while it made the part from the draft) goes now.
    const std::string mine = std::string(".velkaro-draft-") + host + "-";
    if (DIR *dir = opendir(folder.empty() ? "." : folder.c_str())) {
        while (const dirent *e = readdir(dir)) {
            const std::string n = e->d_name;
            if (n.rfind(mine, 0) != 0) continue;
            const size_t dash = n.find('-', mine.size());
            if (dash == std::string::npos || n.compare(dash + 1, std::string::npos, base) != 0) continue;
            int64_t pid = 0;
            if (!parse_i64(n.substr(mine.size(), dash - mine.size()), &pid) || pid <= 0 || pid > INT32_MAX) continue;
            if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) std::remove((folder + n).c_str());
        }
        closedir(dir);
    }
    return folder + mine + std::to_string(static_cast<long>(getpid())) + "-" + base;
}

void stamp_part(const std::string &draft, PendingFile *pending, const std::string &format, PartLabel label) {
    struct Remove {
        const std::string &path;
        ~Remove() { std::remove(path.c_str()); }
    } remove{draft};

    // The record, from the draft as written.
    {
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
    if (std::strcmp(out->oformat->name, "mp4") == 0 || std::strcmp(out->oformat->name, "mov") == 0)
        av_dict_set(&mux_opts, "movflags", "use_metadata_tags", 0);
    r = avformat_write_header(out, &mux_opts);
    av_dict_free(&mux_opts);
    if (r < 0) throw UserError("cannot write " + pending->path() + ": " + av_message(r));

    const AVRational tb = ist->time_base;
    const int64_t frame_time =
        ist->avg_frame_rate.num > 0 ? av_rescale_q(1, av_inv_q(ist->avg_frame_rate), tb) : 1;
    DtsFiller filler(frame_time, [&](AVPacket *q) {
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
    filler.flush();
    r = av_write_trailer(out);
    if (r < 0) throw UserError("cannot write " + pending->path() + ": " + av_message(r));
    r = avio_closep(&out->pb);
    if (r < 0) throw UserError("cannot write " + pending->path() + ": " + av_message(r));
    pending->commit();
}

namespace {

// What --status finds of a part in a file: its label, and whether the file
// holds what its record says (without decoding: its packets counted and
// digested).
struct FoundPart {
    std::string name;
    PartLabel label;
    std::string trouble;  // empty: done
};

bool found_part(const std::string &path, FoundPart *found) {
    InputPtr in;
    try {
        in = open_file(path, true);
    } catch (const UserError &) {
        return false;
    }
    if (!read_part_label(file_tags(in.get()), &found->label)) return false;
    const int v = video_stream_of(in.get());
    if (v < 0) return false;
    if (found->label.written.frames < 0) {
        found->trouble = "no record of its frames (made by an older velkaro)";
        return true;
    }
    FrameRecorder recorder(in->streams[v]->time_base, label_binding(found->label));
    AVPacket *pkt = av_packet_alloc();
    if (pkt == nullptr) throw std::bad_alloc();
    std::unique_ptr<AVPacket, void (*)(AVPacket *)> holder(pkt, [](AVPacket *q) { av_packet_free(&q); });
    for (;;) {
        if (interrupted()) throw UserError("interrupted");
        const int r = av_read_frame(in.get(), pkt);
        if (r == AVERROR_EOF) break;
        if (r < 0) {
            found->trouble = "damaged (" + av_message(r) + ")";
            return true;
        }
        if (pkt->stream_index == v) recorder.add(pkt);
        av_packet_unref(pkt);
    }
    const PartRecord got = recorder.record();
    if (got.frames != found->label.written.frames)
        found->trouble = "holds " + std::to_string(got.frames) + " of its " +
                         std::to_string(found->label.written.frames) + " frames";
    else if (got.digest != found->label.written.digest)
        found->trouble = "holds other frames than its record says";
    return true;
}

}  // namespace

bool part_status(const std::string &folder, std::string *report) {
    quiet_library_logs();
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr) throw UsageError("cannot read the folder " + folder);
    std::vector<std::string> names, drafts;
    while (const dirent *e = readdir(dir)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        if (n.rfind(".velkaro-draft-", 0) == 0) drafts.push_back(n);
        else if (n[0] != '.' && part_format_keeps_tags(n, "")) names.push_back(n);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";

    // The parts, by render: its source, settings and count of parts.
    struct Render {
        int parts = 0;
        int64_t total = 0;
        std::map<int, std::vector<FoundPart>> by_index;
    };
    std::map<std::string, Render> renders;
    std::vector<std::string> order;
    for (const std::string &n : names) {
        struct stat st {};
        if (::stat((prefix + n).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        FoundPart f;
        f.name = n;
        if (!found_part(prefix + n, &f)) continue;
        const std::string key = f.label.source + "\n" + f.label.settings + "\n" + std::to_string(f.label.parts) + "/" +
                                std::to_string(f.label.total);
        if (renders.find(key) == renders.end()) order.push_back(key);
        Render &r = renders[key];
        r.parts = f.label.parts;
        r.total = f.label.total;
        r.by_index[f.label.index].push_back(std::move(f));
    }
    std::ostringstream s;
    if (order.empty()) {
        s << "no parts of a render in " << folder << "\n";
        *report = s.str();
        return false;
    }
    bool all_done = true;
    for (size_t ri = 0; ri < order.size(); ++ri) {
        const Render &r = renders[order[ri]];
        if (order.size() > 1) s << (ri ? "\n" : "") << "render " << ri + 1 << " of " << order.size() << ":\n";
        int done = 0;
        int64_t left = 0;
        for (int k = 1; k <= r.parts; ++k) {
            const int64_t from = part_start(k, r.parts, r.total);
            const int64_t to = k == r.parts ? -1 : part_start(k + 1, r.parts, r.total);
            const int64_t frames = (k == r.parts ? r.total : to) - from;
            const auto it = r.by_index.find(k);
            const FoundPart *good = nullptr;
            std::string trouble, name;
            if (it != r.by_index.end())
                for (const FoundPart &f : it->second) {
                    if (f.trouble.empty() && good == nullptr) good = &f;
                    else if (!f.trouble.empty() && trouble.empty()) {
                        trouble = f.trouble;
                        name = f.name;
                    }
                }
            char line[64];
            std::snprintf(line, sizeof line, "part %d/%d  ", k, r.parts);
            s << "  " << line;
            if (good != nullptr) {
                ++done;
                s << "done     " << frames_text(from, to) << "  " << good->name << " (" << good->label.written.frames
                  << " frames)\n";
            } else if (!name.empty()) {
                left += frames;
                s << "partial  " << frames_text(from, to) << "  " << name << ": " << trouble << "\n";
            } else {
                left += frames;
                s << "missing  " << frames_text(from, to) << "\n";
            }
        }
        if (done < r.parts) all_done = false;
        s << done << " of " << r.parts << " parts done, " << left << " of " << r.total << " frames left";
        if (!drafts.empty() && ri + 1 == order.size())
            s << "; " << drafts.size() << (drafts.size() == 1 ? " draft" : " drafts")
              << " (.velkaro-draft-*): a part being finished, or left by a task killed while finishing it";
        s << "\n";
    }
    *report = s.str();
    return all_done;
}

}  // namespace velkaro
