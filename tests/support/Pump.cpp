#include "support/Pump.h"

#include <thread>

#include <orb/core/ThreadManager.h>
#include <orb/engine/Engine.h>
#include <orb/platform/FileWriter.h>

#include "sdk/core/ThreadManagerInternal.h"

namespace ORB::Test {

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds realTimeLimit) {
    const auto limit = std::chrono::steady_clock::now() + realTimeLimit;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= limit) return false;
        Engine::Frame();
        if (done()) return true;
        // A game frames at ~60 Hz; a short nap keeps an idle wait from spinning a core.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void LandFileWrites() {
    // A completion may queue another write: bounded rounds, not a spin.
    for (int round = 0; round < 100; ++round) {
        Platform::FileWriter::Flush();
        if (Internal::MainThreadIdle()) return;
        ThreadManager::Update();
    }
}

}  // namespace ORB::Test
