// SIGINT and SIGTERM stop a render: every stage ends at its next frame and
// the outputs are removed.
#include "cli/interrupt.h"

#include <csignal>

#include "io/errors.h"

#ifdef VELKARO_HAVE_MEDIA
#include "media/media.h"
#endif

namespace velkaro {

namespace {

volatile std::sig_atomic_t g_signal = 0;

extern "C" void on_stop_signal(int sig) {
    g_signal = sig;
    // A second Ctrl-C ends the command at once; the output's name is still
    // never left holding a partial file.
    std::signal(sig, SIG_DFL);
}

}  // namespace

bool stop_requested() {
    return g_signal != 0;
}

void throw_if_interrupted() {
    if (g_signal != 0) throw Interrupted(g_signal);
}

InterruptGuard::InterruptGuard() {
    g_signal = 0;
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
#ifdef VELKARO_HAVE_MEDIA
    set_media_interrupt_check(&stop_requested);
#endif
}

InterruptGuard::~InterruptGuard() {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
#ifdef VELKARO_HAVE_MEDIA
    set_media_interrupt_check(nullptr);
#endif
}

int interrupt_signal() {
    return g_signal;
}

}  // namespace velkaro
