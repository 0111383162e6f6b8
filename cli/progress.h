// The progress of a render on standard error, and its closing line.
#ifndef VELKARO_CLI_PROGRESS_H
#define VELKARO_CLI_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace velkaro {

enum class ProgressMode {
    Off,    // nothing
    Live,   // a terminal: one line rewritten in place
    Plain,  // not a terminal: a line of its own at most every few seconds
    Json,   // one JSON object a line, for scripts
};

// --progress-json wins; else --quiet is silent; else by whether standard
// error is a terminal.
ProgressMode progress_mode(bool quiet, bool json, bool terminal);

class Progress {
public:
    using Clock = std::chrono::steady_clock;

    // `total` is the number of frames to come, or -1 (or 0) when not known.
    // `now` and `out` stand in for the clock and standard error in tests.
    Progress(ProgressMode mode, int64_t total, std::string label, std::function<Clock::time_point()> now = {},
             std::FILE *out = nullptr);
    Progress(bool shown, int64_t total, std::string label)
        : Progress(shown ? ProgressMode::Live : ProgressMode::Off, total, std::move(label)) {}

    // `done` frames are written.
    void update(int64_t done);
    // The render ended after the last update's frames.
    void end();

    static constexpr std::chrono::milliseconds kLiveEvery{200};
    static constexpr std::chrono::seconds kPlainEvery{5};
    static constexpr std::chrono::milliseconds kJsonEvery{500};

private:
    Clock::time_point now() const { return now_ ? now_() : Clock::now(); }
    void print(int64_t done, Clock::time_point at);

    ProgressMode mode_;
    int64_t total_;
    std::string label_;
    std::function<Clock::time_point()> now_;
    std::FILE *out_;
    Clock::time_point begin_, last_;
    int64_t done_ = 0;
    int64_t printed_done_ = -1;
    bool line_open_ = false;
};

// "velkaro: N frames in T s (F fps) -> OUT"
std::string closing_line(int64_t frames, double seconds, const std::string &output);

}  // namespace velkaro

#endif
