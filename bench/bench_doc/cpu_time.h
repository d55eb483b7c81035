#pragma once

// Times for the benchmark: the processor time of the calling thread. The
// machines these run on are shared, and wall-clock time there mostly
// measures the neighbours.

#include <time.h>

#include <algorithm>
#include <vector>

namespace bench_doc {

inline double cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The median processor time of several runs of `body`.
template <typename Body>
double median_ms(int repeats, Body body) {
    std::vector<double> times;
    for (int i = 0; i < repeats; ++i) {
        double start = cpu_ms();
        body();
        times.push_back(cpu_ms() - start);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace bench_doc
