// The band pool: workers started once on first use and kept to the end of
// the process; a run hands its bands to them and takes one itself, waits
// for the rest and passes on the first failure.  A BandRun hands over all
// of its bands and is waited for later, while its caller works on
// something else; its bands go after those of runs waited for at once.
// By default the usable cores less one (the calling thread works too), at
// most six: the two conversions of a render, four bands each, at once.
#include "media/band_pool.h"

#include "media/cores.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace velkaro::media_detail {

namespace {

// One run's bookkeeping, on its caller's stack (a BandRun's: on the heap).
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

    // Queues the bands of `r` but the first when the caller takes that
    // itself; returns the first band's end.  A run its caller waits for at
    // once goes before the ones started to be waited for later.
    int start(Run &r, int h, int bands, bool caller_takes_first, bool waited_now) {
        const int step = ((h + bands - 1) / bands + 1) & ~1;
        {
            std::lock_guard<std::mutex> lock(m_);
            std::deque<Task> &q = waited_now ? now_ : later_;
            for (int b = caller_takes_first ? step : 0; b < h; b += step) {
                q.push_back(Task{&r, b, std::min(h, b + step)});
                ++r.pending;
            }
        }
        cv_.notify_all();
        return std::min(h, step);
    }

    // Runs here whatever of `r` is still queued, waits for the rest, and
    // rethrows its first failure.
    void finish(Run &r) {
        std::unique_lock<std::mutex> lock(m_);
        for (std::deque<Task> *q : {&now_, &later_}) {
            for (;;) {
                auto it = std::find_if(q->begin(), q->end(), [&](const Task &t) { return t.run == &r; });
                if (it == q->end()) break;
                const Task t = *it;
                q->erase(it);
                lock.unlock();
                execute(t, true);
                lock.lock();
            }
        }
        r.done.wait(lock, [&] { return r.pending == 0; });
        if (r.error) std::rethrow_exception(r.error);
    }

    void run(int h, int bands, const std::function<void(int, int)> &fn) {
        Run r;
        r.fn = &fn;
        const int first_end = start(r, h, bands, true, true);
        execute(Task{&r, 0, first_end}, false);
        finish(r);
    }

private:
    void work() {
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            cv_.wait(lock, [this] { return closing_ || !now_.empty() || !later_.empty(); });
            std::deque<Task> &q = !now_.empty() ? now_ : later_;
            if (q.empty()) return;
            const Task t = q.front();
            q.pop_front();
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
    std::deque<Task> now_;    // bands of runs whose callers wait for them
    std::deque<Task> later_;  // bands of runs started to be waited for later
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
    return std::min(kMostWorkers, usable_cores() - 1);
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

namespace {

// The bands a run of h rows is split into: no more than the workers and
// the caller can take at once.
int bands_for(Pool &p, int h, int bands) {
    const int workers = p.grow(band_workers());
    return h < 4 ? 1 : std::max(1, std::min(bands, std::min(workers, band_workers()) + 1));
}

}  // namespace

void run_in_bands(int h, int bands, const std::function<void(int, int)> &fn) {
    if (h <= 0) return;
    Pool &p = pool();
    bands = bands_for(p, h, bands);
    if (bands == 1) {
        fn(0, h);
        return;
    }
    p.run(h, bands, fn);
}

struct BandRun::State {
    std::function<void(int, int)> fn;
    Run run;
    bool waited = false;
};

BandRun::BandRun(int h, int bands, std::function<void(int, int)> fn) {
    if (h <= 0) return;
    Pool &p = pool();
    state_ = std::make_unique<State>();
    state_->fn = std::move(fn);
    state_->run.fn = &state_->fn;
    // Every band queued, the first too: the caller is busy elsewhere.
    p.start(state_->run, h, bands_for(p, h, bands), false, false);
}

BandRun::BandRun() = default;
BandRun::BandRun(BandRun &&) noexcept = default;

BandRun &BandRun::operator=(BandRun &&other) noexcept {
    if (this != &other) {
        BandRun old(std::move(*this));
        state_ = std::move(other.state_);
    }
    return *this;
}

BandRun::~BandRun() {
    if (!state_ || state_->waited) return;
    try {
        wait();
    } catch (...) {  // a failure no one waited for: the run is over all the same
    }
}

void BandRun::wait() {
    if (!state_ || state_->waited) return;
    state_->waited = true;
    pool().finish(state_->run);
}

}  // namespace velkaro::media_detail
