// The filter's one thread and the queue of work for it (preview/filter_thread.h).
#include "preview/filter_thread.h"

#include <utility>

namespace velkaro {

// Runs queued jobs one at a time, in order, on a single thread. run() and post() append a job
// under the mutex; loop() takes it off, calls it with the mutex released and then marks it done.
// One condition variable serves new work, finished jobs, expiry and stopping, so each waiter
// checks its own flags again after a wake-up.
FilterThread::FilterThread(std::chrono::milliseconds queue_limit) : limit_(queue_limit), thread_([this] { loop(); }) {}

FilterThread::~FilterThread() { stop(); }

void FilterThread::stop() {
    {
        std::lock_guard<std::mutex> lock(m_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void FilterThread::loop() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
        cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) break;
        std::shared_ptr<Job> job = queue_.front();
        queue_.pop_front();
        if (job->given_up) continue;
        job->started = true;
        lock.unlock();
        try {
            job->fn();
        } catch (...) {
            // Kept for run(), which rethrows it in the waiting thread; the loop itself goes on
            // after a job that throws.
            job->error = std::current_exception();
        }
        lock.lock();
        job->done = true;
        cv_.notify_all();
    }
    // Whoever still waits gives up.
    for (auto &job : queue_) job->given_up = true;
    queue_.clear();
    cv_.notify_all();
}

bool FilterThread::run(const std::function<void()> &fn) {
    auto job = std::make_shared<Job>();
    job->fn = fn;
    std::unique_lock<std::mutex> lock(m_);
    if (stopping_) return false;
    queue_.push_back(job);
    cv_.notify_all();
    const auto deadline = std::chrono::steady_clock::now() + limit_;
    // A changed count means expire_waits() came after this job was queued; jobs queued later read
    // the new count and keep their full limit.
    const unsigned long expiry = expiry_;
    while (!job->started && !job->given_up) {
        // `started` is looked at again after the wait: a job that began just as the limit ran out
        // can no longer be given up, so run() waits for its end.
        if (stopping_ || expiry_ != expiry || cv_.wait_until(lock, deadline) == std::cv_status::timeout) {
            if (!job->started) job->given_up = true;
        }
    }
    if (job->given_up) {
        for (auto it = queue_.begin(); it != queue_.end(); ++it)
            if (*it == job) {
                queue_.erase(it);
                break;
            }
        return false;
    }
    cv_.wait(lock, [&] { return job->done; });
    if (job->error) std::rethrow_exception(job->error);
    return true;
}

void FilterThread::post(std::function<void()> fn) {
    auto job = std::make_shared<Job>();
    job->fn = std::move(fn);
    job->waited = false;
    {
        std::lock_guard<std::mutex> lock(m_);
        if (stopping_) return;
        queue_.push_back(job);
    }
    cv_.notify_all();
}

size_t FilterThread::waiting() const {
    std::lock_guard<std::mutex> lock(m_);
    size_t n = 0;
    for (const auto &job : queue_)
        if (job->waited && !job->given_up) ++n;
    return n;
}

void FilterThread::expire_waits() {
    {
        std::lock_guard<std::mutex> lock(m_);
        ++expiry_;
    }
    cv_.notify_all();
}

}  // namespace velkaro
