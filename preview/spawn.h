// The one way the preview starts a program of its own (the render, the
// browser's opener): posix_spawn with standard input and output on
// /dev/null, no other descriptor of ours, and the stop signals back at
// their defaults.
#ifndef VELKARO_PREVIEW_SPAWN_H
#define VELKARO_PREVIEW_SPAWN_H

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

}  // namespace velkaro

#endif
