// The progress of a render on standard error: a line redrawn on a terminal
// (every 200 ms: lively, but no flicker), a plain line every 5 s in a log,
// or JSON every 500 ms for a program to read (progress.h); and the closing
// line.  A line is formatted into 256 bytes: room for every figure and the
// demo's short labels (snprintf cuts anything longer, never overruns).
#include "cli/progress.h"

#include <cinttypes>

namespace velkaro {

constexpr std::chrono::milliseconds Progress::kLiveEvery;
constexpr std::chrono::seconds Progress::kPlainEvery;
constexpr std::chrono::milliseconds Progress::kJsonEvery;

ProgressMode progress_mode(bool quiet, bool json, bool terminal) {
    if (json) return ProgressMode::Json;
    if (quiet) return ProgressMode::Off;
    return terminal ? ProgressMode::Live : ProgressMode::Plain;
}

Progress::Progress(ProgressMode mode, int64_t total, std::string label, std::function<Clock::time_point()> now,
                   std::FILE *out)
    : mode_(mode),
      total_(total > 0 ? total : -1),
      label_(std::move(label)),
      now_(std::move(now)),
      out_(out != nullptr ? out : stderr),
      begin_(this->now()),
      last_(begin_) {}

void Progress::update(int64_t done) {
    done_ = done;
    // A total guessed by the source that proves short is no total.
    if (total_ > 0 && done > total_) total_ = -1;
    if (mode_ == ProgressMode::Off) return;
    const auto at = now();
    switch (mode_) {
    case ProgressMode::Live:
        if (done != total_ && at - last_ < kLiveEvery) return;
        break;
    case ProgressMode::Plain:
        if (at - last_ < kPlainEvery) return;
        break;
    case ProgressMode::Json:
        if (printed_done_ >= 0 && done != total_ && at - last_ < kJsonEvery) return;
        break;
    case ProgressMode::Off:
        return;
    }
    last_ = at;
    print(done, at);
}

void Progress::end() {
    if (mode_ == ProgressMode::Off) return;
    // The last count is always shown, however soon it came.
    if ((mode_ == ProgressMode::Live || mode_ == ProgressMode::Json) && printed_done_ != done_) print(done_, now());
    if (line_open_) std::fputs("\n", out_);
    line_open_ = false;
    std::fflush(out_);
}

void Progress::print(int64_t done, Clock::time_point at) {
    printed_done_ = done;
    const double secs = std::chrono::duration<double>(at - begin_).count();
    const double fps = secs > 0 ? static_cast<double>(done) / secs : 0.0;
    const long long d = static_cast<long long>(done), t = static_cast<long long>(total_);
    char line[256];
    if (mode_ == ProgressMode::Json) {
        char total[32] = "null";
        if (total_ > 0) std::snprintf(total, sizeof total, "%lld", t);
        std::snprintf(line, sizeof line, "{\"frame\":%lld,\"total\":%s,\"fps\":%.2f,\"elapsed\":%.3f}\n", d, total,
                      fps, secs);
        std::fputs(line, out_);
        std::fflush(out_);
        return;
    }
    const char *start = mode_ == ProgressMode::Live ? "\r" : "velkaro: ";
    const char *stop = mode_ == ProgressMode::Live ? "   " : "\n";
    if (total_ > 0) {
        const double left = fps > 0 && total_ > done ? static_cast<double>(total_ - done) / fps : 0.0;
        const long l = static_cast<long>(left + 0.5);
        std::snprintf(line, sizeof line, "%s%s%lld/%lld frames, %.1f fps, %ld:%02ld left%s", start, label_.c_str(), d,
                      t, fps, l / 60, l % 60, stop);
    } else {
        std::snprintf(line, sizeof line, "%s%s%lld frames (total not known), %.1f fps%s", start, label_.c_str(), d,
                      fps, stop);
    }
    std::fputs(line, out_);
    std::fflush(out_);
    line_open_ = mode_ == ProgressMode::Live;
}

std::string closing_line(int64_t frames, double seconds, const std::string &output) {
    const double fps = seconds > 0 ? static_cast<double>(frames) / seconds : 0.0;
    char line[128];
    std::snprintf(line, sizeof line, "velkaro: %lld frames in %.1f s (%.1f fps) -> ", static_cast<long long>(frames),
                  seconds, fps);
    return line + output;
}

}  // namespace velkaro
