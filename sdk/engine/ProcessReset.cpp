#include "sdk/engine/ProcessReset.h"

#include <orb/auth/SDKAuth.h>
#include <orb/auth/SDKAuthRefreshManager.h>
#include <orb/pay/SDKPayV3.h>
#include <orb/pay/SDKPayV3Proxy.h>

#include "platform/ProcessWide.h"
#include "sdk/core/RetryPolicy.h"
#include "sdk/core/ThreadManagerInternal.h"

namespace ORB::Internal {

void ResetProcessState() {
    // Each process-wide object ends its own work (requests aborted, timers stopped,
    // queued file writes landed, the dispatcher's queue dropped) while all of them are
    // still in place, so nothing of it reaches the objects that replace them.
    Platform::Internal::ResetProcessWideObjects();

    // The public switches back to their defaults.
    SDKAuth::D::isDebug = false;
    SDKAuthRefreshManager::enableLog = false;
    SDKPayV3Proxy::sDebugModeProxy = false;
    SDKPayV3::ServerName = "pay2";
    // The plain schedules: tests of the spread install a seeded source of their own.
    Core::Retry::SetProcessJitter(Core::Retry::Jitter::None());

    // As after Engine::Startup(): the pay files' steps continue on the main thread.
    PostFileWritesToMainThread();
}

}  // namespace ORB::Internal
