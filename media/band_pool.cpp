// The band pool: workers started once on first use and kept to the end of
// the process; a run hands its bands to them and takes one itself, waits
// for the rest and passes on the first failure.  By default the usable
// cores less one (the calling thread works too), at most six: the two
// conversions of a render, four bands each, at once.
#include "media/band_pool.h"

#include "media/cores.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace velkaro {

namespace {

// One run's bookkeeping, on its caller's stack.
struct Run {
    const std::function<void(int, int)> *fn = nullptr;
    int pending = 0;  // bands not yet finished
    std::exception_ptr error;
    std::condition_variable done;
};

struct Task {
    Run *run;
    int begin, end;
};

class Pool {
public:
    Pool() = default;
    ~Pool() {
        {
            std::lock_guard<std::mutex> lock(m_);
            closing_ = true;
        }
        cv_.notify_all();
        for (std::thread &t : threads_) t.join();
    }
    // Starts workers until there are `n`; never stops any before the end.
    int grow(int n) {
        std::lock_guard<std::mutex> lock(threads_mutex_);
        while (static_cast<int>(threads_.size()) < n) threads_.emplace_back([this] { work(); });
        return static_cast<int>(threads_.size());
    }

    void run(int h, int bands, const std::function<void(int, int)> &fn) {
        const int step = ((h + bands - 1) / bands + 1) & ~1;
        Run r;
        r.fn = &fn;
        {
            std::lock_guard<std::mutex> lock(m_);
            for (int b = step; b < h; b += step) {
                tasks_.push_back(Task{&r, b, std::min(h, b + step)});
                ++r.pending;
            }
        }
        cv_.notify_all();
        // The caller's own band, then whatever of its run is still queued.
        execute(Task{&r, 0, std::min(h, step)}, false);
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            auto it = std::find_if(tasks_.begin(), tasks_.end(), [&](const Task &t) { return t.run == &r; });
            if (it == tasks_.end()) break;
            const Task t = *it;
            tasks_.erase(it);
            lock.unlock();
            execute(t, true);
            lock.lock();
        }
        r.done.wait(lock, [&] { return r.pending == 0; });
        if (r.error) std::rethrow_exception(r.error);
    }

private:
    void work() {
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            cv_.wait(lock, [this] { return closing_ || !tasks_.empty(); });
            if (tasks_.empty()) return;
            const Task t = tasks_.front();
            tasks_.pop_front();
            lock.unlock();
            execute(t, true);
            lock.lock();
        }
    }

    // Runs one band; `counted` bands were queued and count in `pending`.
    void execute(const Task &t, bool counted) {
        std::exception_ptr e;
        try {
            (*t.run->fn)(t.begin, t.end);
        } catch (...) {
            e = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(m_);
        if (e && !t.run->error) t.run->error = e;
        if (counted && --t.run->pending == 0) t.run->done.notify_all();
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Task> tasks_;
    bool closing_ = false;
    std::mutex threads_mutex_;
    std::vector<std::thread> threads_;
};

std::mutex g_pool_mutex;
int g_workers = -1;  // -1: not set, the usable cores less one (at most kMostWorkers)

Pool &pool() {
    static Pool *p = new Pool;  // kept to the end of the process: its workers are joined by no one
    return *p;
}

// Enough for the two conversions of a render (the reader's into the host's
// pixels, the writer's out of them), both split in four, at once.
constexpr int kMostWorkers = 6;

int default_workers() {
    return std::min(kMostWorkers, media_detail::usable_cores() - 1);
}

}  // namespace

void set_band_workers(int workers) {
    std::lock_guard<std::mutex> lock(g_pool_mutex);
    g_workers = workers < 0 ? -1 : workers;
}

int band_workers() {
    std::lock_guard<std::mutex> lock(g_pool_mutex);
    return g_workers < 0 ? default_workers() : g_workers;
}

void run_in_bands(int h, int bands, const std::function<void(int, int)> &fn) {
    if (h <= 0) return;
    Pool &p = pool();
    const int workers = p.grow(band_workers());
    bands = std::max(1, std::min(bands, std::min(workers, band_workers()) + 1));
    if (bands == 1 || h < 4) {
        fn(0, h);
        return;
    }
    p.run(h, bands, fn);
}

}  // namespace velkaro
