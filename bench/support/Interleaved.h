#pragma once
// Measures an SDK side against its baseline the way the table's figures are taken:
// repetitions alternate between the two sides (which one goes first alternates too),
// so a noisy neighbour or a frequency change lands on both, and each side's figure is
// the median of its repetitions, reported with their range. Wall time and the calling
// thread's CPU time are both taken: on a loaded machine the CPU time is the steadier.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace ORB::Bench {

struct Spread {
    double median = 0;
    double low = 0;
    double high = 0;
};

inline Spread SpreadOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    Spread s;
    if (values.empty()) return s;
    const std::size_t n = values.size();
    s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    s.low = values.front();
    s.high = values.back();
    return s;
}

struct Paired {
    Spread sdk;       // seconds per call
    Spread baseline;  // seconds per call
    Spread ratio;     // sdk / baseline of each repetition pair
    // The same for the calling thread's CPU time.
    Spread sdkCpu;
    Spread baselineCpu;
    Spread cpuRatio;
};

inline double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Runs each side `calls` times per repetition, `repetitions` times, interleaved.
inline Paired Interleave(int repetitions, int calls, const std::function<void()>& sdk,
                         const std::function<void()>& baseline) {
    struct Took {
        double wall, cpu;
    };
    auto timeOf = [calls](const std::function<void()>& side) {
        const double cpu = ThreadCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; ++i) side();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        return Took{took.count() / calls, (ThreadCpuSeconds() - cpu) / calls};
    };
    std::vector<double> a, b, r, ac, bc, rc;
    sdk();  // warm both sides (allocator, caches) before the first figure
    baseline();
    for (int rep = 0; rep < repetitions; ++rep) {
        Took ta{}, tb{};
        if (rep % 2 == 0) {
            ta = timeOf(sdk);
            tb = timeOf(baseline);
        } else {
            tb = timeOf(baseline);
            ta = timeOf(sdk);
        }
        a.push_back(ta.wall);
        b.push_back(tb.wall);
        r.push_back(ta.wall / tb.wall);
        ac.push_back(ta.cpu);
        bc.push_back(tb.cpu);
        rc.push_back(ta.cpu / tb.cpu);
    }
    return Paired{SpreadOf(a), SpreadOf(b), SpreadOf(r), SpreadOf(ac), SpreadOf(bc), SpreadOf(rc)};
}

// "1.23 ms (1.20-1.31)" for a spread of seconds shown in the given unit.
inline std::string Shown(const Spread& s, double scale, const char* unit) {
    char text[96];
    std::snprintf(text, sizeof text, "%.2f %s (%.2f-%.2f)", s.median * scale, unit, s.low * scale,
                  s.high * scale);
    return text;
}

}  // namespace ORB::Bench
