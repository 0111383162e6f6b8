// The frames in flight through the element: their slots, the element's own
// streaming thread that passes them through the plug-in, and its out
// thread that converts them out and pushes them (see frame_threads.h).
#include "gst/frame_threads.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>

namespace velkaro::gst {
namespace {

FrameThreads &threads_of(GstVelkaro *self) {
    return *self->threads;
}

void free_slot(InFlight &f) {
    if (f.in != nullptr) gst_buffer_unref(f.in);
    f.in = nullptr;
    if (f.out != nullptr) gst_buffer_unref(f.out);
    f.out = nullptr;
    f.conv.reset();
    f.in_use = false;
}

// Every frame in flight that no thread holds dropped (a flush, a failure,
// a stop); under `m`.
void drop_in_flight(FrameThreads &t) {
    for (InFlight *f : t.arrived) free_slot(*f);
    t.arrived.clear();
    for (InFlight *f : t.waiting) free_slot(*f);
    t.waiting.clear();
    for (InFlight *f : t.passed) free_slot(*f);
    t.passed.clear();
    t.to_input.notify_all();
}

// A push's or a failure's flow: the frames in flight go, and the input
// hears of it at its next buffer; under `m`.
void fail_flow(FrameThreads &t, GstFlowReturn ret) {
    if (t.flow == GST_FLOW_OK) t.flow = ret;
    drop_in_flight(t);
}

// A failure on the element's threads, posted (the first one only: two
// frames passed at once may fail alike); GST_FLOW_ERROR.
GstFlowReturn post_failure(GstVelkaro *self, const std::exception &e) {
    if (threads_of(self).failed.exchange(true)) return GST_FLOW_ERROR;
    if (dynamic_cast<const ElementError *>(&e) != nullptr)
        GST_ELEMENT_ERROR(self, LIBRARY, SETTINGS, ("%s", e.what()), (nullptr));
    else
        GST_ELEMENT_ERROR(self, LIBRARY, FAILED, ("%s", e.what()), (nullptr));
    return GST_FLOW_ERROR;
}

// One turn of a passing thread (`task`: the element's own streaming
// thread): the next frame through the plug-in, left for the out thread.
// False once the element stops.
bool plugin_step(GstVelkaro *self, bool task) {
    FrameThreads &t = threads_of(self);
    std::unique_lock<std::mutex> lock(t.m);
    t.to_plugin.wait(lock, [&] { return t.stopping || t.preload > 0 || !t.waiting.empty(); });
    if (t.preload > 0 && !t.stopping) {
        // Started with the element: copies of the plug-in load (func_init)
        // while upstream opens and decodes its first frame, not after it.
        // A plug-in that fails here fails again at the first frame, which
        // reports it.
        --t.preload;
        lock.unlock();
        GST_OBJECT_LOCK(self);
        const Settings now = *self->settings;
        GST_OBJECT_UNLOCK(self);
        try {
            t.plugin.prepare(GST_ELEMENT(self), now);
        } catch (const std::exception &e) {
            GST_DEBUG_OBJECT(self, "plug-in not loaded at start: %s", e.what());
        }
        return true;
    }
    if (t.stopping) {
        lock.unlock();
        if (task) gst_pad_pause_task(GST_BASE_TRANSFORM_SRC_PAD(self));
        return false;
    }
    if (t.flushing || t.flow == GST_FLOW_ERROR) {
        drop_in_flight(t);
        return true;
    }
    InFlight *next = t.waiting.front();
    t.waiting.pop_front();
    t.passing.push_back(next->order);
    lock.unlock();

    GstFlowReturn ret = GST_FLOW_OK;
    try {
        t.plugin.pass(GST_ELEMENT(self), next->settings, next->conv->matrix, next->pixels, next->number,
                      next->conv->alpha ? &next->alpha : nullptr);
    } catch (const std::exception &e) {
        ret = post_failure(self, e);
    }

    lock.lock();
    t.passing.erase(std::find(t.passing.begin(), t.passing.end(), next->order));
    if (ret != GST_FLOW_OK) {
        free_slot(*next);
        fail_flow(t, ret);
    } else {
        t.passed.push_back(next);
    }
    t.to_out.notify_all();
    t.to_input.notify_all();
    return true;
}

// The passed frame to go out next, if it may: the earliest passed, unless
// a passing thread still holds an earlier one; under `m`.
std::deque<InFlight *>::iterator next_out(FrameThreads &t) {
    auto first = std::min_element(t.passed.begin(), t.passed.end(),
                                  [](const InFlight *a, const InFlight *b) { return a->order < b->order; });
    if (first == t.passed.end()) return first;
    for (const uint64_t o : t.passing)
        if (o < (*first)->order) return t.passed.end();
    return first;
}

// Names the calling thread as GStreamer names its tasks, for debuggers and
// profilers (15 bytes at most): velkaro0:in, velkaro0:out.
void name_thread(GstVelkaro *self, const char *what) {
    gchar *name = gst_object_get_name(GST_OBJECT(self));
    const std::string thread_name = std::string(name != nullptr ? name : "velkaro").substr(0, 11) + ":" + what;
    g_free(name);
    pthread_setname_np(pthread_self(), thread_name.substr(0, 15).c_str());
}

// The in thread: each buffer that came in converted into its slot's editor
// pixels and let go, in turn, until the element stops.
void in_thread(GstVelkaro *self) {
    FrameThreads &t = threads_of(self);
    name_thread(self, "in");
    std::unique_lock<std::mutex> lock(t.m);
    for (;;) {
        t.to_in.wait(lock, [&] { return t.stopping || !t.arrived.empty(); });
        if (t.stopping) return;
        if (t.flushing || t.flow == GST_FLOW_ERROR) {
            drop_in_flight(t);
            continue;
        }
        InFlight *f = t.arrived.front();
        t.arrived.pop_front();
        t.converting = true;
        lock.unlock();

        GstFlowReturn ret = GST_FLOW_OK;
        try {
            MappedFrame in_frame;
            if (!in_frame.map(&f->info, f->in, GST_MAP_READ)) throw std::runtime_error("cannot map an input frame");
            to_editor(&in_frame.vf, *f->conv, f->pixels, t.fit, f->alpha);
        } catch (const std::exception &e) {
            ret = post_failure(self, e);
        }
        // The input goes once converted: upstream's pool has it back.
        gst_buffer_unref(f->in);
        f->in = nullptr;

        lock.lock();
        t.converting = false;
        if (ret != GST_FLOW_OK) {
            free_slot(*f);
            fail_flow(t, ret);
        } else if (t.flushing) {
            free_slot(*f);
        } else {
            t.waiting.push_back(f);
            t.to_plugin.notify_all();
        }
        t.to_input.notify_all();
    }
}

// The out thread: each passed frame converted out and pushed, in turn,
// until the element stops.
void out_thread(GstVelkaro *self) {
    FrameThreads &t = threads_of(self);
    GstPad *src = GST_BASE_TRANSFORM_SRC_PAD(self);
    name_thread(self, "out");
    std::unique_lock<std::mutex> lock(t.m);
    for (;;) {
        t.to_out.wait(lock, [&] {
            return t.stopping || t.flushing || t.flow == GST_FLOW_ERROR || next_out(t) != t.passed.end();
        });
        if (t.stopping) return;
        if (t.flushing || t.flow == GST_FLOW_ERROR) {
            drop_in_flight(t);
            t.to_out.wait(lock, [&] { return t.stopping || (!t.flushing && t.flow != GST_FLOW_ERROR); });
            continue;
        }
        const auto at = next_out(t);
        InFlight *done = *at;
        t.passed.erase(at);
        t.writing = true;
        lock.unlock();

        GstFlowReturn ret = GST_FLOW_OK;
        try {
            MappedFrame out_frame;
            if (!out_frame.map(&GST_VIDEO_FILTER(self)->out_info, done->out, GST_MAP_WRITE))
                throw std::runtime_error("cannot map an output frame");
            from_editor(done->pixels, *done->conv, &out_frame.vf, t.fit, t.big, done->alpha);
        } catch (const std::exception &e) {
            ret = post_failure(self, e);
        }
        if (ret == GST_FLOW_OK) {
            GstBuffer *out = done->out;
            done->out = nullptr;
            ret = gst_pad_push(src, out);
        }

        lock.lock();
        free_slot(*done);
        t.writing = false;
        // Downstream flushes, is unlinked or at its end, or a conversion
        // failed.
        if (ret != GST_FLOW_OK) fail_flow(t, ret);
        t.to_input.notify_all();
    }
}

// The element's streaming thread, its task's function.  It turns here
// until the element stops.
void plugin_thread(gpointer data) {
    GstVelkaro *self = static_cast<GstVelkaro *>(data);
    while (plugin_step(self, true)) {
    }
}

// The other passing threads, named velkaro0:pass1 and on.
void passing_thread(GstVelkaro *self, int number) {
    name_thread(self, ("pass" + std::to_string(number)).c_str());
    while (plugin_step(self, false)) {
    }
}

// Until `ready` holds, on the input's thread, or the sink pad flushes.
template <typename Ready>
void wait_for(GstVelkaro *self, std::unique_lock<std::mutex> &lock, Ready ready) {
    FrameThreads &t = threads_of(self);
    while (!ready() && !t.flushing && !t.stopping && !GST_PAD_IS_FLUSHING(GST_BASE_TRANSFORM_SINK_PAD(self)))
        t.to_input.wait_for(lock, std::chrono::milliseconds(100));
}

}  // namespace

void wait_until_out(GstVelkaro *self) {
    FrameThreads &t = threads_of(self);
    std::unique_lock<std::mutex> lock(t.m);
    if (!t.task_started) return;
    wait_for(self, lock, [&] {
        return t.flow != GST_FLOW_OK || (t.arrived.empty() && t.waiting.empty() && t.passed.empty() &&
                                         !t.converting && t.passing.empty() && !t.writing);
    });
}

bool start_threads(GstVelkaro *self, bool preload) {
    FrameThreads &t = threads_of(self);
    std::lock_guard<std::mutex> lock(t.m);
    if (t.stopping) return false;
    if (t.task_started) return true;
    // Joined when the element stops, whether or not the task started.
    if (!t.in_thread.joinable()) t.in_thread = std::thread(in_thread, self);
    if (!t.out_thread.joinable()) t.out_thread = std::thread(out_thread, self);
    for (int i = 0; i < kPassers - 1; ++i)
        if (!t.passers[i].joinable()) t.passers[i] = std::thread(passing_thread, self, i + 1);
    t.preload = preload ? kPassers : 0;
    t.task_started = gst_pad_start_task(GST_BASE_TRANSFORM_SRC_PAD(self), plugin_thread, self, nullptr) != FALSE;
    if (!t.task_started) throw ElementError("cannot start the element's own streaming thread");
    return true;
}

void stop_threads(GstVelkaro *self) {
    FrameThreads &t = threads_of(self);
    bool started = false;
    {
        std::lock_guard<std::mutex> lock(t.m);
        t.stopping = true;
        started = t.task_started;
        t.to_in.notify_all();
        t.to_plugin.notify_all();
        t.to_out.notify_all();
        t.to_input.notify_all();
    }
    if (started) gst_pad_stop_task(GST_BASE_TRANSFORM_SRC_PAD(self));  // joins it
    if (t.in_thread.joinable()) t.in_thread.join();
    if (t.out_thread.joinable()) t.out_thread.join();
    for (std::thread &p : t.passers)
        if (p.joinable()) p.join();
    std::lock_guard<std::mutex> lock(t.m);
    t.task_started = false;
    t.preload = 0;
    drop_in_flight(t);
}

void reset_threads(GstVelkaro *self) {
    FrameThreads &t = threads_of(self);
    std::lock_guard<std::mutex> lock(t.m);
    t.stopping = t.flushing = false;
    t.flow = GST_FLOW_OK;
    t.failed = false;
}

InFlight *take_slot(GstVelkaro *self, GstFlowReturn *ret) {
    FrameThreads &t = threads_of(self);
    std::unique_lock<std::mutex> lock(t.m);
    auto free_one = [&] {
        for (InFlight &slot : t.slots)
            if (!slot.in_use) return &slot;
        return static_cast<InFlight *>(nullptr);
    };
    wait_for(self, lock, [&] { return t.flow != GST_FLOW_OK || free_one() != nullptr; });
    if (t.flow != GST_FLOW_OK) {
        // A push that failed: the input hears of it once, as it would have
        // from its own push; a failure of the plug-in and a flush last.
        *ret = t.flow;
        if (*ret != GST_FLOW_ERROR && *ret != GST_FLOW_FLUSHING) t.flow = GST_FLOW_OK;
        return nullptr;
    }
    if (t.flushing || t.stopping || free_one() == nullptr) {
        *ret = GST_FLOW_FLUSHING;
        return nullptr;
    }
    InFlight *f = free_one();
    f->in_use = true;
    return f;
}

GstFlowReturn hand_on(GstVelkaro *self, InFlight *f, GstFlowReturn ret) {
    FrameThreads &t = threads_of(self);
    std::lock_guard<std::mutex> lock(t.m);
    if (f == nullptr) return ret;
    if (ret != GST_FLOW_OK || t.flushing) {
        free_slot(*f);
        return ret != GST_FLOW_OK ? ret : GST_FLOW_FLUSHING;
    }
    f->order = t.next_order++;
    t.arrived.push_back(f);
    t.to_in.notify_all();
    return GST_FLOW_OK;
}

void flush_start(GstVelkaro *self) {
    FrameThreads &t = threads_of(self);
    std::lock_guard<std::mutex> lock(t.m);
    t.flushing = true;
    t.to_in.notify_all();
    t.to_out.notify_all();
    t.to_plugin.notify_all();
    t.to_input.notify_all();
}

void flush_stop(GstVelkaro *self) {
    FrameThreads &t = threads_of(self);
    std::unique_lock<std::mutex> lock(t.m);
    while (t.converting || !t.passing.empty() || t.writing) t.to_input.wait_for(lock, std::chrono::milliseconds(100));
    drop_in_flight(t);
    t.flushing = false;
    t.flow = GST_FLOW_OK;
    t.failed = false;
    t.to_out.notify_all();
}

}  // namespace velkaro::gst
