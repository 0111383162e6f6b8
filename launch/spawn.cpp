// Starting our servers' child programs, and the browser (launch/spawn.h).
#include "launch/spawn.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

extern char **environ;

namespace velkaro {

pid_t spawn_child(const std::vector<std::string> &argv, const SpawnOptions &options, int *error) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (options.stderr_fd >= 0) posix_spawn_file_actions_adddup2(&actions, options.stderr_fd, 2);
    // Nothing else of ours: the server's sockets (the library does not mark
    // the connections it accepts close-on-exec) would outlive it in the
    // child, holding its port and its users' connections open.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The server blocks the stop signals (sigwait takes them) and ignores
    // SIGPIPE: the child starts with neither.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.own_group) flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setflags(&attr, flags);
    std::vector<std::string> words = argv;
    std::vector<char *> cargv;
    for (std::string &a : words) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_t pid = -1;
    const int r = options.search_path ? posix_spawnp(&pid, cargv[0], &actions, &attr, cargv.data(), environ)
                                      : posix_spawn(&pid, cargv[0], &actions, &attr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (error) *error = r;
    return r == 0 ? pid : -1;
}

StopSignals::StopSignals() {
    sigemptyset(&stops_);
    sigaddset(&stops_, SIGINT);
    sigaddset(&stops_, SIGTERM);
    sigaddset(&stops_, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stops_, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

int StopSignals::wait_for_stop() {
    int sig = 0;
    while (sigwait(&stops_, &sig) != 0) {
    }
    return sig;
}

bool display_present() {
    const char *x = std::getenv("DISPLAY");
    const char *w = std::getenv("WAYLAND_DISPLAY");
    return (x != nullptr && *x != '\0') || (w != nullptr && *w != '\0');
}

void open_in_browser(const std::string &what) {
    SpawnOptions options;
    options.search_path = true;
    options.own_group = true;
    int error = 0;
    const pid_t pid = spawn_child({"xdg-open", what}, options, &error);
    if (pid < 0) {
        std::cerr << "velkaro: note: could not start xdg-open (" << std::strerror(error) << "); open the address above\n";
        return;
    }
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace velkaro
