/*
 * Signs a player in through the SDK's own calls, one step at a time. Each step starts a request
 * whose callback sets a local flag, and PumpUntil() runs frames until the flag is set or its time
 * limit passes. Results are kept in the shared V3SDKManager, where the closing checks read them.
 */
#include "support/SandboxPlayer.h"

#include <optional>

#include <orb/core/SDKAppInfo.h>
#include <orb/core/SDKCore.h>
#include <orb/core/V3SDKManager.h>
#include <orb/platform/Settings.h>

#include "support/Pump.h"

namespace ORB::Test {

bool SignInPlayer(const std::string& discoveryUrl, const std::string& clientKey, const std::string& name,
                  const std::string& characterId, std::string& accountId) {
    Settings::Instance().Set("discovery_url_beta", discoveryUrl);
    SDKAppInfo app;
    app.GameId = "kq";
    app.GameVersion = "0.0.1";
    app.ClientKey = clientKey;
    app.Env = Names::Env::beta;
    bool discovered = false;
    // The flag takes the success value itself, so a failed discovery is not reported early: the
    // wait runs to its limit and then returns false.
    V3SDKManager::Manager().Init(
        app, [&](bool success, const std::string&, const std::string&) { discovered = success; });
    if (!PumpUntil([&] { return discovered; })) return false;

    // Account token, then the character token, straight from the sandbox.
    bool signedIn = false;
    // The name "pay" gives the user "anonymous:pay-player", the password "pay-player-password" and
    // the udid "pay-test-device".
    SDKCore::ORBResuest("auth2", "/authorize", SDKCore::Method::Post,
                        {{"user", "anonymous:" + name + "-player"},
                         {"password", name + "-player-password"},
                         {"scope", "auth,pay"},
                         {"udid", name + "-test-device"}},
                        [&](bool success, const std::string&, const std::optional<std::string>& body) {
                            if (success) V3SDKManager::Manager().AuthResultInfo()->SetAuth2Info(body);
                            // Set on failure too, so the wait ends as soon as an answer comes; the
                            // account id is checked afterwards.
                            signedIn = true;
                        });
    if (!PumpUntil([&] { return signedIn; })) return false;
    accountId = V3SDKManager::Manager().AccountId();
    if (accountId.empty()) return false;

    bool selected = false;
    SDKCore::ORBAccountRequest("gateway", "/authorize/character", SDKCore::Method::Post,
                               {{"current_character_id", characterId}, {"scope", "pay"}},
                               [&](bool success, const std::string&, const std::optional<std::string>& body) {
                                   if (success)
                                       V3SDKManager::Manager().GateWayResultInfo()->SetGateway2Info(body);
                                   // This says only that an answer came. The character token
                                   // decides the result at the end.
                                   selected = true;
                               });
    if (!PumpUntil([&] { return selected; })) return false;
    V3SDKManager::Manager().CharacterInfo()->CharacterId = characterId;
    return !V3SDKManager::Manager().CharacterToken().empty();
}

}  // namespace ORB::Test
