// Stopping a render with SIGINT, SIGTERM or SIGHUP.
#ifndef VELKARO_CLI_INTERRUPT_H
#define VELKARO_CLI_INTERRUPT_H

#include <memory>

namespace velkaro {

// SIGINT, SIGTERM and SIGHUP (unless it came ignored) stop a render (each
// stage ends at its next frame, the outputs are removed) while a guard lives.
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard &) = delete;
    InterruptGuard &operator=(const InterruptGuard &) = delete;

private:
    struct Watch;
    std::unique_ptr<Watch> watch_;
};

// The signal that stopped the render, or 0.  The reader of the video on
// standard output gone (-o -) counts as SIGPIPE: a guard's watcher sees it
// within a tenth of a second, and this call at once (a write that failed).
// While a guard lives and after, SIGPIPE itself is ignored: a write to a
// reader that has gone fails instead.
int interrupt_signal();
// The message for a render stopped by `sig`.
const char *stop_message(int sig);
// Whether a stop was asked for; safe from any thread.
bool stop_requested();
// Throws Interrupted once a stop was asked for.
void throw_if_interrupted();
// For a render that has failed: the waits of its threads on an idle pipe or
// FIFO end as at a stop (the threads are woken, the libraries' reads and
// writes give up), so that it ends with its error at once.  No stop is
// asked for: the status stays the error's.
void abandon_waits();

// --parent-pid: the render is stopped by SIGTERM (as by a user, leaving no
// output) once the process that started it ends, however it ends.  Throws
// UserError when `parent` is no longer this process's parent.  Linux only;
// elsewhere a UsageError.
void end_with_parent(long parent);

}  // namespace velkaro

#endif
