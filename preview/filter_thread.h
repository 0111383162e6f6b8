// The one thread that calls into the plug-in, as the editor's own thread
// does: requests hand it jobs and wait for them in turn.
#ifndef VELKARO_PREVIEW_FILTER_THREAD_H
#define VELKARO_PREVIEW_FILTER_THREAD_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace velkaro {

class FilterThread {
public:
    explicit FilterThread(std::chrono::milliseconds queue_limit);
    ~FilterThread();
    FilterThread(const FilterThread &) = delete;
    FilterThread &operator=(const FilterThread &) = delete;

    // Runs `job` on the thread and waits for it; rethrows what it threw.
    // False, with the job never run, when it waited longer than the limit
    // to begin (or the thread is stopping).
    bool run(const std::function<void()> &job);
    // Queues `job` without waiting for it.
    void post(std::function<void()> job);

    // Jobs waiting to begin.
    size_t waiting() const;
    // Every job waiting now gives up as if its time had run out.
    void expire_waits();
    // Ends the thread after the job it is running; jobs still waiting give
    // up.
    void stop();

private:
    struct Job {
        std::function<void()> fn;
        bool started = false, done = false, given_up = false, waited = true;
        std::exception_ptr error;
    };
    void loop();

    const std::chrono::milliseconds limit_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::shared_ptr<Job>> queue_;
    unsigned long expiry_ = 0;  // raised by expire_waits()
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace velkaro

#endif
