// SIGINT and SIGTERM stop a render: every stage ends at its next frame and
// the outputs are removed.
#include "cli/interrupt.h"

#include <atomic>
#include <cerrno>
#include <csignal>

#include "io/errors.h"

#ifdef VELKARO_HAVE_MEDIA
#include "media/media.h"
#endif

namespace velkaro {

namespace {

// Written by the handler, read by every thread: it must be lock-free for the
// handler to touch it at all.
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop flag must be lock-free");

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
struct sigaction g_previous[2];

void install_handler() {
    struct sigaction sa {};
    sa.sa_handler = &on_stop_signal;
    // Each stop signal held off while the handler runs for the other: two
    // that are pending at once (the process off the CPU when both came)
    // would otherwise run nested, the later one's handler first, and the
    // command would report the second signal instead of the first.
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGINT);
    sigaddset(&sa.sa_mask, SIGTERM);
    // No SA_RESTART: a read or write blocked in the system returns (EINTR)
    // and the one who waits looks at the flag.
    sa.sa_flags = 0;
    sigaction(SIGINT, &sa, &g_previous[0]);
    sigaction(SIGTERM, &sa, &g_previous[1]);
}

void restore_handlers() {
    sigaction(SIGINT, &g_previous[0], nullptr);
    sigaction(SIGTERM, &g_previous[1], nullptr);
}
#endif

}  // namespace

bool stop_requested() {
    return g_signal.load(std::memory_order_relaxed) != 0;
}

void throw_if_interrupted() {
    const int sig = g_signal.load(std::memory_order_relaxed);
    if (sig != 0) throw Interrupted(sig);
}

InterruptGuard::InterruptGuard() {
    g_signal.store(0);
#ifdef _WIN32
    install(on_stop_signal);
#else
    install_handler();
#endif
#ifdef VELKARO_HAVE_MEDIA
    set_media_interrupt_check(&stop_requested);
#endif
}

InterruptGuard::~InterruptGuard() {
#ifdef VELKARO_HAVE_MEDIA
    set_media_interrupt_check(nullptr);
#endif
    // Once stopped, the command is on its way out with the first signal's
    // status: the handlers stay, so that a second signal arriving after the
    // clean-up neither kills it by the default action nor changes that
    // status.
    if (stop_requested()) return;
#ifdef _WIN32
    install(SIG_DFL);
#else
    restore_handlers();
#endif
}

int interrupt_signal() {
    return g_signal.load();
}

}  // namespace velkaro
