// The frames in flight through the element and the threads that move them.
//
// The command runs each frame's three stages (into the editor's pixels,
// through the plug-in, out of them) on threads of their own, one frame
// after another; so does the element.  The input's streaming thread only
// leaves each buffer in a slot, so that upstream (the decoder) goes on at
// once; the element's in thread converts it into the editor's pixels.  The
// element's own streaming thread, a task on its source pad, and a second
// passing thread pass the frames through the plug-in, two at a time, each
// on a copy that the process's pool lends for the frame (control/pool.h:
// every call into one copy is made on that copy's own thread; the filter
// keeps nothing from one frame to the next, so any copy gives a frame the
// same picture).  Its out thread converts each passed frame out
// and pushes it, while the plug-in passes the next.  No frame waits for
// another: with none behind it, a frame goes on at once.  Before EOS, new
// caps and every other event or query that must keep its place among the
// frames, the input's thread waits until every frame in flight has gone
// out.
#ifndef VELKARO_GST_FRAME_THREADS_H
#define VELKARO_GST_FRAME_THREADS_H

#include <gst/gst.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#include <atomic>
#include <cstdint>

#include "gst/conversion.h"
#include "gst/gstvelkaro.h"
#include "gst/plugin_calls.h"
#include "gst/properties.h"
#include "media/fit.h"
#include "pixels/frame.h"

namespace velkaro::gst {

// A frame on its way through the element: the buffer it goes out in (its
// time stamps and metadata already the input's), its editor pixels, and
// what it came in with: its frame number, the properties and the
// conversion of its caps.
struct InFlight {
    bool in_use = false;
    uint64_t order = 0;       // the frames go out in the order they came in
    GstBuffer *in = nullptr;  // until converted in
    GstVideoInfo info{};      // the input's, as it came
    GstBuffer *out = nullptr;
    Frame pixels;
    Frame alpha;  // its alpha, where the conversion carries alpha
    int number = 0;
    Settings settings;
    std::shared_ptr<const Conversion> conv;
};

// Frames passed through the plug-in at once, each on a copy of its own.
constexpr int kPassers = 2;

// Frames in flight at most: one come in, one converting in, one waiting,
// kPassers in the plug-in and the one before them converting out.
constexpr int kSlots = 4 + kPassers;

struct FrameThreads {
    // The passing threads'.
    PluginCalls plugin;
    // The scaling of `fit`: down on the in thread, up on the out thread
    // (into `big`, the out thread's).
    FitScaler fit;
    Frame big;
    std::thread passers[kPassers - 1];  // besides the task

    // All three, under `m`.
    std::mutex m;
    std::condition_variable to_in;      // a buffer came in, or the thread is to stop
    std::thread in_thread;
    std::condition_variable to_plugin;  // a frame waits, or the thread is to stop
    std::condition_variable to_out;     // a frame is through, or the thread is to stop
    std::thread out_thread;
    std::condition_variable to_input;   // a slot came free, or the frames are all out
    InFlight slots[kSlots];
    std::deque<InFlight *> arrived;     // buffers in, to convert
    std::deque<InFlight *> waiting;     // converted in, for the plug-in
    std::deque<InFlight *> passed;      // through the plug-in, to convert out and push
    bool converting = false;            // the in thread holds a frame outside `m`
    std::vector<uint64_t> passing;      // the frames the passing threads hold outside `m`
    uint64_t next_order = 0;
    bool writing = false;               // the out thread holds one
    bool task_started = false;
    int preload = 0;                    // passing threads to make a copy ready before the first frame
    std::atomic<bool> failed{false};    // a failure posted: the first one is reported
    bool flushing = false, stopping = false;
    GstFlowReturn flow = GST_FLOW_OK;   // a failed push's or the plug-in's, for the input
};

// Started with the element (`preload`: loading the plug-in at once), else
// at the first frame; false once the element is stopping.  Throws
// ElementError when the element's streaming thread cannot start.
bool start_threads(GstVelkaro *self, bool preload = false);

// The threads stopped and joined, the frames in flight dropped; the input
// is refused (FLUSHING) until the element starts again.
void stop_threads(GstVelkaro *self);

// The element started again: no flush, no failure.
void reset_threads(GstVelkaro *self);

// A free slot for the next frame, waited for on the input's thread; null
// with *ret set when a push failed, the plug-in failed or the element
// flushes or stops.
InFlight *take_slot(GstVelkaro *self, GstFlowReturn *ret);

// The frame in `f` (null: none taken; its buffer and output buffer in it)
// left for the in thread, with `ret`; its slot freed when it failed or the
// element flushes.
GstFlowReturn hand_on(GstVelkaro *self, InFlight *f, GstFlowReturn ret);

// Every frame in flight out (or dropped by a flush or a failure).
void wait_until_out(GstVelkaro *self);

// A flush's start: the frames in flight are dropped, the input waits no
// longer.  Its stop: the threads let go of their frames, the element takes
// frames again.
void flush_start(GstVelkaro *self);
void flush_stop(GstVelkaro *self);

}  // namespace velkaro::gst

#endif
