// The engine-facing entry points: start-up, the per-frame pump, application quit.
#include <orb/engine/Engine.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <orb/core/Names.h>
#include <orb/core/ThreadManager.h>
#include <orb/core/V3SDKManager.h>
#include <orb/pay/SDKPayV3.h>
#include <orb/platform/Billing.h>
#include <orb/platform/FileWriter.h>
#include <orb/platform/Host.h>
#include <orb/platform/Log.h>
#include <orb/platform/SandboxStore.h>
#include <orb/platform/UrlEncoding.h>

#include "platform/ProcessWide.h"
#include "platform/http/HttpClient.h"
#include "sdk/core/ThreadManagerInternal.h"
#include "sdk/core/UserAgent.h"
#include "sdk/engine/StartupRegistrations.h"
#include "sdk/pay/OrderStore.h"
#include "sdk/pay/gplay/CompletedPaymentStore.h"

namespace ORB {
namespace {

std::once_flag& RegistrationsOnce() {
    static Platform::Internal::ProcessWide<std::once_flag> once([] { return new std::once_flag(); });
    return once.Get();
}

// The services sandbox's test store beside the discovered pay service, for the client
// that initialised payment.
std::string TestStoreUrl() {
    return Names::SharedInstance().GetServerUrl(SDKPayV3::ServerName) +
           "/test_store?client_id=" + EncodeQueryComponent(SDKPayV3::SharedManager().ClientID());
}

}  // namespace

void Engine::Startup() {
    // The registrations fill process-wide tables; a second Startup() must not repeat them.
    std::call_once(RegistrationsOnce(), [] { RunStartupRegistrations(); });
#if !defined(__ANDROID__)
    // A desktop build has no Google Play: purchases go to the sandbox store unless the
    // game set a store of its own. What the settings do not give it (products, signing
    // key) it takes at pay init from the test store of the pay service that discovery
    // found, so a game pointed at orb-services sells what that sandbox verifies.
    if (!Platform::Billing::CurrentBackend())
        Platform::Billing::SetBackend(Platform::Billing::MakeSandboxStoreFromSettings(TestStoreUrl));
#else
    // On Android the host needs the app's JavaVM and Context, which only the game has:
    // the desktop host's folders do not exist inside an app.
    if (!Platform::HostInstalled())
        Log::Error(
            "Engine::Startup: no Android host; call ORB::Platform::Android::Install(javaVm, activity) "
            "first (orb/platform/Android.h)");
#endif
    // Requests sent before the facade exists still carry the SDK's User-Agent.
    Core::InstallUserAgentProvider();
    Platform::HttpClient::Start();
    Internal::PostFileWritesToMainThread();
    // The pay files are read off the main thread; pay steps that need them wait.
    PayOrderStore::StartLoading();
    Gplay::CompletedPaymentStore::Shared().StartLoading();
}

namespace {

void BusyFrame() {
    // HTTP completions first, then the work posted to the main thread: a completion
    // that posts an action has it run in this same frame.
    try {
        Platform::HttpClient::Process();
    } catch (const std::exception& e) {
        Log::Error(std::string("Engine::Frame: HTTP processing failed: ") + e.what());
    } catch (...) {
        Log::Error("Engine::Frame: HTTP processing failed with an unknown error");
    }
    try {
        ThreadManager::Update();
    } catch (const std::exception& e) {
        // The actions behind the failed one stay queued for the next frame.
        Log::Error(std::string("Engine::Frame: a main-thread action failed: ") + e.what());
    } catch (...) {
        Log::Error("Engine::Frame: a main-thread action failed with an unknown error");
    }
}

}  // namespace

void Engine::Frame() {
    // The idle frame: one atomic load per subsystem, no call, no lock, no allocation.
    if (Platform::HttpClient::Idle() && Internal::MainThreadIdle()) return;
    BusyFrame();
}

void Engine::Quit() {
    Platform::HttpClient::Shutdown();
    try {
        // FireEvent warns about a name nobody registered; a game that never listens to
        // the quit (and did not start payment or a token refresh) is no fault.
        V3SDKManager& manager = V3SDKManager::Manager();
        const std::vector<std::string> names = manager.GetEventNames();
        if (std::find(names.begin(), names.end(), "OnApplicationQuit") != names.end())
            manager.FireEvent(std::string("OnApplicationQuit"), std::nullopt);
    } catch (const std::exception& e) {
        // A failing quit listener is the game's or a module's fault; the quit goes on.
        Log::Error(std::string("Engine::Quit: an \"OnApplicationQuit\" listener failed: ") + e.what());
    } catch (...) {
        Log::Error("Engine::Quit: an \"OnApplicationQuit\" listener failed with an unknown error");
    }
    // Last: what the quit listeners saved must reach the disk before the process ends.
    Platform::FileWriter::Flush();
}

}  // namespace ORB
