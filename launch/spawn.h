// The one way our servers start a program of their own (the preview's
// render, the browser's opener): posix_spawn with standard input and output
// on /dev/null, no other descriptor of ours, and the stop signals back at
// their defaults; and the user's browser opened on an address or a file.
#ifndef VELKARO_LAUNCH_SPAWN_H
#define VELKARO_LAUNCH_SPAWN_H

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace velkaro {

struct SpawnOptions {
    int stderr_fd = -1;         // the child's standard error; -1: ours
    bool search_path = false;   // argv[0] looked up in $PATH
    bool own_group = false;     // a process group of its own
};

// Starts argv[0] with `argv`; its process id, or -1 with *error set to the
// spawn's error number.
pid_t spawn_child(const std::vector<std::string> &argv, const SpawnOptions &options, int *error);

// Whether a display is there for a browser to open on (X or Wayland).
bool display_present();

// A server's stop signals (SIGINT, SIGTERM, SIGHUP) taken by the calling
// thread alone, never by the server's threads: blocked here, before any
// thread starts, and SIGPIPE ignored.  wait_for_stop() returns the signal
// that came.
class StopSignals {
public:
    StopSignals();
    int wait_for_stop();

private:
    sigset_t stops_;
};

// xdg-open with `what` (an address, or a file the browser reads), its end
// collected on a thread of its own; a note on standard error where it
// cannot be started.
void open_in_browser(const std::string &what);

}  // namespace velkaro

#endif
