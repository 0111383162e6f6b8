// The MLT service's pool of plug-in copies (mlt/copy_pool.h): each copy is a
// thread that owns it, from func_init on; callers hand it one job at a time.
#include "mlt/copy_pool.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "common/errors.h"
#include "host/limits.h"

namespace velkaro::mlt {

namespace {

constexpr int kDefaultCopies = 4;
constexpr int kMostCopies = 8;
// How long a frame waits for a busy copy before another is loaded.
constexpr int kPatienceMs = 20;  // a process has room for about ten, and other hosts may need some

int copies_wanted() {
    if (const char *env = std::getenv("VELKARO_MLT_COPIES"); env != nullptr && *env != '\0') {
        char *end = nullptr;
        const long n = std::strtol(env, &end, 10);
        if (end != env && *end == '\0' && n >= 1) return n > kMostCopies ? kMostCopies : static_cast<int>(n);
    }
    return kDefaultCopies;
}

// One copy and its thread.
struct Worker {
    PluginCopy copy;
    std::string path;
    bool busy = false;  // lent out (pool's lock)

    std::mutex m;
    std::condition_variable wake, done;
    const std::function<void(PluginCopy &)> *job = nullptr;
    std::exception_ptr error;
    bool finished = false;
    std::thread thread;

    void loop() {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            wake.wait(lock, [&] { return job != nullptr; });
            const std::function<void(PluginCopy &)> *j = job;
            lock.unlock();
            std::exception_ptr e;
            try {
                (*j)(copy);
            } catch (...) {
                e = std::current_exception();
            }
            lock.lock();
            job = nullptr;
            error = e;
            finished = true;
            done.notify_all();
        }
    }

    // `j` on this copy's thread; its exception rethrown here.
    void run(const std::function<void(PluginCopy &)> &j) {
        std::unique_lock<std::mutex> lock(m);
        finished = false;
        job = &j;
        wake.notify_all();
        done.wait(lock, [&] { return finished; });
        if (error) {
            std::exception_ptr e = error;
            error = nullptr;
            std::rethrow_exception(e);
        }
    }
};

}  // namespace

struct CopyPool::Impl {
    mutable std::mutex m;
    std::condition_variable freed;
    std::vector<Worker *> workers;  // kept to the process's end
    int limit = copies_wanted();
    int opening = 0;
    std::string last_error;

    // A new copy of `path` on a thread of its own, started there; null with
    // *error set where it does not load.
    Worker *open(const std::string &path, std::string *error) {
        auto *w = new Worker;
        w->path = path;
        w->thread = std::thread([w] { w->loop(); });
        w->thread.detach();
        try {
            w->run([&](PluginCopy &c) {
                std::string why;
#ifdef __SANITIZE_ADDRESS__
                // The address sanitizer's runtime cannot be loaded again in
                // another namespace: its builds share one load.
                c.module = PluginModule::open(path, &why, ModuleLoading::Shared);
#else
                c.module = PluginModule::open(path, &why, ModuleLoading::OwnCopy);
#endif
                if (!c.module) throw UserError(why);
                const FILTER_DLL &def = *c.module->definition();
                if (def.track_n < TRACK_COUNT || def.check_n < CHECK_COUNT) {
                    c.module.reset();
                    throw UserError(path + " has not the track bars and check boxes of this filter");
                }
                c.host = std::make_unique<EditorHost>(*c.module);
                c.host->open_source("velkaro");
                if (!c.host->start()) {
                    c.host.reset();
                    c.module.reset();
                    throw UserError("the plug-in " + path + " failed to start (func_init)");
                }
                c.host->init_window();
            });
        } catch (const std::exception &e) {
            *error = e.what();
            // The thread stays, idle: a copy that did not load holds nothing.
            return nullptr;
        }
        return w;
    }
};

CopyPool::CopyPool() : impl_(std::make_unique<Impl>()) {
#ifdef __SANITIZE_ADDRESS__
    impl_->limit = 1;
#endif
}

CopyPool &CopyPool::get() {
    static CopyPool *pool = new CopyPool;  // kept to the process's end, as its threads are
    return *pool;
}

int CopyPool::copies() const {
    std::lock_guard<std::mutex> lock(impl_->m);
    return static_cast<int>(impl_->workers.size());
}

void CopyPool::run(const std::string &path, const std::function<bool(const PluginCopy &)> &prefer,
                   const std::function<void(PluginCopy &)> &job) {
    Impl &p = *impl_;
    Worker *w = nullptr;
    bool waited = false;
    {
        std::unique_lock<std::mutex> lock(p.m);
        for (;;) {
            Worker *any = nullptr;
            int of_path = 0;
            for (Worker *c : p.workers) {
                if (c->path != path) continue;
                ++of_path;
                if (c->busy) continue;
                if (prefer && prefer(c->copy)) {
                    w = c;
                    break;
                }
                if (any == nullptr) any = c;
            }
            if (w == nullptr) w = any;
            if (w != nullptr) break;
            const int total = static_cast<int>(p.workers.size()) + p.opening;
            // Another copy costs a load and its room in the process: it is
            // had only where a frame has waited a while for the ones there
            // are (the plug-in's own pass is short beside the conversions).
            if (total > 0 && total < p.limit && !waited) {
                waited = true;
                p.freed.wait_for(lock, std::chrono::milliseconds(kPatienceMs));
                continue;
            }
            if (total < p.limit) {
                ++p.opening;
                lock.unlock();
                std::string error;
                Worker *fresh = p.open(path, &error);
                lock.lock();
                --p.opening;
                if (fresh != nullptr) {
                    p.workers.push_back(fresh);
                    w = fresh;
                    break;
                }
                // No room for another copy: from now on the ones there are
                // serve every filter, in turn.
                p.limit = static_cast<int>(p.workers.size()) + p.opening;
                p.last_error = error;
                p.freed.notify_all();
                if (of_path == 0 && p.opening == 0) throw UserError(error);
                continue;
            }
            // Every copy there is is of another plug-in file, and no more
            // can be had.
            if (of_path == 0 && p.opening == 0)
                throw UserError("no room in this process for a copy of the plug-in " + path + " beside " +
                                std::to_string(p.workers.size()) + " of another file: " + p.last_error);
            p.freed.wait(lock);
        }
        w->busy = true;
    }
    std::exception_ptr e;
    try {
        w->run(job);
    } catch (...) {
        e = std::current_exception();
    }
    {
        std::lock_guard<std::mutex> lock(p.m);
        w->busy = false;
    }
    p.freed.notify_all();
    if (e) std::rethrow_exception(e);
}

}  // namespace velkaro::mlt
