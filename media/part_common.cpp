// What the files of media/parts.* share (media/part_common.h).
#include "media/part_common.h"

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

namespace velkaro::media_detail {

// Supplies what handling parts needs: opening local files, choosing the video stream, digests,
// reading tags and numbers, range arithmetic and texts, and comparing files and codec parameters.
// The functions keep no state of their own between calls, and contexts that are opened or
// allocated come back in owning pointers. Opening wraps the context only after avformat_open_input
// succeeds, as that call frees it on failure; from then on a throw closes it. Failures to read a
// file are thrown as UserError with its path.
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
    // When libavformat names no best stream, the first video stream that is not an attached
    // picture, such as cover art, is taken; -1 means there is none.
    for (unsigned s = 0; s < f->nb_streams; ++s)
        if (f->streams[s]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            !(f->streams[s]->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return static_cast<int>(s);
    return -1;
}

HashPtr new_hash(const char *name) {
    AVHashContext *h = nullptr;
    if (av_hash_alloc(&h, name) < 0) throw std::bad_alloc();
    av_hash_init(h);
    return HashPtr(h);
}

// Ends the digest, so the context can't take more data afterwards. The buffer has room for two
// digits a byte and the closing zero.
std::string final_hex(AVHashContext *h) {
    char out[2 * AV_HASH_MAX_SIZE + 1];
    av_hash_final_hex(h, reinterpret_cast<uint8_t *>(out), sizeof out);
    return out;
}

// Reads the file in blocks of 1 MiB, so its size does not matter to memory, and looks for an
// interruption before each block.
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
    // fread returns 0 both at the end and on an error; without this check a failed read would give
    // the digest of a shortened file.
    if (std::ferror(file)) throw UserError("cannot read " + path);
    return final_hex(hash.get());
}

// The codec tag of a stream copied into `format`: kept where that format
// knows it for the codec (raw video's tag names its pixel layout), else left
// to the muxer.
uint32_t copied_codec_tag(const AVOutputFormat *format, const AVCodecParameters *par) {
    if (par->codec_tag == 0) return 0;
    if (format->codec_tag == nullptr) return par->codec_tag;
    if (av_codec_get_id(format->codec_tag, par->codec_tag) == par->codec_id) return par->codec_tag;
    unsigned int tag = 0;
    // The format has a tag table but no entry for this codec, so the source's tag is kept. Where
    // the table has another tag for the codec, 0 lets the muxer put in its own.
    if (!av_codec_get_tag2(format->codec_tag, par->codec_id, &tag)) return par->codec_tag;
    return 0;
}

std::vector<std::pair<std::string, std::string>> file_tags(const AVFormatContext *f) {
    std::vector<std::pair<std::string, std::string>> tags;
    // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the last entry back
    // in moves on to the next.
    const AVDictionaryEntry *e = nullptr;
    while ((e = av_dict_get(f->metadata, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr) tags.emplace_back(e->key, e->value);
    return tags;
}

std::string part_name(const PartLabel &l) { return "part " + std::to_string(l.index) + "/" + std::to_string(l.parts); }

// Takes plain digits only, so a sign or a space fails. The limit of 18 digits keeps the sum from
// overflowing, as int64_t holds every 18-digit number. On failure `out` is left as it was.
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

// `to` is exclusive and the text inclusive: 0 and 33 give "frames 0 to 32", 5 and 6 give "frame
// 5". A negative `to` means to the end.
std::string frames_text(int64_t from, int64_t to) {
    return to < 0 ? "frames " + std::to_string(from) + " to the end"
                  : from + 1 == to ? "frame " + std::to_string(from)
                                   : "frames " + std::to_string(from) + " to " + std::to_string(to - 1);
}

// The extradata holds the encoder's headers for codecs that keep them outside the packets, so it
// must match byte for byte for one stream to carry both videos.
bool same_video(const AVCodecParameters *a, const AVCodecParameters *b) {
    return a->codec_id == b->codec_id && a->width == b->width && a->height == b->height && a->format == b->format &&
           a->extradata_size == b->extradata_size &&
           (a->extradata_size == 0 || std::memcmp(a->extradata, b->extradata, a->extradata_size) == 0);
}

// Compares device and inode, so links and different spellings count as one file. False when either
// can't be looked up, as with an output that does not exist yet.
bool same_file(const std::string &a, const std::string &b) {
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::string label_binding(const PartLabel &l) {
    PartLabel bare = l;
    // The record is emptied first because its digest is itself computed over this text; writer and
    // join must get the same text whether or not the record is filled in.
    bare.written = PartRecord();
    std::string text;
    for (const auto &tag : part_tags(bare)) text += tag.first + "=" + tag.second + "\n";
    return text;
}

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
        // The packet is only lent to `fn`: its data is released right after the call, so a
        // callback that keeps it must take its own reference.
        fn(pkt);
        av_packet_unref(pkt);
    }
}

}  // namespace velkaro::media_detail
