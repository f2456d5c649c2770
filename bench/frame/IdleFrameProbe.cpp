// The idle frame under callgrind (bench/scripts/idle-frame-callgrind.sh): runs N
// Engine::Frame() calls with nothing queued and nothing in flight, or N calls of the
// cheapest possible "anything to do?" check (one atomic load behind a call), so the
// script can count the instructions of one call of each. It also counts the heap
// allocations the idle frames make.
//
//   orb_idle_frame_probe frame N      N idle frames
//   orb_idle_frame_probe baseline N   N calls of AnythingToDo()
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <orb/orb.h>

#include "bench/support/TempDesktopHost.h"

namespace {
std::atomic<unsigned long long> gAllocations{0};
std::atomic<int> gWork{0};
}  // namespace

void* operator new(std::size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

// What a frame that has nothing to do cannot go below: one call, one atomic load.
extern "C" __attribute__((noinline)) bool AnythingToDo() {
    return gWork.load(std::memory_order_acquire) != 0;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s frame|baseline N\n", argv[0]);
        return 2;
    }
    const long n = std::atol(argv[2]);
    if (std::strcmp(argv[1], "baseline") == 0) {
        int busy = 0;
        for (long i = 0; i < n; ++i) busy += AnythingToDo();
        std::printf("busy %d\n", busy);
        return 0;
    }
    ORB::Bench::TempDesktopHost host;
    ORB::Engine::Startup();
    // A first frame so one-time work (if any) is not counted.
    ORB::Engine::Frame();
    const unsigned long long before = gAllocations.load();
    for (long i = 0; i < n; ++i) ORB::Engine::Frame();
    std::printf("allocations %llu\n", gAllocations.load() - before);
    ORB::Engine::Quit();
    return 0;
}
