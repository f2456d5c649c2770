#pragma once
// One row of the table `make bench` prints (scripts/run-bench.sh collects the rows of
// every benchmark program): the figure, the SDK's side, the baseline's side (each
// with what it does) and SDK / baseline.
#include <cstdio>
#include <string>

namespace ORB::Bench {

inline void TableRow(const std::string& figure, const std::string& sdk, const std::string& baseline,
                     double ratio) {
    std::printf("ROW\t%s\t%s\t%s\t%.3f\n", figure.c_str(), sdk.c_str(), baseline.c_str(), ratio);
    std::fflush(stdout);
}

// A figure without a baseline (a goal stated instead).
inline void TableRow(const std::string& figure, const std::string& sdk, const std::string& goal) {
    std::printf("ROW\t%s\t%s\t%s\t-\n", figure.c_str(), sdk.c_str(), goal.c_str());
    std::fflush(stdout);
}

inline std::string Fixed(double value, int decimals, const char* unit) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f %s", decimals, value, unit);
    return text;
}

}  // namespace ORB::Bench
