#include "sdk/engine/ProcessReset.h"

#include <orb/auth/SDKAuth.h>
#include <orb/auth/SDKAuthRefreshManager.h>
#include <orb/core/V3SDKManager.h>
#include <orb/pay/SDKPayV3.h>
#include <orb/pay/SDKPayV3Proxy.h>
#include <orb/platform/Clock.h>
#include <orb/platform/FileWriter.h>
#include <orb/platform/Host.h>

#include "platform/ProcessWide.h"
#include "platform/billing/BillingTesting.h"
#include "platform/http/HttpClient.h"
#include "platform/timer/Scheduler.h"
#include "sdk/core/ThreadManagerInternal.h"
#include "sdk/pay/PayInternal.h"
#include "sdk/pay/gplay/SDKPayGplayProxy.h"

namespace ORB::Internal {

void ResetProcessState() {
    // Order matters: aborted requests, cut-off timers and finished file writes must
    // not reach the objects that replace the old ones. The writes land first, so their
    // completions are queued and then dropped with the dispatcher's queue.
    Platform::FileWriter::Flush();
    Platform::HttpClient::Shutdown();
    Platform::HttpClient::ResetTimeouts();
    Platform::detail::CancelAllTasks();
    // The store proxy stops its heartbeat and forgets its client; the pay files are
    // read again from the next data folder.
    SDKPayGplayProxy::ResetForTesting();
    PayInternal::ResetForTesting();
    ResetThreadManager();
    ResetEventBus();
    Platform::Internal::ResetProcessWideObjects();

    SDKAuth::D::isDebug = false;
    SDKAuthRefreshManager::enableLog = false;
    SDKPayV3Proxy::sDebugModeProxy = false;
    SDKPayV3::ServerName = "pay2";

    Platform::SetClock(nullptr);
    Platform::SetHost(nullptr);
    Platform::Billing::ResetBackendForTesting();
    // As after Engine::Startup(): the pay files' steps continue on the main thread.
    PostFileWritesToMainThread();
}

}  // namespace ORB::Internal
