// The GStreamer element `velkaro`: its class, its calls from the base
// class, and the set-up of its processing once for each caps.  Each frame
// is converted into the editor's pixels where it comes in, passed through
// the element's own copy of the plug-in on its own streaming thread, with
// the frame number the command would give it, and converted out and pushed
// on its out thread (frame_threads.h).
#include "gst/gstvelkaro.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iterator>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "gst/conversion.h"
#include "gst/frame_threads.h"
#include "gst/plugin_calls.h"
#include "gst/properties.h"
#include "common/errors.h"
#include "control/frame_number.h"
#include "control/frame_size.h"
#include "control/keys.h"
#include "media/fit.h"
#include "host/limits.h"

#define GST_CAT_DEFAULT velkaro_debug

// The author as the package names its maintainer (cmake/package.cmake).
#define VELKARO_GST_AUTHOR "the Velkaro authors <dev@velkaro.example>"
// The element's guide as the package installs it.
#ifndef VELKARO_GST_DOC_URI
#define VELKARO_GST_DOC_URI "file:///usr/share/doc/velkaro/docs/gstreamer.md"
#endif

namespace velkaro::gst {

// What set_info sets up for each caps, and the numbering of the frames;
// the input's thread only.
struct CapsSetup {
    std::shared_ptr<const Conversion> conv;
    bool oversized = false;
    int fps_n = 0, fps_d = 1;
    SourceFrames frames;  // within the segment
    int64_t counted = 0;  // frames of a variable rate since the stream's start
    bool warned_oversized = false, warned_interlaced = false;
    // Downstream reads the video meta and offers no pool of a kind of its
    // own (decide_allocation).
    bool plain_downstream = false;
    // The output's rows without padding, where the caps' default layout
    // pads them (see output_buffer).
    bool pad_rows = false;
    gsize unpadded_size = 0;
    gsize unpadded_offset[GST_VIDEO_MAX_PLANES] = {};
    gint unpadded_stride[GST_VIDEO_MAX_PLANES] = {};
    // Quality of service: the running time before which a frame comes too
    // late downstream, from its latest QoS event, under the object's lock;
    // the frames taken and dropped at the entry.
    GstClockTime earliest = GST_CLOCK_TIME_NONE;
    double proportion = 1.0;
    guint64 processed = 0, dropped = 0;
    // The `keys` property as last read, with the frame rate its times were
    // converted at.
    std::string keys_text;
    keys::Rate keys_rate;
    bool keys_read = false;
    std::vector<KeyedProperty> keyed;
};

}  // namespace velkaro::gst

G_DEFINE_TYPE(GstVelkaro, gst_velkaro, GST_TYPE_VIDEO_FILTER)

namespace velkaro::gst {
namespace {

// --- the frame number -----------------------------------------------------------

// The number the filter sees for `buf`, by control's one rule: start +
// the frame shown at its stream time (the nearest), a buffer clipped at the
// segment's start (the first after an accurate seek, stamped with the
// seek's time) by the frame its end closes, never at or before the last
// frame's number in a segment played forwards (at or after it, backwards);
// a buffer without a time stamp the frame after the last.  A variable rate
// counts the frames from the stream's start.
int frame_number(GstVelkaro *self, CapsSetup &s, GstBuffer *buf, int start, int64_t *source_out) {
    const GstSegment &seg = GST_BASE_TRANSFORM(self)->segment;
    const GstClockTime pts = GST_BUFFER_PTS(buf);
    int64_t source;
    if (s.fps_n <= 0) {
        source = s.counted;
    } else {
        GstClockTime st = GST_CLOCK_TIME_NONE;
        if (GST_CLOCK_TIME_IS_VALID(pts) && seg.format == GST_FORMAT_TIME)
            st = gst_segment_to_stream_time(&seg, GST_FORMAT_TIME, pts);
        if (!GST_CLOCK_TIME_IS_VALID(st) || st > static_cast<GstClockTime>(INT64_MAX)) {
            source = s.frames.next_untimed();
        } else {
            const Rational ns{1, static_cast<int>(GST_SECOND)}, fps{s.fps_n, s.fps_d};
            const GstClockTime dur = GST_BUFFER_DURATION(buf);
            const bool clipped = seg.rate > 0 && pts == seg.start && GST_CLOCK_TIME_IS_VALID(dur) && dur > 0;
            const int64_t t = static_cast<int64_t>(st);
            source = s.frames.next(clipped ? frame_ending_at(t + static_cast<int64_t>(dur), ns, fps)
                                           : nearest_frame(t, ns, fps));
        }
    }
    ++s.counted;
    *source_out = source;
    GST_DEBUG_OBJECT(self, "frame %" G_GINT64_FORMAT " at %" GST_TIME_FORMAT, source, GST_TIME_ARGS(pts));
    try {
        return filter_frame_number(start, source);
    } catch (const UserError &e) {
        throw ElementError(e.what());
    }
}

// --- settings over time ------------------------------------------------------------

// The stream time of `buf`, for the controller; none without a time stamp.
GstClockTime stream_time_of(GstBaseTransform *trans, GstBuffer *buf) {
    const GstClockTime pts = GST_BUFFER_PTS(buf);
    if (!GST_CLOCK_TIME_IS_VALID(pts) || trans->segment.format != GST_FORMAT_TIME) return GST_CLOCK_TIME_NONE;
    return gst_segment_to_stream_time(&trans->segment, GST_FORMAT_TIME, pts);
}

// The settings of the frame at `source` (the stream's frame) and `time`:
// the properties as they stand, those under a control binding at the
// binding's value, those of the `keys` property at the keys' value.  Read
// on the input's thread, where the frame is taken.
void frame_settings(GstVelkaro *self, CapsSetup &s, Settings &settings, GstClockTime time, int64_t source) {
    put_controlled(GST_OBJECT(self), time, settings.values);
    const keys::Rate rate{s.fps_n, s.fps_n > 0 ? s.fps_d : 1};
    if (!s.keys_read || settings.keys != s.keys_text || rate.num != s.keys_rate.num || rate.den != s.keys_rate.den) {
        s.keyed.clear();
        s.keys_read = false;
        try {
            s.keyed = parse_keys_property(settings.keys, rate);
        } catch (const UserError &e) {
            throw ElementError(e.what());
        }
        s.keys_text = settings.keys;
        s.keys_rate = rate;
        s.keys_read = true;
    }
    put_keys(s.keyed, source, settings.values);
}

// --- the output's buffers --------------------------------------------------------

// The layout of `info`'s frames with rows of no padding: each plane's rows
// as long as its samples, the planes one after another.
// (v210's rows are its groups of six pixels, 128-byte aligned by the format
// itself, and stay so; a packed 4:2:2 row holds whole pairs of pixels.)
void set_up_unpadded(const GstVideoInfo *info, CapsSetup &s) {
    s.pad_rows = false;
    gsize at = 0;
    const GstVideoFormat format = GST_VIDEO_INFO_FORMAT(info);
    YuvPacking packing = YuvPacking::Planar;
    const bool yuv = yuv_packing_of(format, &packing);
    for (guint p = 0; p < GST_VIDEO_INFO_N_PLANES(info); ++p) {
        // Each plane's samples: the planes of YV12 are numbered y, v, u, but
        // its two chroma planes are of one size.
        gint row = GST_VIDEO_INFO_COMP_WIDTH(info, p) * GST_VIDEO_INFO_COMP_PSTRIDE(info, p);
        if (yuv && packing == YuvPacking::V210)
            row = GST_VIDEO_INFO_PLANE_STRIDE(info, p);
        else if (yuv && (packing == YuvPacking::Yuyv || packing == YuvPacking::Uyvy || packing == YuvPacking::Yvyu))
            row = (GST_VIDEO_INFO_WIDTH(info) + 1) / 2 * 2 * GST_VIDEO_INFO_COMP_PSTRIDE(info, 0);
        s.unpadded_offset[p] = at;
        s.unpadded_stride[p] = row;
        at += static_cast<gsize>(row) * static_cast<gsize>(GST_VIDEO_INFO_COMP_HEIGHT(info, p));
        if (row != GST_VIDEO_INFO_PLANE_STRIDE(info, p)) s.pad_rows = true;
    }
    s.unpadded_size = at;
}

// The buffer `in` goes out in, its metadata the input's: from the output's
// pool, in the caps' default layout, but with rows of no padding, and a
// video meta that says so, where the default layout pads them, downstream
// reads the meta and offers no pool of a kind of its own (GL, shared
// memory, DMA).  That is the layout y4mdec hands on: y4menc says it reads
// the meta, then writes each buffer's bytes as they are, so that only rows
// without padding make a y4m file that decodes.  A downstream that reads
// no meta gets the caps' default layout, the only one it can read.
GstFlowReturn output_buffer(GstBaseTransform *trans, const CapsSetup &s, GstBuffer *in, GstBuffer **out) {
    if (!s.plain_downstream || !s.pad_rows)
        return GST_BASE_TRANSFORM_CLASS(gst_velkaro_parent_class)->prepare_output_buffer(trans, in, out);
    GstBuffer *b = gst_buffer_new_allocate(nullptr, s.unpadded_size, nullptr);
    if (b == nullptr) return GST_FLOW_ERROR;
    GstBaseTransformClass *klass = GST_BASE_TRANSFORM_GET_CLASS(trans);
    if (klass->copy_metadata != nullptr) klass->copy_metadata(trans, in, b);
    while (GstVideoMeta *old = gst_buffer_get_video_meta(b)) gst_buffer_remove_meta(b, &old->meta);
    const GstVideoInfo &info = GST_VIDEO_FILTER(trans)->out_info;
    gsize offsets[GST_VIDEO_MAX_PLANES];
    gint strides[GST_VIDEO_MAX_PLANES];
    std::copy(std::begin(s.unpadded_offset), std::end(s.unpadded_offset), offsets);
    std::copy(std::begin(s.unpadded_stride), std::end(s.unpadded_stride), strides);
    gst_buffer_add_video_meta_full(b, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_INFO_FORMAT(&info),
                                   static_cast<guint>(GST_VIDEO_INFO_WIDTH(&info)),
                                   static_cast<guint>(GST_VIDEO_INFO_HEIGHT(&info)), GST_VIDEO_INFO_N_PLANES(&info),
                                   offsets, strides);
    *out = b;
    return GST_FLOW_OK;
}

// --- quality of service ------------------------------------------------------------

// Downstream's QoS event: a frame whose running time is at or before its
// time stamp + jitter comes too late (as GStreamer's filters reckon it).
void take_qos(GstVelkaro *self, GstEvent *event) {
    double proportion = 1.0;
    GstClockTimeDiff diff = 0;
    GstClockTime timestamp = GST_CLOCK_TIME_NONE;
    gst_event_parse_qos(event, nullptr, &proportion, &diff, &timestamp);
    GST_OBJECT_LOCK(self);
    self->caps->proportion = proportion;
    if (!GST_CLOCK_TIME_IS_VALID(timestamp))
        self->caps->earliest = GST_CLOCK_TIME_NONE;
    else if (diff < 0 && static_cast<GstClockTime>(-diff) > timestamp)
        self->caps->earliest = 0;
    else
        self->caps->earliest = timestamp + diff;
    GST_OBJECT_UNLOCK(self);
}

void reset_qos(GstVelkaro *self) {
    GST_OBJECT_LOCK(self);
    self->caps->earliest = GST_CLOCK_TIME_NONE;
    self->caps->proportion = 1.0;
    GST_OBJECT_UNLOCK(self);
}

// Whether `buf` comes too late for downstream, checked where it enters,
// before any work on it; a late one is counted and a QoS message posted,
// with the frames processed and dropped so far.
bool too_late(GstBaseTransform *trans, CapsSetup &s, GstBuffer *buf) {
    if (!gst_base_transform_is_qos_enabled(trans) || trans->segment.format != GST_FORMAT_TIME) return false;
    const GstClockTime pts = GST_BUFFER_PTS(buf);
    if (!GST_CLOCK_TIME_IS_VALID(pts)) return false;
    const GstClockTime running = gst_segment_to_running_time(&trans->segment, GST_FORMAT_TIME, pts);
    GST_OBJECT_LOCK(trans);
    const GstClockTime earliest = s.earliest;
    const double proportion = s.proportion;
    GST_OBJECT_UNLOCK(trans);
    if (!GST_CLOCK_TIME_IS_VALID(running) || !GST_CLOCK_TIME_IS_VALID(earliest) || running > earliest) return false;
    ++s.dropped;
    const GstClockTime stream = gst_segment_to_stream_time(&trans->segment, GST_FORMAT_TIME, pts);
    GstMessage *m = gst_message_new_qos(GST_OBJECT_CAST(trans), FALSE, running, stream, pts, GST_BUFFER_DURATION(buf));
    gst_message_set_qos_values(m, static_cast<gint64>(earliest - running), proportion, 1000000);
    gst_message_set_qos_stats(m, GST_FORMAT_BUFFERS, s.processed, s.dropped);
    gst_element_post_message(GST_ELEMENT_CAST(trans), m);
    GST_DEBUG_OBJECT(trans, "frame at %" GST_TIME_FORMAT " dropped, too late", GST_TIME_ARGS(running));
    return true;
}

// QoS events are the element's: the base class, which would drop late
// frames itself and count none processed, never sees them.
gboolean velkaro_src_event(GstBaseTransform *trans, GstEvent *event) {
    if (GST_EVENT_TYPE(event) == GST_EVENT_QOS) {
        take_qos(self_of(trans), event);
        return gst_pad_push_event(GST_BASE_TRANSFORM_SINK_PAD(trans), event);
    }
    return GST_BASE_TRANSFORM_CLASS(gst_velkaro_parent_class)->src_event(trans, event);
}

// --- the base class's calls -----------------------------------------------------

gboolean velkaro_set_info(GstVideoFilter *filter, GstCaps *in_caps, GstVideoInfo *in_info, GstCaps *,
                          GstVideoInfo *) {
    GstVelkaro *self = self_of(filter);
    CapsSetup &s = *self->caps;
    const int w = GST_VIDEO_INFO_WIDTH(in_info), h = GST_VIDEO_INFO_HEIGHT(in_info);
    GST_OBJECT_LOCK(self);
    const bool fit = self->settings->fit;
    GST_OBJECT_UNLOCK(self);
    // Larger frames pass through unchanged, as the editor hands them back,
    // or under `fit` are scaled down for the filter and back, as the
    // command's --fit scales them.
    const bool larger = !frame_fits(w, h);
    const bool scaled = larger && fit && av_format_of(GST_VIDEO_INFO_FORMAT(in_info)) != nullptr;
    int fit_w = 0, fit_h = 0;
    if (scaled) fit_frame_size(w, h, FRAME_MAX_W, FRAME_MAX_H, &fit_w, &fit_h);
    // Frames already in flight keep the conversion they came in with.
    s.conv = conversion_for(in_caps, in_info, fit_w, fit_h);
    set_up_unpadded(in_info, s);
    s.fps_n = GST_VIDEO_INFO_FPS_N(in_info);
    s.fps_d = GST_VIDEO_INFO_FPS_D(in_info) > 0 ? GST_VIDEO_INFO_FPS_D(in_info) : 1;
    s.oversized = larger && !scaled;
    gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(filter), s.oversized);
    if (s.oversized) {
        if (!s.warned_oversized) {
            s.warned_oversized = true;
            if (fit)
                GST_ELEMENT_WARNING(self, STREAM, FORMAT,
                                    ("frames of %dx%d in %s are larger than the filter's limit of %dx%d and cannot be "
                                     "scaled in that format: they pass through unchanged",
                                     w, h, GST_VIDEO_INFO_NAME(in_info), FRAME_MAX_W, FRAME_MAX_H),
                                    (nullptr));
            else
                GST_ELEMENT_WARNING(self, STREAM, FORMAT,
                                    ("frames of %dx%d are larger than the filter's limit of %dx%d: they pass through "
                                     "unchanged (fit=true filters them scaled down)",
                                     w, h, FRAME_MAX_W, FRAME_MAX_H),
                                    (nullptr));
        }
        return TRUE;
    }
    if (scaled) GST_INFO_OBJECT(self, "frames of %dx%d scaled to %dx%d for the filter", w, h, fit_w, fit_h);
    if (GST_VIDEO_INFO_IS_INTERLACED(in_info) && !s.warned_interlaced) {
        s.warned_interlaced = true;
        GST_ELEMENT_WARNING(self, STREAM, FORMAT,
                            ("the video is interlaced; the filter moves the quadrants by any number of rows, so its "
                             "fields do not survive: each frame is filtered whole (deinterlace first for a clean "
                             "picture)"),
                            (nullptr));
    }
    return TRUE;
}

// A buffer in: left in a free slot for the element's in thread, its own
// streaming thread and its out thread (frame_threads.h), so that upstream
// goes on with the next at once.  Into a
// buffer of its own from the pool: the decoder's frames are often still its
// references, which an in-place filter would copy first.
GstFlowReturn velkaro_generate_output(GstBaseTransform *trans, GstBuffer **outbuf) {
    GstVelkaro *self = self_of(trans);
    CapsSetup &s = *self->caps;
    *outbuf = nullptr;
    // Frames past the limit go through as they are.
    if (gst_base_transform_is_passthrough(trans))
        return GST_BASE_TRANSFORM_CLASS(gst_velkaro_parent_class)->generate_output(trans, outbuf);
    GstBuffer *in = trans->queued_buf;
    trans->queued_buf = nullptr;
    if (in == nullptr) return GST_FLOW_OK;
    if (too_late(trans, s, in)) {
        gst_buffer_unref(in);
        return GST_BASE_TRANSFORM_FLOW_DROPPED;
    }

    InFlight *f = nullptr;
    GstFlowReturn ret = GST_FLOW_OK;
    try {
        if (!start_threads(self)) ret = GST_FLOW_FLUSHING;
        if (ret == GST_FLOW_OK) f = take_slot(self, &ret);
        if (f != nullptr) {
            // Controlled properties set to their values at the frame's
            // time first.
            const GstClockTime time = stream_time_of(trans, in);
            if (GST_CLOCK_TIME_IS_VALID(time)) gst_object_sync_values(GST_OBJECT(self), time);
            GST_OBJECT_LOCK(self);
            f->settings = *self->settings;
            GST_OBJECT_UNLOCK(self);
            int64_t source = 0;
            f->number = frame_number(self, s, in, f->settings.start, &source);
            frame_settings(self, s, f->settings, time, source);
            f->conv = s.conv;
            // The output buffer now, from the input's metadata; the input
            // can go once converted.
            ret = output_buffer(trans, s, in, &f->out);
            if (ret == GST_FLOW_OK && f->out == nullptr) ret = GST_FLOW_ERROR;
            if (ret == GST_FLOW_OK) {
                const GstVideoInfo &info = GST_VIDEO_FILTER(self)->in_info;
                const int w = s.conv->fit ? s.conv->fit_w : GST_VIDEO_INFO_WIDTH(&info);
                const int h = s.conv->fit ? s.conv->fit_h : GST_VIDEO_INFO_HEIGHT(&info);
                if (f->pixels.w != w || f->pixels.h != h) f->pixels = Frame(w, h);
                // Converted in on the element's in thread.
                f->info = info;
                f->in = in;
                in = nullptr;
            }
        }
    } catch (const ElementError &e) {
        GST_ELEMENT_ERROR(self, LIBRARY, SETTINGS, ("%s", e.what()), (nullptr));
        ret = GST_FLOW_ERROR;
    } catch (const std::exception &e) {
        GST_ELEMENT_ERROR(self, LIBRARY, FAILED, ("%s", e.what()), (nullptr));
        ret = GST_FLOW_ERROR;
    }
    if (in != nullptr) gst_buffer_unref(in);
    ret = hand_on(self, f, ret);
    if (ret == GST_FLOW_OK) ++s.processed;
    return ret;
}

// Never called: generate_output takes every frame.  Its presence tells the
// base class that the element writes each frame into a buffer of its own
// (without one it would hand the input buffer back as the output).
GstFlowReturn velkaro_transform_frame(GstVideoFilter *filter, GstVideoFrame *, GstVideoFrame *) {
    GST_ELEMENT_ERROR(filter, CORE, NOT_IMPLEMENTED, ("frames go through generate_output"), (nullptr));
    return GST_FLOW_ERROR;
}

gboolean velkaro_start(GstBaseTransform *trans) {
    GstVelkaro *self = self_of(trans);
    self->caps->frames.restart();
    self->caps->counted = 0;
    self->caps->processed = self->caps->dropped = 0;
    reset_qos(self);
    reset_threads(self);
    try {
        start_threads(self, true);
    } catch (const std::exception &) {
        // Tried again at the first frame, which reports it.
    }
    return TRUE;
}

gboolean velkaro_stop(GstBaseTransform *trans) {
    // The threads stop; the copies of the plug-in stay in the process's pool.
    stop_threads(self_of(trans));
    return TRUE;
}

gboolean velkaro_sink_event(GstBaseTransform *trans, GstEvent *event) {
    GstVelkaro *self = self_of(trans);
    switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_FLUSH_START:
        // Frames in flight are dropped; the input waits no longer.
        flush_start(self);
        break;
    case GST_EVENT_FLUSH_STOP:
        // A flushing seek starts the numbering anew from the new segment's
        // times; nothing else is reset.
        flush_stop(self);
        self->caps->frames.restart(GST_BASE_TRANSFORM(self)->segment.rate < 0);
        reset_qos(self);
        break;
    case GST_EVENT_SEGMENT: {
        // The frames before it go out first; the numbering goes on from
        // the new segment's times.
        wait_until_out(self);
        const GstSegment *seg = nullptr;
        gst_event_parse_segment(event, &seg);
        self->caps->frames.restart(seg != nullptr && seg->rate < 0);
        break;
    }
    default:
        // The frames in flight go out before an event that follows them:
        // EOS, new caps (theirs are the old ones), a gap.
        if (GST_EVENT_IS_SERIALIZED(event)) wait_until_out(self);
        break;
    }
    return GST_BASE_TRANSFORM_CLASS(gst_velkaro_parent_class)->sink_event(trans, event);
}

gboolean velkaro_query(GstBaseTransform *trans, GstPadDirection direction, GstQuery *query) {
    // Upstream asks for every buffer to be done with (before it changes its
    // pool, say): the frames in flight go out first.
    if (direction == GST_PAD_SINK && GST_QUERY_TYPE(query) == GST_QUERY_DRAIN) wait_until_out(self_of(trans));
    return GST_BASE_TRANSFORM_CLASS(gst_velkaro_parent_class)->query(trans, direction, query);
}

// The frames in flight hold up to kSlots buffers of the output's pool
// besides the ones downstream holds: room for them where that pool has a
// size.  Downstream's pool and whether it reads the video meta decide the
// layout of the buffers (output_buffer).
gboolean velkaro_decide_allocation(GstBaseTransform *trans, GstQuery *query) {
    bool plain_pool = true;
    if (gst_query_get_n_allocation_pools(query) > 0) {
        GstBufferPool *pool = nullptr;
        gst_query_parse_nth_allocation_pool(query, 0, &pool, nullptr, nullptr, nullptr);
        if (pool != nullptr) {
            const GType t = G_OBJECT_TYPE(pool);
            plain_pool = t == GST_TYPE_VIDEO_BUFFER_POOL || t == GST_TYPE_BUFFER_POOL;
            gst_object_unref(pool);
        }
    }
    self_of(trans)->caps->plain_downstream =
        plain_pool && gst_query_find_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr) != FALSE;
    for (guint i = 0; i < gst_query_get_n_allocation_pools(query); ++i) {
        GstBufferPool *pool = nullptr;
        guint size = 0, min = 0, max = 0;
        gst_query_parse_nth_allocation_pool(query, i, &pool, &size, &min, &max);
        gst_query_set_nth_allocation_pool(query, i, pool, size, min + kSlots, max == 0 ? 0 : max + kSlots);
        if (pool != nullptr) gst_object_unref(pool);
    }
    return GST_BASE_TRANSFORM_CLASS(gst_velkaro_parent_class)->decide_allocation(trans, query);
}

// Upstream keeps its own buffers: the element only reads them (any
// strides, through the video meta) and lets them go once converted.  Offered
// a pool of ours, avdec_h264 decodes straight into it, still holds each
// picture as a reference when it pushes it, and so the decoder's base class
// copies every frame into newly allocated memory first; in its own pool it
// copies into recycled buffers.  Passing through, downstream answers.
gboolean velkaro_propose_allocation(GstBaseTransform *trans, GstQuery *decide_query, GstQuery *query) {
    if (gst_base_transform_is_passthrough(trans))
        return GST_BASE_TRANSFORM_CLASS(gst_velkaro_parent_class)->propose_allocation(trans, decide_query, query);
    gst_query_add_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
    return TRUE;
}

// The source pad's activation as the base class has it, but the threads
// stopped first when it goes: the element's streaming thread holds the
// pad's stream lock, which the pad's deactivation waits for.
GstPadActivateModeFunction g_base_src_activate_mode = nullptr;

gboolean velkaro_src_activate_mode(GstPad *pad, GstObject *parent, GstPadMode mode, gboolean active) {
    if (!active) stop_threads(self_of(parent));
    return g_base_src_activate_mode != nullptr ? g_base_src_activate_mode(pad, parent, mode, active) : TRUE;
}

void velkaro_finalize(GObject *object) {
    GstVelkaro *self = self_of(object);
    delete self->threads;
    delete self->caps;
    delete self->settings;
    self->threads = nullptr;
    self->caps = nullptr;
    self->settings = nullptr;
    G_OBJECT_CLASS(gst_velkaro_parent_class)->finalize(object);
}

// The layouts our conversions take, in and out alike, each frame going out
// in the format it came in: planar, semi-planar (NV12 and its kin, P010 to
// P016), packed 4:2:2 (YUY2, UYVY, YVYU, Y210, v210), AYUV, grey and packed
// RGB.  Little-endian samples beyond 8 bits, as the machine's.
#define VELKARO_FORMATS                                                                                     \
    "{ I420, YV12, NV12, NV21, Y42B, NV16, NV61, YUY2, UYVY, YVYU, Y444, NV24, AYUV, "                      \
    "I420_10LE, P010_10LE, I422_10LE, Y210, v210, Y444_10LE, I420_12LE, P012_LE, I422_12LE, Y444_12LE, "    \
    "P016_LE, Y444_16LE, AYUV64, GRAY8, GRAY16_LE, RGB, BGR, RGBA, BGRA, ARGB, ABGR, RGBx, BGRx, xRGB, xBGR }"

}  // namespace
}  // namespace velkaro::gst

using namespace velkaro::gst;

static void gst_velkaro_class_init(GstVelkaroClass *klass) {
    GObjectClass *oc = G_OBJECT_CLASS(klass);
    GstElementClass *ec = GST_ELEMENT_CLASS(klass);
    GstBaseTransformClass *bc = GST_BASE_TRANSFORM_CLASS(klass);
    GstVideoFilterClass *vc = GST_VIDEO_FILTER_CLASS(klass);

    oc->set_property = set_property;
    oc->get_property = get_property;
    oc->finalize = velkaro_finalize;
    install_properties(oc);

    gst_element_class_set_static_metadata(ec, "Velkaro", "Filter/Effect/Video",
                                          "Turns the four quadrants of every frame round its centre",
                                          VELKARO_GST_AUTHOR);
    gst_element_class_add_static_metadata(ec, GST_ELEMENT_METADATA_DOC_URI, VELKARO_GST_DOC_URI);
    GstCaps *caps = gst_caps_from_string(GST_VIDEO_CAPS_MAKE(VELKARO_FORMATS));
    gst_element_class_add_pad_template(ec, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, caps));
    gst_element_class_add_pad_template(ec, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
    gst_caps_unref(caps);

    bc->start = velkaro_start;
    bc->stop = velkaro_stop;
    bc->sink_event = velkaro_sink_event;
    bc->src_event = velkaro_src_event;
    bc->query = velkaro_query;
    bc->decide_allocation = velkaro_decide_allocation;
    bc->propose_allocation = velkaro_propose_allocation;
    bc->generate_output = velkaro_generate_output;
    vc->set_info = velkaro_set_info;
    vc->transform_frame = velkaro_transform_frame;
}

static void gst_velkaro_init(GstVelkaro *self) {
    self->settings = new Settings;
    self->caps = new CapsSetup;
    self->threads = new FrameThreads;
    GstPad *src = GST_BASE_TRANSFORM_SRC_PAD(self);
    g_base_src_activate_mode = GST_PAD_ACTIVATEMODEFUNC(src);
    gst_pad_set_activatemode_function(src, velkaro_src_activate_mode);
}
