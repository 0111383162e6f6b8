// Waking waiting threads on a stop: on Linux each listed thread is sent
// SIGRTMIN, a real-time signal nothing else here uses, whose empty handler
// (installed without SA_RESTART) makes a blocked call return EINTR; on
// Windows, where the console handler stops the command, nothing to do.
#include "io/wakeup.h"

#include <atomic>

#ifndef _WIN32
#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <mutex>
#include <vector>
#endif

namespace velkaro {

namespace {
std::atomic<bool> g_video_on_stdout{false};
}  // namespace

void mark_video_on_stdout() {
    g_video_on_stdout.store(true);
}

bool video_reader_gone() {
    if (!g_video_on_stdout.load(std::memory_order_relaxed)) return false;
#ifdef _WIN32
    return false;
#else
    // A pipe or FIFO without a reader polls as an error, a socket whose
    // peer has gone as hung up; a file or device never does.
    pollfd p{};
    p.fd = 1;
    p.events = POLLOUT;
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
#endif
}

#ifdef _WIN32
// The command on Windows stops through the console's handler; nothing to
// wake.
WakeOnStop::WakeOnStop() = default;
WakeOnStop::~WakeOnStop() = default;
void prepare_wakeups() {}
void wake_waiting_threads() {}
#else
namespace {

std::mutex g_mutex;
std::vector<pthread_t> g_threads;  // each thread at most once
bool g_ready = false;

extern "C" void on_wake(int) {
    // Nothing: the signal is only there to cut a wait short.
}

bool is_me(pthread_t t) {
    return pthread_equal(t, pthread_self()) != 0;
}

}  // namespace

int wake_signal() {
    return SIGRTMIN;  // a real-time signal no library here sends or handles
}

WakeOnStop::WakeOnStop() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (std::any_of(g_threads.begin(), g_threads.end(), is_me)) return;
    g_threads.push_back(pthread_self());
    listed_ = true;
}

WakeOnStop::~WakeOnStop() {
    if (!listed_) return;
    // Struck off under the lock, so that no wake-up is sent to a thread
    // that has gone.
    std::lock_guard<std::mutex> lock(g_mutex);
    g_threads.erase(std::remove_if(g_threads.begin(), g_threads.end(), is_me), g_threads.end());
}

void prepare_wakeups() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_ready) return;
    struct sigaction sa {};
    sa.sa_handler = &on_wake;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: the wait returns EINTR
    sigaction(wake_signal(), &sa, nullptr);
    g_ready = true;
}

void wake_waiting_threads() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_ready) return;
    for (pthread_t t : g_threads) pthread_kill(t, wake_signal());
}
#endif

}  // namespace velkaro
