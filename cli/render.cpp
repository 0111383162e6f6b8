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
#include <optional>
#include <string>
#include <vector>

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
#include "cli/memory_budget.h"
#include "cli/progress.h"
#include "common/errors.h"
#include "cli/side_inputs.h"
#include "cli/test_card.h"
#include "host/limits.h"
#include "io/output_file.h"
#include "io/raw_io.h"
#include "io/wakeup.h"

namespace velkaro {

// --- inputs and outputs ------------------------------------------------------

void check_frame_size(int w, int h, bool fit_offered, const std::string &name) {
    if (w > FRAME_MAX_W || h > FRAME_MAX_H)
        throw UsageError("frames of " + std::to_string(w) + "x" + std::to_string(h) + (name.empty() ? "" : " in " + name) +
                        " are larger than the filter's limit of " + std::to_string(FRAME_MAX_W) + "x" +
                        std::to_string(FRAME_MAX_H) +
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
    // "-": standard input, whatever the libraries find in it; a terminal
    // would only wait for keys that are never a video.
    if (input == "-") {
        if (isatty(0)) throw UsageError("standard input is a terminal: pipe a video into it (... | velkaro render -)");
        *shown_name = "standard input";
    }
    return open_media_source(input, args.has("quiet"));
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

int64_t render_frames(EditorHost &host, FrameSource &source, const std::vector<FrameSink *> &sinks,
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
            host.process(frame, frame_number_of(range, index_of(source, range, written)), total);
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
    std::exception_ptr error;
    auto fail = [&](std::exception_ptr e) {
        {
            std::lock_guard<std::mutex> lock(error_mutex);
            if (!error) error = e;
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

// A time as "83.5s", "1:23.5" or "1:02:03.5": *num / *den seconds.  False
// when `text` is not a time.
bool parse_time(const std::string &text, int64_t *num, int64_t *den) {
    const bool seconds_mark = !text.empty() && text.back() == 's';
    const std::string t = seconds_mark ? text.substr(0, text.size() - 1) : text;
    if (!seconds_mark && t.find(':') == std::string::npos) return false;
    std::vector<std::string> fields;
    for (size_t from = 0;;) {
        const size_t colon = t.find(':', from);
        fields.push_back(t.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
        if (colon == std::string::npos) break;
        from = colon + 1;
    }
    if (fields.size() > 3 || (seconds_mark && fields.size() > 1)) return false;
    int64_t whole = 0;
    *den = 1;
    int64_t fraction = 0;
    for (size_t f = 0; f < fields.size(); ++f) {
        const std::string &x = fields[f];
        const bool last = f + 1 == fields.size();
        const size_t dot = last ? x.find('.') : std::string::npos;
        const std::string digits = x.substr(0, dot);
        if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const int64_t v = std::stoll(digits);
        if (f > 0 && v >= 60) return false;  // minutes and seconds after a colon
        whole = whole * 60 + v;
        if (dot != std::string::npos) {
            const std::string frac = x.substr(dot + 1);
            if (frac.empty() || frac.size() > 6 || frac.find_first_not_of("0123456789") != std::string::npos)
                return false;
            for (char c : frac) {
                fraction = fraction * 10 + (c - '0');
                *den *= 10;
            }
        }
    }
    *num = whole * *den + fraction;
    return true;
}

// A frame number, or the frame shown at a time.
int64_t frame_or_time(const std::string &text, const std::string &flag, const VideoInfo &info,
                      const std::string &input) {
    int64_t num = 0, den = 1;
    if (!parse_time(text, &num, &den)) {
        const bool digits = !text.empty() && text.find_first_not_of("0123456789-") == std::string::npos;
        if (!digits)
            throw UsageError(flag + " takes a frame number or a time (83.5s, 1:23.5), not " + text);
        const int n = parse_int(text, flag);
        if (n < 0) throw UsageError(flag + " needs a frame number from 0");
        return n;
    }
    if (info.fps.num <= 0 || info.fps.den <= 0)
        throw UsageError(input + " has no frame rate: give " + flag + " as a frame number");
    // Frame n is shown from n / fps on: floor(t * fps), exactly.
    const int64_t a = info.fps.num, b = den * info.fps.den;
    const int64_t q = num / b, r = num % b;
    return q * a + static_cast<int64_t>(static_cast<long double>(r) * a / b);
}

// The range as given: its numbers, or times turned into frames once the
// source's frame rate is known.
struct RangeArgs {
    std::optional<std::string> from, frames, to;
};

RangeArgs range_args(const ParsedArgs &args) {
    RangeArgs r;
    r.from = args.value("from");
    r.frames = args.value("frames");
    r.to = args.value("to");
    if (r.frames && r.to) throw UsageError("give --frames or --to, not both");
    if (r.frames) {
        if (parse_int(*r.frames, "--frames") < 1) throw UsageError("--frames needs at least 1");
    }
    return r;
}

RenderRange parse_range(const ParsedArgs &args, const RangeArgs &given, const VideoInfo &info,
                        const std::string &input) {
    RenderRange r;
    if (auto s = args.value("start")) r.start = parse_int(*s, "--start");
    if (given.from) r.from = frame_or_time(*given.from, "--from", info, input);
    if (given.frames) r.count = parse_int(*given.frames, "--frames");
    if (given.to) {
        const int64_t last = frame_or_time(*given.to, "--to", info, input);
        if (last < r.from)
            throw UsageError("--to " + *given.to + " comes before --from " + (given.from ? *given.from : "0"));
        r.count = last - r.from + 1;
    }
    return r;
}

}  // namespace

int run_render(const ParsedArgs &args) {
    const auto output = args.value("o");
    if (!output || output->empty()) throw UsageError("render needs an output file (-o OUTPUT)");
    check_render_files(args);
    const RangeArgs range_given = range_args(args);
    OutputSettings out_settings = encode_settings(args);
    const std::string format = out_settings.format;

    bool known_output = format.empty() ? has_extension(*output, ".yc48") : format == "yc48";
    bool streams = format == "yc48";
    bool one_picture = false;
#ifdef VELKARO_HAVE_MEDIA
    known_output = known_output || (format.empty() ? media_writes(*output) : media_format_known(format));
    streams = streams || media_format_streams(format);
    one_picture = format.empty() ? is_single_picture(*output) : format == "png" && !is_numbered_name(*output);
    const char *kinds = media_output_list();
#else
    const char *kinds = "";
#endif
    // Before its kind: a folder's name has none to name.
    if (*output != "-" && is_folder(*output))
        throw UsageError("the output " + *output + " is a folder: name a file in it");
    if (*output == "-" && format.empty())
        throw UsageError("-o - writes standard output: name its kind with --format (y4m, nut, mkv, webm or yc48)");
    if (!known_output)
        throw UsageError("unsupported output " + (format.empty() ? *output : "format " + format) + " (one of " +
                         std::string(kinds) + (*kinds ? " " : "") + ".yc48)");
    if (*output == "-" && isatty(1))
        throw UsageError("standard output is a terminal: send the video to a pipe or a file (-o - | ...)");
    if (*output == "-" && !streams)
        throw UsageError(format + " can't be written to standard output: give --format y4m, nut, mkv, webm or yc48");
    if (one_picture && range_given.frames && parse_int(*range_given.frames, "--frames") > 1)
        throw UsageError(*output + " holds one picture: give a name with %d for a sequence");
    if (format.empty() ? has_extension(*output, ".yc48") : format == "yc48") {
        check_raw_output_settings(out_settings);
    } else {
#ifdef VELKARO_HAVE_MEDIA
        check_encoder_settings(*output, out_settings);
        set_media_worker_threads(out_settings.threads);
#endif
    }

    InterruptGuard interrupt_guard;
    auto module = load_plugin(args);
    EditorHost host(*module);
    apply_settings(args, host);

    std::string input_name;
    auto source = open_input(args, &input_name);
    // --fit: the filter sees the picture scaled down within its limit; the
    // outputs get it back at its own size.
    VideoInfo out_info = source->info();
#ifdef VELKARO_HAVE_MEDIA
    const bool fitted = args.has("fit") &&
                        fit_media_source(*source, FRAME_MAX_W, FRAME_MAX_H, &out_info.w, &out_info.h);
#endif
    const VideoInfo &info = source->info();
#ifdef VELKARO_HAVE_MEDIA
    check_frame_size(info.w, info.h, true, input_name);
#else
    check_frame_size(info.w, info.h, false, input_name);
#endif
    RenderRange range = parse_range(args, range_given, info, input_name);
    if (one_picture) {
        if (range.count > 1) throw UsageError(*output + " holds one picture: give a name with %d for a sequence");
        range.count = 1;
    }
    out_settings.first_number = range.from;
    check_picture_names(args, range.from, range.count, info.frame_count, &out_settings);
    if (info.frame_count == 0 && !range_given.from) throw UserError(input_name + " holds no frames");
    auto past_the_end = [&] {
        return UsageError("--from " + *range_given.from + " is past the end of " + input_name +
                          (info.frame_count >= 0 ? " (" + std::to_string(info.frame_count) + " frames)" : ""));
    };
    if (info.frame_count >= 0 && range.from >= info.frame_count) throw past_the_end();
    if (info.frame_count > 0) {
        const int64_t last = range.count > 0 ? range.from + range.count - 1 : info.frame_count - 1;
        frame_number_of(range, last);
    }
    // A source that seeks finds the range's start before the output is
    // made, so that the output knows where its streams and chapters begin.
    source->set_end(range.count < 0 ? -1 : range.from + range.count);
    if (source->can_seek() && !source->seek(range.from)) {
        if (range_given.from) throw past_the_end();
        throw UserError(input_name + " holds no frames");
    }

    host.set_rgb2yc_matrix(info.matrix);
    host.open_source(input_name);
    host.start();
    load_side_inputs(args, host);
    check_memory_budget(*output, info, out_info, out_settings);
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
