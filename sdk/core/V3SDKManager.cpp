/*
 * Keeps the one process-wide SDK manager, starts it through two Init overloads that both hand over
 * to Names, and holds the records of the current session. The overload taking an app info routes
 * the reply through ReportDiscovery, which unpacks its JSON for the caller; the other gives the
 * caller's callback straight to Names. Session records are created on first access and kept until
 * Logout, and the token getters read through them.
 */
#include <orb/core/V3SDKManager.h>

#include <exception>
#include <stdexcept>

#include <orb/platform/Json.h>
#include <orb/platform/Log.h>

#include "platform/Callbacks.h"
#include "platform/ProcessWide.h"
#include "sdk/core/ErrorText.h"
#include "sdk/core/UserAgent.h"

namespace ORB {

const std::string V3SDKManager::Version = "v21.5.13";

V3SDKManager& V3SDKManager::Manager() {
    // Never destroyed: HTTP completions and the quit event may reach it at exit. A reset
    // lets go of every listener, so what the callbacks captured is released.
    static Platform::Internal::ProcessWide<V3SDKManager> instance([] { return new V3SDKManager(); },
                                                                  [](V3SDKManager& m) {
                                                                      m.m_eventTable.clear();
                                                                      m.m_eventList.clear();
                                                                      // Clear() removes direct handlers as well as
                                                                      // registered ones, unlike RemoveAllNotification().
                                                                      m.NotificationHandel.Clear();
                                                                  });
    return instance.Get();
}

V3SDKManager::V3SDKManager() {
    // Hands over the function instead of its result: UserAgent() calls Manager(), whose instance
    // is still being built here.
    Core::InstallUserAgentProvider();
}

void V3SDKManager::Init(std::shared_ptr<SDKAppInfo> info, ManagerCallback callback) {
    if (!info) throw std::invalid_argument("V3SDKManager::Init: info is null");
    appInfo_ = info;
    Names::SharedInstance().Init(info->GameId, info->GameVersion, info->Env,
                                 [callback](bool success, const std::string& message) {
                                     Manager().ReportDiscovery(callback, success, message);
                                 });
}

// A reply that is valid JSON but no object, such as [], keeps its success flag and arrives with
// empty text and data. Text that fails to parse is reported as a failure even when success is
// true.
void V3SDKManager::ReportDiscovery(const ManagerCallback& callback, bool success,
                                   const std::string& message) {
    std::string failure;
    try {
        std::string text;
        std::string data;
        const Json reply = JsonUtil::Parse(message);
        if (reply.is_object()) {
            text = JsonUtil::MemberTextOrThrow(reply, "message");
            data = JsonUtil::MemberTextOrThrow(reply, "data");
        }
        // Inside the try on purpose or not, a throw from the callback lands in the handlers below,
        // so the callback runs a second time with false and "Init Exception!".
        Platform::CallIfSet(callback, success, text, data);
        return;
    } catch (const std::exception& e) {
        failure = Core::ErrorText(e);
    } catch (...) {
        failure = Core::UnknownErrorText();
    }
    if (!callback) return;
    try {
        callback(false, "Init Exception!", failure);
    } catch (const std::exception& e) {
        Log::Error("V3SDKManager : Init callback failed: " + Core::ErrorText(e));
    } catch (...) {
        Log::Error("V3SDKManager : Init callback failed: " + Core::UnknownErrorText());
    }
}

void V3SDKManager::Init(const std::string& clientID, const std::string& clientKey,
                        const std::string& clientVersion, Names::NamesInitCallBack callBack, Names::Env env) {
    clientID_ = clientID;
    clientKey_ = clientKey;
    clientVersion_ = clientVersion;
    Env = env;
    Names::SharedInstance().Init(clientID, clientVersion, env, std::move(callBack));
    // Reached once the Names call returns without throwing; it does not wait for callBack to
    // report success.
    IsInit = true;
}

// Never returns null: before a login the caller gets a default-constructed record, and later calls
// share that same object until Logout.
std::shared_ptr<SDKAuthResultInfo> V3SDKManager::AuthResultInfo() {
    if (!mAuthResultInfo) mAuthResultInfo = std::make_shared<SDKAuthResultInfo>();
    return mAuthResultInfo;
}

std::shared_ptr<SDKGateWayResultInfo> V3SDKManager::GateWayResultInfo() {
    if (!mGateWayResultInfo) mGateWayResultInfo = std::make_shared<SDKGateWayResultInfo>();
    return mGateWayResultInfo;
}

std::shared_ptr<SDKCharacterInfo> V3SDKManager::CharacterInfo() {
    if (!mCharacterInfo) mCharacterInfo = std::make_shared<SDKCharacterInfo>();
    return mCharacterInfo;
}

std::string V3SDKManager::AccountToken() {
    return AuthResultInfo()->jwt;
}
std::string V3SDKManager::CharacterToken() {
    return GateWayResultInfo()->access_token;
}
std::string V3SDKManager::AccountId() {
    return AuthResultInfo()->account_id_str;
}

void V3SDKManager::Logout() {
    // Only the manager's references go; a caller still holding a record keeps the old one, while
    // the next accessor call creates a fresh one.
    mAuthResultInfo.reset();
    mGateWayResultInfo.reset();
    mCharacterInfo.reset();
}

}  // namespace ORB
