// The join of a render's parts (media/parts.h).  It reads the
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
#include "media/part_common.h"

namespace velkaro {

using namespace media_detail;

// Joins rendered parts into one file without encoding the video again. Each part's label and
// record are checked first, then the parts are sorted and their ranges must cover the source from
// frame 0 to its end, before any output is opened. Each video packet then passes through a
// FrameRecorder, which rebuilds the part's record, and a DtsFiller, whose callback moves the
// packet to its place in the joined file and muxes it. When a source is given, its other streams
// are interleaved by time. A throw at any stage skips the final commit.
void join_parts(const std::vector<std::string> &names, const std::string &output, const JoinSettings &settings) {
    quiet_library_logs();
    if (names.empty()) throw UsageError("join needs the parts to join (velkaro join PART... -o OUTPUT)");
    std::vector<Part> parts;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string &name = names[i];
        // The comparison is by file identity, not by spelling, so a part reached by another path
        // or link is caught here and in the loop below.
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
        // A negative count stands for a label without a record. The join needs the record later,
        // to compare it with the packets it has read.
        if (w.frames < 0)
            throw UserError(name + " carries no record of the frames it holds (a part made by an older velkaro, "
                                   "or one whose tags were rewritten): render " + part_name(p.label) + " again");
        // The range's end is exclusive, and -1 marks a range running to the source's end, which
        // sets no upper limit here. A part from 100 to 150 has room for 50 frames: a record of 51
        // is refused, while a smaller count passes.
        const int64_t room = p.label.to < 0 ? -1 : p.label.to - p.label.from;
        if (w.frames < 1 || (room >= 0 && w.frames > room))
            throw UserError(name + "'s record says it holds " + std::to_string(w.frames) + " frames, where " +
                            part_name(p.label) + " holds " + frames_text(p.label.from, p.label.to) +
                            ": its tags are not its own");
        // Moved because a Part owns its open input, which stays open until the packets are copied
        // below.
        parts.push_back(std::move(p));
    }

    // They belong together, and cover the source once, in order.
    const Part &first = parts.front();
    // Comparing each part with the first is enough, as equality with it makes them all equal to
    // one another.
    for (const Part &p : parts) {
        if (p.label.source != first.label.source)
            throw UserError(p.name + " is a part of another source than " + first.name);
        if (p.label.settings != first.label.settings)
            throw UserError(p.name + " was made with other settings than " + first.name);
        if (p.label.parts != first.label.parts || p.label.total != first.label.total)
            throw UserError(p.name + " is one of " + std::to_string(p.label.parts) + " parts, " + first.name +
                            " one of " + std::to_string(first.label.parts));
    }
    // The parts may be named in any order; from here on they stand in source order. The reference
    // `first` is bound to the front slot, so after the sort it means the earliest part, no longer
    // the one named first.
    std::stable_sort(parts.begin(), parts.end(),
                     [](const Part &a, const Part &b) { return a.label.from < b.label.from; });
    const int n = first.label.parts;
    const int64_t total = parts.front().label.total;
    // The first frame not yet covered, or negative once a part that runs to the end has been
    // passed. Any part after such a one is an overlap.
    int64_t next = 0;
    int k = 1;
    for (size_t i = 0; i < parts.size(); ++i) {
        const Part &p = parts[i];
        if (next < 0 || p.label.from < next)
            throw UserError(p.name + " (part " + std::to_string(p.label.index) + "/" + std::to_string(n) +
                            ") overlaps " + parts[i - 1].name);
        // A gap. The search for k only words the message: with 100 frames in 3 parts starting at
        // 0, 33 and 66, and the second left out, next is 33 when the part from 66 comes up. k
        // stops at 2, whose start is 33, so the message says part 2/3 is missing, frames 33 to 65.
        if (p.label.from > next) {
            while (k < n && part_start(k, n, total) < next) ++k;
            const std::string which = part_start(k, n, total) == next
                                          ? "part " + std::to_string(k) + "/" + std::to_string(n) + " is missing: "
                                          : "no part holds ";
            throw UserError(which + frames_text(next, p.label.from) + ", before " + p.name);
        }
        next = p.label.to;
    }
    // Only a last part with an open end makes `next` negative, so a set that stops at a numbered
    // frame is refused even if its ranges have no gap.
    if (next >= 0)
        throw UserError("no part holds " + frames_text(next, -1) + ", after " + parts.back().name +
                        " (the last part, " + std::to_string(n) + "/" + std::to_string(n) + ", runs to the end)");
    // The earliest part's video stream is the model for the output's. One header serves the whole
    // file, so the codec parameters and extradata of the other parts must equal its own.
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
        // Time stamps and streams taken from another file would not belong to this video, so the
        // identity must equal the one in the parts' labels.
        if (source_identity(settings.streams_from) != first.label.source)
            throw UserError(settings.streams_from + " is not the source the parts were rendered from");
        from = open_file(settings.streams_from, true);
    }

    // The output: the parts' video as it is, the source's other streams as a
    // render keeps them.
    PendingFile pending(output, settings.overwrite);
    AVFormatContext *out = nullptr;
    // The container is chosen from the output's final name, while the bytes go to
    // pending.write_path() below.
    int r = avformat_alloc_output_context2(&out, nullptr, nullptr, output.c_str());
    if (r < 0 || out == nullptr) throw UsageError("unsupported output " + output + " (" + av_message(r) + ")");
    // Declared after `pending`, so on a throw the output is closed and freed before `pending` is
    // destroyed.
    const OutputCloser closer{out};
    out->interrupt_callback = interrupt_callback();
    if (!muxer_takes_stream(out->oformat, v0->codecpar, v0->time_base, nullptr))
        throw UsageError(std::string(out->oformat->name) + " can't hold the parts' video (" +
                         avcodec_get_name(v0->codecpar->codec_id) + "): join them into the parts' own kind of file");
    AVStream *vst = avformat_new_stream(out, nullptr);
    if (vst == nullptr || avcodec_parameters_copy(vst->codecpar, v0->codecpar) < 0) throw std::bad_alloc();
    vst->codecpar->codec_tag = copied_codec_tag(out->oformat, v0->codecpar);
    // Only a wish: the muxer may choose another time base when the header is written. That is why
    // packets are rescaled to vst->time_base just before muxing.
    vst->time_base = v0->time_base;
    vst->avg_frame_rate = v0->avg_frame_rate;
    vst->r_frame_rate = v0->r_frame_rate;
    vst->sample_aspect_ratio = v0->sample_aspect_ratio;
    av_dict_copy(&vst->metadata, v0->metadata, 0);

    std::unique_ptr<StreamMap> streams;
    SourceDescription desc;
    int from_video = -1;
    if (from) {
        // May be -1 when the source has no video stream; then no stream is left out of `others`
        // and times are not shifted.
        from_video = video_stream_of(from.get());
        desc.format = from.get();
        desc.video = from_video >= 0 ? from->streams[from_video] : nullptr;
        for (unsigned i = 0; i < from->nb_streams; ++i)
            if (static_cast<int>(i) != from_video) desc.others.push_back(from->streams[i]);
        // The source's video start, in that stream's time base. The other streams are moved back
        // by it, since the joined video starts at 0.
        desc.range_start = desc.video != nullptr && desc.video->start_time != AV_NOPTS_VALUE ? desc.video->start_time : 0;
        OutputOptions es;
        es.quiet = settings.quiet;
        es.overwrite = settings.overwrite;
        // Built before the header is written, because the set of output streams has to be complete
        // by then.
        streams = std::make_unique<StreamMap>(out, output, desc, es);
    }

    // With the prefix, a path containing a colon is still taken as a file name and not as a
    // protocol.
    const std::string url = "file:" + pending.write_path();
    AVDictionary *io_opts = nullptr;
    av_dict_set(&io_opts, "protocol_whitelist", "file", 0);
    r = avio_open2(&out->pb, url.c_str(), AVIO_FLAG_WRITE, &out->interrupt_callback, &io_opts);
    av_dict_free(&io_opts);
    if (r < 0) throw UserError("cannot write " + output + ": " + av_message(r));
    r = avformat_write_header(out, nullptr);
    if (r < 0) throw UserError("cannot write " + output + ": " + av_message(r));
    // av_interleaved_write_frame takes over the packet's reference and leaves the packet blank, so
    // `pkt` can be read into again after it has passed through here.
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
    // Reads ahead by one packet: `other` holds the next wanted packet, already shifted, until
    // send_others_before() passes it on. Without a source, other_done starts out true and this
    // does nothing.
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
            // The video's start in this stream's own units. A start of 9000 at 1/90000 is 0.1 s,
            // or 4800 at 1/48000: a sound packet at 3776 is kept and becomes -1024. For subtitles
            // at 1/1000 the start is 100, so one at 40 is dropped.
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
    // Sends packets up to and including time t; the first later one stays in `other` for the next
    // call. av_compare_ts compares across the two time bases without rounding. A packet with no
    // time stamp is sent at once, and `all` sends everything left whatever t is.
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

    // The common unit of the joining: packets of each part are brought to the first part's time
    // base before they are shifted, and offset, first_pts and end are counted in it.
    const AVRational tb = v0->time_base;
    // One frame's length in that unit, 40 for 25 frames a second at 1/1000, used where a packet
    // gives no duration. Without a known rate it is 1.
    const int64_t frame_time =
        v0->avg_frame_rate.num > 0 ? av_rescale_q(1, av_inv_q(v0->avg_frame_rate), tb) : 1;
    int64_t offset = 0;  // where the part now joined starts, in the first part's time base
    for (Part &p : parts) {
        const AVRational ptb = p.in->streams[p.video]->time_base;
        int64_t first_pts = AV_NOPTS_VALUE, end = AV_NOPTS_VALUE;
        // Given the part's own time base, as it sees packets before they are rescaled.
        FrameRecorder recorder(ptb, label_binding(p.label));
        // Runs when the filler lets a packet go, which may be several pushes after it was read. It
        // reads first_pts and offset at that moment, so the filler must be flushed before offset
        // moves on. The filler has stamped every packet by then, so dts needs no check. With
        // offset 2000 and first_pts 80 the shift is 1920, and the part's first frame lands on
        // 2000.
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
            // Must come before the rescaling, since the recorder converts pts from the part's own
            // time base.
            recorder.add(pkt);
            av_packet_rescale_ts(pkt, ptb, tb);
            // A part's own times start where its first frame is shown.
            if (first_pts == AV_NOPTS_VALUE && pkt->pts != AV_NOPTS_VALUE) first_pts = pkt->pts;
            if (pkt->pts != AV_NOPTS_VALUE) {
                // Packets come in decode order, so the last one read need not be shown last.
                // Frames of 40 at 0, 120, 40 and 80 end at 40, 160, 80 and 120; the maximum, 160,
                // is the part's end.
                const int64_t stop = pkt->pts + (pkt->duration > 0 ? pkt->duration : frame_time);
                end = end == AV_NOPTS_VALUE ? stop : std::max(end, stop);
            }
            filler.push(pkt);
        }
        // Packets still waiting for a time stamp go out now, while offset is still this part's.
        filler.flush();
        // Also ensures that `end` is set, as both are set from the same packets.
        if (first_pts == AV_NOPTS_VALUE) throw UserError(p.name + " holds no frames");
        // The part holds what it wrote, no fewer frames and no others.
        const PartRecord got = recorder.record(), &want = p.label.written;
        if (got.frames != want.frames)
            throw UserError(p.name + " holds " + std::to_string(got.frames) + " frames where its record says " +
                            std::to_string(want.frames) + ": it is cut short or damaged; render " +
                            part_name(p.label) + " again");
        // The first frame's time may differ by half a frame, but by no less than 1 ms, to leave
        // room for rounding: at 25 frames a second, 20000 microseconds. The digest must match
        // exactly.
        const int64_t frame_us = std::max<int64_t>(1000, av_rescale_q(frame_time, tb, AV_TIME_BASE_Q) / 2);
        if (got.digest != want.digest || std::llabs(got.first_us - want.first_us) > frame_us)
            throw UserError(p.name + " holds other frames than its record says: it is damaged or its tags are "
                                     "not its own; render " + part_name(p.label) + " again");
        // Measured from the time stamps, not from the frame count, so uneven frame lengths are
        // kept. A part shown from 80 to 2080 adds 2000.
        offset += end - first_pts;
    }
    if (streams) {
        // Sends what the source still holds after the last video packet; with `all` set, the time
        // 0 is not looked at.
        send_others_before(0, tb, true);
        streams->flush(mux);
    }
    r = av_write_trailer(out);
    if (r < 0) throw UserError("cannot write " + output + ": " + av_message(r));
    // Closed here and not left to OutputCloser, which drops the result: buffered data may fail to
    // be written only now. avio_closep also clears out->pb, so the closer does not close it twice.
    r = avio_closep(&out->pb);
    if (r < 0) throw UserError("cannot write " + output + ": " + av_message(r));
    // Comes last, after the trailer and the close have succeeded.
    pending.commit();
}

}  // namespace velkaro
