// `velkaro render`: the input decoded on one thread, the filter on the
// command's own thread (every call into the plug-in, from func_init to
// func_exit, made there), the outputs encoded on a third.
#include "cli/render.h"


#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <deque>
#include <exception>

#ifdef VELKARO_HAVE_MEDIA
#include <condition_variable>
#include <mutex>
#include <thread>

#include "media/media.h"
#endif

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#else
#include <unistd.h>
#endif

#include "cli/commands.h"
#include "cli/progress.h"
#include "io/errors.h"
#include "cli/side_inputs.h"
#include "cli/test_card.h"
#include "compose_limits.h"
#include "io/output_file.h"
#include "io/raw_io.h"

namespace velkaro {

// --- inputs and outputs ------------------------------------------------------

void check_frame_size(int w, int h, bool fit_offered) {
    if (w > kFrameMaxWidth || h > kFrameMaxHeight)
        throw UsageError("frames of " + std::to_string(w) + "x" + std::to_string(h) +
                        " are larger than the filter's limit of " + std::to_string(kFrameMaxWidth) + "x" +
                        std::to_string(kFrameMaxHeight) +
                        (fit_offered ? " (--fit scales them down to it for the filter and back up after)" : ""));
}

std::unique_ptr<FrameSource> open_input(const ParsedArgs &args, std::string *shown_name) {
    if (args.positional.size() > 1) throw UsageError("render takes one INPUT file");
    if (args.positional.empty()) {
        if (args.value("size")) throw UsageError("--size is for raw .yc48 input; the test card is 640x480");
        *shown_name = "test-card";
        return open_test_card();
    }
    const std::string input = args.positional[0];
    *shown_name = input;
    if (has_extension(input, ".yc48")) {
        const auto size = args.value("size");
        if (!size) throw UsageError("raw .yc48 input needs its frame size (--size WxH)");
        int w = 0, h = 0;
        parse_size(*size, &w, &h);
        check_frame_size(w, h);
        return open_raw_source(input, w, h);
    }
#ifdef VELKARO_HAVE_MEDIA
    if (args.value("size")) throw UsageError("--size is for raw .yc48 input only");
    return open_media_source(input);
#else
    throw UsageError("unsupported input " + input + " (this build reads raw frames, .yc48, only)");
#endif
}

namespace {

struct Slot {
    Frame frame;
    int64_t time = 0;
    int64_t index = 0;
};

int frame_number_of(const RenderRange &range, int64_t index) {
    const int64_t n = static_cast<int64_t>(range.start) + index;
    if (n > INT_MAX || n < INT_MIN)
        throw UsageError("--start " + std::to_string(range.start) + " puts frame numbers beyond the editor's range");
    return static_cast<int>(n);
}

int frame_total(const VideoInfo &info) {
    return info.frame_count > 0 && info.frame_count <= INT_MAX ? static_cast<int>(info.frame_count) : 0;
}

bool skip_to(FrameSource &source, const RenderRange &range) {
    for (int64_t i = 0; i < range.from; ++i) {
        throw_if_interrupted();
        if (!source.skip()) return false;
    }
    return true;
}

#ifdef VELKARO_HAVE_MEDIA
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
#endif

}  // namespace

int64_t render_frames(Host &host, FrameSource &source, const std::vector<FrameSink *> &sinks,
                      const RenderRange &range, ProgressMode progress_mode, const std::string &label) {
    const VideoInfo &info = source.info();
    const int total = frame_total(info);
    int64_t expected = range.count;
    if (info.frame_count > 0) {
        const int64_t left = info.frame_count > range.from ? info.frame_count - range.from : 0;
        expected = expected < 0 || expected > left ? left : expected;
    }
    Progress progress(progress_mode, expected, label);

    host.set_saving(true);
#ifndef VELKARO_HAVE_MEDIA
    // One thread: read, filter, write in turn.
    int64_t written = 0;
    if (skip_to(source, range)) {
        Frame frame(info.w, info.h);
        while (range.count < 0 || written < range.count) {
            throw_if_interrupted();
            if (!source.read(frame)) break;
            host.process(frame, frame_number_of(range, range.from + written), total);
            for (FrameSink *s : sinks) s->write(frame, source.time());
            progress.update(++written);
        }
        source.end_of_range();
    }
    progress.end();
    host.set_saving(false);
    throw_if_interrupted();
    return written;
#else
    // At most four frames of the host's pixels in flight: one being read, one in
    // the filter, one being written, one waiting between the stages.
    constexpr int kSlots = 4;
    std::vector<Slot> slots(kSlots);
    for (Slot &s : slots) s.frame = Frame(info.w, info.h);
    std::atomic<bool> aborted{false};
    Channel free_slots, to_filter, to_write;
    for (Channel *c : {&free_slots, &to_filter, &to_write}) c->set_abort_flag(&aborted);
    for (Slot &s : slots) free_slots.push(&s);

    std::mutex error_mutex;
    std::exception_ptr error;
    auto fail = [&](std::exception_ptr e) {
        {
            std::lock_guard<std::mutex> lock(error_mutex);
            if (!error) error = e;
        }
        aborted = true;
        for (Channel *c : {&free_slots, &to_filter, &to_write}) c->wake();
    };

    std::thread reader([&] {
        try {
            if (skip_to(source, range)) {
                int64_t n = 0;
                while (range.count < 0 || n < range.count) {
                    Slot *s = free_slots.pop();
                    if (s == nullptr) break;
                    if (!source.read(s->frame)) break;
                    s->time = source.time();
                    s->index = range.from + n++;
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
            host.process(s->frame, frame_number_of(range, s->index), total);
            to_write.push(s);
        }
    } catch (...) {
        fail(std::current_exception());
    }
    to_write.close();
    reader.join();
    writer.join();
    progress.end();
    host.set_saving(false);
    throw_if_interrupted();
    if (error) std::rethrow_exception(error);
    return written;
#endif
}

// --- velkaro render ----------------------------------------------------------

namespace {

RenderRange parse_range(const ParsedArgs &args) {
    RenderRange r;
    if (auto s = args.value("start")) r.start = parse_int(*s, "--start");
    if (auto s = args.value("from")) {
        r.from = parse_int(*s, "--from");
        if (r.from < 0) throw UsageError("--from needs a frame number from 0");
    }
    const auto frames = args.value("frames"), to = args.value("to");
    if (frames && to) throw UsageError("give --frames or --to, not both");
    if (frames) {
        r.count = parse_int(*frames, "--frames");
        if (r.count < 1) throw UsageError("--frames needs at least 1");
    }
    if (to) {
        const int last = parse_int(*to, "--to");
        if (last < r.from) throw UsageError("--to " + std::to_string(last) + " comes before --from " + std::to_string(r.from));
        r.count = static_cast<int64_t>(last) - r.from + 1;
    }
    return r;
}

}  // namespace

int run_render(const ParsedArgs &args) {
    const auto output = args.value("o");
    if (!output || output->empty()) throw UsageError("render needs an output file (-o OUTPUT)");
    check_render_files(args);
    RenderRange range = parse_range(args);
    OutputSettings out_settings = encode_settings(args);
    out_settings.first_number = range.from;

    bool known_output = has_extension(*output, ".yc48");
#ifdef VELKARO_HAVE_MEDIA
    known_output = known_output || media_writes(*output);
    if (is_single_picture(*output)) {
        if (range.count > 1) throw UsageError(*output + " holds one picture: give a name with %d for a sequence");
        range.count = 1;
    }
    const char *kinds = media_output_list();
#else
    const char *kinds = "";
#endif
    if (!known_output)
        throw UsageError("unsupported output " + *output + " (one of " + std::string(kinds) + (*kinds ? " " : "") +
                         ".yc48)");
    if (has_extension(*output, ".yc48")) {
        check_raw_output_settings(out_settings);
    } else {
#ifdef VELKARO_HAVE_MEDIA
        check_encoder_settings(*output, out_settings);
        set_media_worker_threads(out_settings.threads);
#endif
    }

    InterruptGuard interrupt_guard;
    auto module = load_plugin(args);
    Host host(*module);
    apply_settings(args, host);

    std::string input_name;
    auto source = open_input(args, &input_name);
    // --fit: the filter sees the picture scaled down within its limit; the
    // outputs get it back at its own size.
    VideoInfo out_info = source->info();
#ifdef VELKARO_HAVE_MEDIA
    const bool fitted = args.has("fit") &&
                        fit_media_source(*source, kFrameMaxWidth, kFrameMaxHeight, &out_info.w, &out_info.h);
#endif
    const VideoInfo &info = source->info();
#ifdef VELKARO_HAVE_MEDIA
    check_frame_size(info.w, info.h, true);
#else
    check_frame_size(info.w, info.h);
#endif
    if (info.frame_count >= 0 && range.from >= info.frame_count)
        throw UsageError("--from " + std::to_string(range.from) + " is past the end of " + input_name + " (" +
                         std::to_string(info.frame_count) + " frames)");
    if (info.frame_count > 0) {
        const int64_t last = range.count > 0 ? range.from + range.count - 1 : info.frame_count - 1;
        frame_number_of(range, last);
    }

    host.set_rgb2yc_matrix(info.matrix);
    host.open_source(input_name);
    host.start();
    load_side_inputs(args, host);
    auto out = open_output(*output, out_info, source.get(), out_settings);
    FrameSink *sink = &out->sink();
#ifdef VELKARO_HAVE_MEDIA
    std::unique_ptr<FrameSink> scaled_back;
    if (fitted) sink = (scaled_back = scale_frames_into(out->sink(), info.w, info.h, out_info.w, out_info.h)).get();
#endif
    const ProgressMode progress = progress_mode(out_settings.quiet, args.has("progress-json"), isatty(2) != 0);
    const auto began = std::chrono::steady_clock::now();
    const int64_t n = render_frames(host, *source, {sink}, range, progress, "");
    host.stop();
    if (n == 0) throw UserError("no frames to render from " + input_name);
    out->finish();
    if (!out_settings.quiet) {
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        std::fprintf(stderr, "%s\n", closing_line(n, secs, *output).c_str());
    }
    return 0;
}

}  // namespace velkaro
