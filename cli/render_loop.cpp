// The render loop: with the media library, the input decoded on one
// thread, the filter on the command's own thread (every call into the
// plug-in, from func_init to func_exit, made there), the outputs encoded
// on a third; without it (raw frames only), the three in turn on one.
#include "cli/render_loop.h"

#include <climits>
#include <exception>

#ifdef VELKARO_HAVE_MEDIA
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "io/wakeup.h"
#endif

#include "cli/interrupt.h"

namespace velkaro {

namespace {

int frame_total(const VideoInfo &info) {
    return info.frame_count > 0 && info.frame_count <= INT_MAX ? static_cast<int>(info.frame_count) : 0;
}

// To the range's first frame (a source that seeks finds it itself), and
// the range's end set.
bool skip_to(FrameSource &source, const RenderRange &range) {
    source.set_end(range.count < 0 ? -1 : range.from + range.count);
    if (source.can_seek()) return source.seek(range.from);
    for (int64_t i = 0; i < range.from; ++i) {
        throw_if_interrupted();
        if (!source.skip()) return false;
    }
    return true;
}

// The source's own number of the frame just read, else the count.
int64_t index_of(const FrameSource &source, const RenderRange &range, int64_t read_before) {
    const int64_t i = source.index();
    return i >= 0 ? i : range.from + read_before;
}

#ifndef VELKARO_HAVE_MEDIA
// One thread: read, filter, write in turn, in one frame's pixels.
int64_t render_in_turn(EditorHost &host, FrameSource &source, const std::vector<FrameSink *> &sinks,
                       const RenderRange &range, int total, Progress &progress, const KeyedSettings *keyed) {
    int64_t written = 0;
    if (skip_to(source, range)) {
        Frame frame(source.info().w, source.info().h);
        while (range.count < 0 || written < range.count) {
            throw_if_interrupted();
            if (!source.read(frame)) break;
            const int64_t index = index_of(source, range, written);
            if (keyed) keyed->put_at(host, index);
            host.process(frame, frame_number_of(range, index), total);
            for (FrameSink *s : sinks) s->write(frame, source.time());
            progress.update(++written);
        }
        source.end_of_range();
    }
    return written;
}
#else
struct Slot {
    Frame frame;
    int64_t time = 0;
    int64_t index = 0;
};

// Frames handed from one stage to the next.  close() ends the stream for
// the stage after; abort() ends it at once for everyone.
class Channel {
public:
    void push(Slot *s) {
        {
            std::lock_guard<std::mutex> lock(m_);
            q_.push_back(s);
        }
        cv_.notify_one();
    }
    // The next slot, or null once closed and empty, aborted or interrupted.
    Slot *pop() {
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            if (*aborted_ || stop_requested()) return nullptr;
            if (!q_.empty()) {
                Slot *s = q_.front();
                q_.pop_front();
                return s;
            }
            if (closed_) return nullptr;
            cv_.wait_for(lock, std::chrono::milliseconds(50));
        }
    }
    void close() {
        {
            std::lock_guard<std::mutex> lock(m_);
            closed_ = true;
        }
        cv_.notify_all();
    }
    void wake() { cv_.notify_all(); }
    void set_abort_flag(const std::atomic<bool> *a) { aborted_ = a; }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Slot *> q_;
    bool closed_ = false;
    const std::atomic<bool> *aborted_ = nullptr;
};

// Three threads: the reader and the writer started here, the filter on
// the calling thread.  The first failure of any stage stops all three and
// is left in *error.
int64_t render_on_three_threads(EditorHost &host, FrameSource &source, const std::vector<FrameSink *> &sinks,
                                const RenderRange &range, int total, Progress &progress,
                                const KeyedSettings *keyed, std::exception_ptr *error) {
    // At most four frames of editor pixels in flight: one being read, one in
    // the filter, one being written, one waiting between the stages.  Each
    // slot's pixels are made by the source on its first read, on the reader's
    // thread, so that the filter's first frame waits for one frame's
    // allocation, not four.
    constexpr int kSlots = 4;
    std::vector<Slot> slots(kSlots);
    std::atomic<bool> aborted{false};
    Channel free_slots, to_filter, to_write;
    for (Channel *c : {&free_slots, &to_filter, &to_write}) c->set_abort_flag(&aborted);
    for (Slot &s : slots) free_slots.push(&s);

    std::mutex error_mutex;
    auto fail = [&](std::exception_ptr e) {
        {
            std::lock_guard<std::mutex> lock(error_mutex);
            if (!*error) *error = e;
        }
        aborted = true;
        for (Channel *c : {&free_slots, &to_filter, &to_write}) c->wake();
        // A stage waiting on an idle pipe (standard input that has stopped
        // coming) would hold the error back until the pipe moved.
        abandon_waits();
    };

    std::thread reader([&] {
        const WakeOnStop woken;  // a read from a pipe or FIFO may wait
        try {
            if (skip_to(source, range)) {
                int64_t n = 0;
                while (range.count < 0 || n < range.count) {
                    Slot *s = free_slots.pop();
                    if (s == nullptr) break;
                    if (!source.read(s->frame)) break;
                    s->time = source.time();
                    s->index = index_of(source, range, n++);
                    to_filter.push(s);
                }
                if (!aborted && !stop_requested()) source.end_of_range();
            }
        } catch (...) {
            fail(std::current_exception());
        }
        to_filter.close();
    });

    std::atomic<int64_t> written{0};
    std::thread writer([&] {
        const WakeOnStop woken;  // so may a write
        try {
            while (Slot *s = to_write.pop()) {
                for (FrameSink *sink : sinks) sink->write(s->frame, s->time);
                ++written;
                progress.update(written);
                free_slots.push(s);
            }
        } catch (...) {
            fail(std::current_exception());
        }
    });

    // The filter, here: the thread that started the plug-in.
    try {
        while (Slot *s = to_filter.pop()) {
            if (keyed) keyed->put_at(host, s->index);
            host.process(s->frame, frame_number_of(range, s->index), total);
            to_write.push(s);
        }
    } catch (...) {
        fail(std::current_exception());
    }
    to_write.close();
    reader.join();
    writer.join();
    return written;
}
#endif

}  // namespace

int64_t render_frames(EditorHost &host, FrameSource &source, const std::vector<FrameSink *> &sinks,
                      const RenderRange &range, ProgressMode progress_mode, const std::string &label,
                      const KeyedSettings *keyed) {
    const VideoInfo &info = source.info();
    const int total = frame_total(info);
    int64_t expected = range.count;
    if (info.frame_count > 0) {
        const int64_t left = info.frame_count > range.from ? info.frame_count - range.from : 0;
        expected = expected < 0 || expected > left ? left : expected;
    }
    Progress progress(progress_mode, expected, label);

    host.set_saving(true);
    // A failure in the one-thread loop leaves at once; the threads' first
    // failure waits here until all three have stopped.
    std::exception_ptr error;
#ifdef VELKARO_HAVE_MEDIA
    const int64_t written = render_on_three_threads(host, source, sinks, range, total, progress, keyed, &error);
#else
    const int64_t written = render_in_turn(host, source, sinks, range, total, progress, keyed);
#endif
    progress.end();
    host.set_saving(false);
    throw_if_interrupted();
    if (error) std::rethrow_exception(error);
    return written;
}

}  // namespace velkaro
