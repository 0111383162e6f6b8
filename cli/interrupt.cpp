// SIGINT, SIGTERM and (on POSIX) SIGHUP stop a render: every stage ends at
// its next frame and the outputs are removed.  So does, on POSIX, the
// reader of the video on standard output going away (as SIGPIPE would).
#include "cli/interrupt.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <memory>
#include <string>

#ifdef __linux__
#include <sys/prctl.h>
#include <unistd.h>
#endif

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <thread>
#endif

#include "common/errors.h"
#include "io/wakeup.h"

#ifdef VELKARO_HAVE_MEDIA
#include "media/media.h"
#endif

namespace velkaro {

namespace {

// Written by the handler, read by every thread: it must be lock-free for the
// handler to touch it at all.
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop flag must be lock-free");
// A render that failed: its threads' waits on idle pipes end as at a stop.
std::atomic<bool> g_abandoned{false};

// What the libraries' waits look at.
[[maybe_unused]] bool waits_end() {
    return g_signal.load(std::memory_order_relaxed) != 0 || g_abandoned.load(std::memory_order_relaxed);
}

extern "C" void on_stop_signal(int sig) {
    // Only the flag: the threads see it within their next wait and the
    // clean-up runs on them.  A second signal changes nothing, so that the
    // clean-up is never cut short and no temporary file is left behind.
    const int saved = errno;
    int expected = 0;
    g_signal.compare_exchange_strong(expected, sig);
#ifdef _WIN32
    std::signal(sig, on_stop_signal);  // the system resets it at each signal
#endif
    errno = saved;
}

#ifdef _WIN32
void install(void (*handler)(int)) {
    std::signal(SIGINT, handler);
    std::signal(SIGTERM, handler);
}
#else
// SIGINT, SIGTERM and SIGHUP (the terminal gone), unless SIGHUP came
// ignored (nohup): then it stays ignored.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kStopSignalCount = sizeof kStopSignals / sizeof kStopSignals[0];
bool g_taken[kStopSignalCount];
struct sigaction g_previous[kStopSignalCount];

// Decided once per guard, before the mask is set.
void choose_stop_signals() {
    for (int i = 0; i < kStopSignalCount; ++i) {
        struct sigaction now {};
        sigaction(kStopSignals[i], nullptr, &now);
        g_taken[i] = kStopSignals[i] != SIGHUP || now.sa_handler != SIG_IGN;
    }
}

sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int i = 0; i < kStopSignalCount; ++i)
        if (g_taken[i]) sigaddset(&set, kStopSignals[i]);
    return set;
}

bool is_stop_signal(int sig) {
    for (int i = 0; i < kStopSignalCount; ++i)
        if (g_taken[i] && kStopSignals[i] == sig) return true;
    return false;
}

void install_handler() {
    struct sigaction sa {};
    sa.sa_handler = &on_stop_signal;
    sa.sa_mask = stop_signals();
    sa.sa_flags = 0;
    for (int i = 0; i < kStopSignalCount; ++i)
        if (g_taken[i]) sigaction(kStopSignals[i], &sa, &g_previous[i]);
}

void restore_handlers() {
    for (int i = 0; i < kStopSignalCount; ++i)
        if (g_taken[i]) sigaction(kStopSignals[i], &g_previous[i], nullptr);
}

// A file grown past the size limit (ulimit -f) fails its write (EFBIG) as a
// full disk does, instead of ending the command with the temporary left.
struct sigaction g_previous_xfsz;

void ignore_file_size_signal() {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGXFSZ, &sa, &g_previous_xfsz);
}

// A write to a pipe whose reader has gone fails (EPIPE) instead of ending
// the command: standard error gone, the render goes on without its
// messages; the video's standard output gone, the render stops as at a
// signal (video_reader_gone()).  For the rest of the process's life, so
// that the closing line or an error message to a reader that has gone
// does not end it either.
void ignore_pipe_signal() {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGPIPE, &sa, nullptr);
}

// The video's reader gone: a stop, with the status SIGPIPE gives.
void stop_if_video_reader_gone() {
    if (g_signal.load(std::memory_order_relaxed) != 0 || !video_reader_gone()) return;
    int expected = 0;
    g_signal.compare_exchange_strong(expected, SIGPIPE);
}
#endif

}  // namespace

void abandon_waits() {
    g_abandoned.store(true);
}

namespace {

// The flags cleared and the libraries' waits tied to them, for a guard's life.
void connect_flags() {
    g_signal.store(0);
    g_abandoned.store(false);
#ifdef VELKARO_HAVE_MEDIA
    set_media_interrupt_check(&waits_end);
#endif
}

void disconnect_flags() {
#ifdef VELKARO_HAVE_MEDIA
    set_media_interrupt_check(nullptr);
#endif
}

}  // namespace

bool stop_requested() {
    return g_signal.load(std::memory_order_relaxed) != 0;
}

void throw_if_interrupted() {
    const int sig = g_signal.load(std::memory_order_relaxed);
    if (sig != 0) throw Interrupted(sig);
}

#ifdef _WIN32
struct InterruptGuard::Watch {};

InterruptGuard::InterruptGuard() {
    connect_flags();
    install(on_stop_signal);
}

InterruptGuard::~InterruptGuard() {
    disconnect_flags();
    // Once stopped, the handlers stay: a second signal after the clean-up
    // neither kills the command nor changes its status.
    if (!stop_requested()) install(SIG_DFL);
}
#else
// The stop signals are held off in every thread but one, which takes them
// one at a time (sigtimedwait): the first to come names the status, however
// many threads the libraries have started and however close together the
// signals come; of two pending at once, the system gives the lower-numbered
// first.  That thread then wakes the threads that may wait in the system,
// again and again until they have seen the stop.
struct InterruptGuard::Watch {
    sigset_t previous_mask;
    std::thread thread;
    std::atomic<bool> quit{false};
    WakeOnStop main_thread;  // the guard's own thread: opens and reads inputs, opens outputs

    void run() {
        const sigset_t set = stop_signals();
        for (;;) {
            // Asleep until a signal comes or the guard ends (it sends the
            // wake-up signal, which this thread also holds off).
            sigset_t waited = set;
            sigaddset(&waited, wake_signal());
            const bool stopping = waits_end();
            timespec wait{0, stopping ? 10 * 1000 * 1000L : 100 * 1000 * 1000L};
            const int sig = sigtimedwait(&waited, nullptr, &wait);
            if (quit.load()) return;
            if (sig > 0 && is_stop_signal(sig)) {
                int expected = 0;
                g_signal.compare_exchange_strong(expected, sig);
            }
            stop_if_video_reader_gone();
            if (waits_end()) wake_waiting_threads();
        }
    }
};

InterruptGuard::InterruptGuard() : watch_(new Watch) {
    connect_flags();
    choose_stop_signals();
    prepare_wakeups();
    // Held off here before any thread of the render is started: every
    // thread started from now on, by the command or by a library, inherits
    // the mask.
    const sigset_t set = stop_signals();
    pthread_sigmask(SIG_BLOCK, &set, &watch_->previous_mask);
    // A thread that was running before still has the handler.
    install_handler();
    ignore_file_size_signal();
    ignore_pipe_signal();
    {
        // The watcher holds off the wake-up signal too: it takes it in its
        // wait.
        sigset_t wake;
        sigemptyset(&wake);
        sigaddset(&wake, wake_signal());
        sigset_t before;
        pthread_sigmask(SIG_BLOCK, &wake, &before);
        watch_->thread = std::thread([w = watch_.get()] { w->run(); });
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
}

InterruptGuard::~InterruptGuard() {
    disconnect_flags();
    watch_->quit.store(true);
    pthread_kill(watch_->thread.native_handle(), wake_signal());
    watch_->thread.join();
    sigaction(SIGXFSZ, &g_previous_xfsz, nullptr);
    // Once stopped, the command is on its way out with the first signal's
    // status: the signals stay held off, so that one arriving after the
    // clean-up neither kills it by the default action nor changes that
    // status.
    if (stop_requested()) return;
    // A signal that came as the guard ended is taken here, not left to kill
    // the command after its output is complete.
    const sigset_t set = stop_signals();
    const timespec now{0, 0};
    while (sigtimedwait(&set, nullptr, &now) > 0) {
    }
    restore_handlers();
    pthread_sigmask(SIG_SETMASK, &watch_->previous_mask, nullptr);
}
#endif

int interrupt_signal() {
#ifndef _WIN32
    // A write that failed as the video's reader went may come before the
    // watcher has seen it go.
    stop_if_video_reader_gone();
#endif
    return g_signal.load();
}

const char *stop_message(int sig) {
#ifndef _WIN32
    if (sig == SIGPIPE) return "standard output was closed by its reader; the render stopped";
#endif
    (void)sig;
    return "interrupted; no output written";
}

void end_with_parent(long parent) {
#ifdef __linux__
    // The signal comes when the thread that started us ends: the page
    // starts each render from the thread that waits for it.
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) throw UserError("--parent-pid: cannot ask to end with the parent");
    // It may have ended before that: then our parent is another already.
    if (static_cast<long>(getppid()) != parent)
        throw UserError("the program that started this render (process " + std::to_string(parent) + ") has ended");
#else
    (void)parent;
    throw UsageError("--parent-pid works on Linux only");
#endif
}

}  // namespace velkaro
