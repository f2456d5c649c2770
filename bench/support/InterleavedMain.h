#pragma once
// benchmark::Initialize with random interleaving on unless the command line says
// otherwise: the SDK and baseline runs take turns, so a busy machine weighs on both alike.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace ORB::Bench {

inline void InitializeInterleaved(int argc, char** argv) {
    static std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> args(argv, argv + argc);
    const bool given = std::any_of(args.begin() + 1, args.end(), [](const char* a) {
        return std::string(a).rfind("--benchmark_enable_random_interleaving", 0) == 0;
    });
    if (!given) args.insert(args.begin() + 1, interleave.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
}

}  // namespace ORB::Bench
