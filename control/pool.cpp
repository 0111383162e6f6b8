// The process's one pool of plug-in copies: each copy on a thread of its
// own, lent to one instance for one frame at a time.
#include "control/pool.h"

#include <cstdlib>

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <thread>

#include "host/limits.h"

namespace velkaro::control {
namespace {

// The loader refused the file: a copy of its own may fit no more.
struct LoadRefused : CopyError {
    using CopyError::CopyError;
};

#ifdef __SANITIZE_ADDRESS__
// The address sanitizer's runtime cannot be loaded again in another
// namespace: its builds load the file once, and every instance shares it.
constexpr ModuleLoading kLoading = ModuleLoading::Shared;
constexpr bool kOneCopy = true;
#else
constexpr ModuleLoading kLoading = ModuleLoading::OwnCopy;
constexpr bool kOneCopy = false;
#endif

}  // namespace

// A copy, the thread every call into it is made on, and the hand-over of
// one call at a time to that thread.
struct CopyPool::Copy {
    explicit Copy(std::string file, int number) : path(std::move(file)) {
        thread = std::thread([this, number] { turn(number); });
    }
    ~Copy() {
        {
            std::lock_guard<std::mutex> lock(m);
            quit = true;
        }
        cv.notify_all();
        thread.join();
    }
    Copy(const Copy &) = delete;
    Copy &operator=(const Copy &) = delete;

    // `fn` on the copy's thread; what it throws is thrown here.
    void call(const std::function<void()> &fn) {
        std::unique_lock<std::mutex> lock(m);
        done = false;
        pending = &fn;
        cv.notify_all();
        cv.wait(lock, [&] { return done; });
        std::exception_ptr f = failure;
        failure = nullptr;
        lock.unlock();
        if (f) std::rethrow_exception(f);
    }

    const std::string path;
    PluginCopy copy;         // its thread only
    bool busy = true;        // lent (under the pool's lock)
    bool loaded = false;     // under the pool's lock
    uint64_t last_turn = 0;  // under the pool's lock

private:
    void turn(int number) {
        const std::string name = "velkaro:copy" + std::to_string(number);
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            cv.wait(lock, [&] { return pending != nullptr || quit; });
            if (pending == nullptr) break;
            const std::function<void()> *fn = pending;
            lock.unlock();
            std::exception_ptr f;
            try {
                (*fn)();
            } catch (...) {
                f = std::current_exception();
            }
            lock.lock();
            failure = f;
            pending = nullptr;
            done = true;
            cv.notify_all();
        }
        lock.unlock();
        // func_exit on the thread of func_init, then the file unloaded.
        copy.host.reset();
        copy.module.reset();
    }

    std::thread thread;
    std::mutex m;
    std::condition_variable cv;
    const std::function<void()> *pending = nullptr;
    bool done = false, quit = false;
    std::exception_ptr failure;
};

CopyPool &CopyPool::process() {
    // VELKARO_PLUGIN_COPIES lowers the copies a process loads (1 to
    // kMostCopies): one shared copy, say, to see that instances take turns.
    static CopyPool *pool = [] {
        int most = kMostCopies;
        if (const char *env = std::getenv("VELKARO_PLUGIN_COPIES"); env != nullptr && *env != '\0') {
            const int n = std::atoi(env);
            if (n >= 1 && n < most) most = n;
        }
        return new CopyPool(most);  // kept to the process's end
    }();
    return *pool;
}

CopyPool::CopyPool(int most) : most_(kOneCopy ? 1 : std::max(1, most)) {}

CopyPool::~CopyPool() {
    std::list<std::unique_ptr<Copy>> copies;
    {
        std::lock_guard<std::mutex> lock(m_);
        copies.swap(copies_);
    }
    copies.clear();  // each joins its thread
}

int CopyPool::loaded() const {
    std::lock_guard<std::mutex> lock(m_);
    int n = 0;
    for (const auto &c : copies_) n += c->loaded ? 1 : 0;
    return n;
}

int CopyPool::room() const {
    std::lock_guard<std::mutex> lock(m_);
    return most_;
}

void CopyPool::load(Copy &c, const CopyRequest &request) {
    c.call([&] {
        const std::string &path = c.path;
        std::string error;
        std::unique_ptr<PluginModule> module = PluginModule::open(path, &error, kLoading);
        if (!module) throw LoadRefused(error);
        const FILTER_DLL &def = *module->definition();
        if (def.track_n < TRACK_COUNT || def.check_n < CHECK_COUNT)
            throw CopyError(path + " has not the track bars and check boxes of this filter");
        auto host = std::make_unique<EditorHost>(*module);
        host->open_source(request.source.empty() ? std::string("velkaro") : request.source);
        if (!host->start()) throw CopyError("the plug-in " + path + " failed to start (func_init)");
        c.copy.module = std::move(module);
        c.copy.host = std::move(host);
    });
}

std::unique_ptr<CopyPool::Copy> CopyPool::take_out(Copy *c) {
    std::unique_ptr<Copy> gone;
    for (auto it = copies_.begin(); it != copies_.end(); ++it) {
        if (it->get() == c) {
            gone = std::move(*it);
            copies_.erase(it);
            break;
        }
    }
    return gone;
}

void CopyPool::run(const CopyRequest &request) {
    Copy *c = nullptr;
    bool fresh = false;
    {
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            Copy *same = nullptr, *oldest = nullptr;
            int of_file = 0;
            for (const auto &p : copies_) {
                if (p->path != request.plugin) continue;
                ++of_file;
                if (p->busy) continue;
                if (same == nullptr && p->copy.held == request.holds) same = p.get();
                if (oldest == nullptr || p->last_turn < oldest->last_turn) oldest = p.get();
            }
            if (same != nullptr) {
                c = same;
            } else if (static_cast<int>(copies_.size()) < most_) {
                copies_.push_back(std::make_unique<Copy>(request.plugin, static_cast<int>(copies_.size())));
                c = copies_.back().get();
                fresh = true;
            } else if (oldest != nullptr) {
                c = oldest;
            } else if (of_file == 0) {
                throw CopyError("cannot load a copy of plug-in " + request.plugin + ": the process holds " +
                                std::to_string(copies_.size()) + " copies of other files, as many as it can");
            }
            if (c != nullptr) break;
            freed_.wait(lock);
        }
        c->busy = true;
        c->last_turn = ++turn_;
    }

    if (fresh) {
        try {
            load(*c, request);
        } catch (const LoadRefused &) {
            std::unique_ptr<Copy> gone;
            bool others = false;
            {
                std::lock_guard<std::mutex> lock(m_);
                gone = take_out(c);
                for (const auto &p : copies_) others = others || (p->path == request.plugin && p->loaded);
                // The loader took no more: the copies there are are all.
                if (others) most_ = static_cast<int>(copies_.size());
            }
            freed_.notify_all();
            gone.reset();
            if (!others) throw;
            run(request);  // waits for one of the copies there are
            return;
        } catch (...) {
            std::unique_ptr<Copy> gone;
            {
                std::lock_guard<std::mutex> lock(m_);
                gone = take_out(c);
            }
            freed_.notify_all();
            throw;
        }
        std::lock_guard<std::mutex> lock(m_);
        c->loaded = true;
    }

    auto give_back = [&] {
        {
            std::lock_guard<std::mutex> lock(m_);
            c->busy = false;
        }
        freed_.notify_all();
    };
    try {
        c->call([&] {
            PluginCopy &copy = c->copy;
            if (request.put && copy.held != request.holds) {
                copy.held.clear();  // half put, if `put` fails
                request.put(copy);
                copy.held = request.holds;
            }
            if (request.work) request.work(copy);
        });
    } catch (...) {
        give_back();
        throw;
    }
    give_back();
}

}  // namespace velkaro::control
