// The cores this process may run on: its CPU affinity where the system has
// one (taskset, cgroups' cpusets), else the machine's.  The machine's count
// alone would oversubscribe a process held to fewer cores.
#ifndef VELKARO_MEDIA_CORES_H
#define VELKARO_MEDIA_CORES_H

#include <algorithm>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace velkaro::media_detail {

inline int usable_cores() {
#if defined(__linux__) && defined(CPU_COUNT)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
#endif
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace velkaro::media_detail

#endif
