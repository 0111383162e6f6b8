// The progress line of a render.
#ifndef VELKARO_CLI_PROGRESS_H
#define VELKARO_CLI_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <string>

namespace velkaro {

class Progress {
public:
    Progress(bool shown, int64_t total, std::string label)
        : shown_(shown), total_(total), label_(std::move(label)), begin_(Clock::now()), last_(begin_) {}

    void update(int64_t done);
    void end();

private:
    using Clock = std::chrono::steady_clock;
    bool shown_;
    int64_t total_;
    std::string label_;
    Clock::time_point begin_, last_;
    bool printed_ = false;
};

}  // namespace velkaro

#endif
