// Shared by the benchmarks: CPU time of this process and of the children it has waited for.
#pragma once

#include <sys/resource.h>

#include <ctime>

namespace zolp_bench {

inline double process_cpu_ms() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// The reference tools run as children (std::system), so their CPU time shows here.
inline double children_cpu_ms() {
    rusage r;
    getrusage(RUSAGE_CHILDREN, &r);
    return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000.0 +
           (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000.0;
}

}  // namespace zolp_bench
