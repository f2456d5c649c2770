/*
 * Turns the caller's arguments into requests to the gateway service that list characters, create
 * one, or authorize one. Listing by account id or name, creating and authorizing go through the
 * SDK's account request, while the binding variant posts directly with the access token it is
 * given. No state is kept between calls; each outcome goes to the callback passed in. Authorizing
 * has one shared implementation, which also serves the token refresh and hands it the whole
 * outcome instead of three values.
 */
#include <orb/auth/SDKGateway.h>

#include <orb/core/Http2.h>
#include <orb/core/Names.h>
#include <orb/core/SDKCore.h>
#include <orb/platform/Host.h>
#include "platform/Callbacks.h"
#include "sdk/auth/SDKGatewayInternal.h"
#include "sdk/core/SDKCoreInternal.h"

namespace ORB {

namespace {
const char* const kNoAccount = "AccountID 和 AccountName 不能同时为空,必须有一个参数";

void Fail(const SDKGateway::GatewayCallback& cb, const std::string& message) {
    Platform::CallIfSet(cb, false, message, std::nullopt);
}
}  // namespace

void SDKGateway::CharacterList(const std::string& AccountID, GatewayCallback CallBack,
                               const std::optional<std::string>& AccountName) {
    StringMap param;
    // The id wins: with id "42" and name "bob" only account_id=42 goes out. An empty name counts
    // as a missing one, and with neither the call ends here without a request.
    if (!AccountID.empty()) {
        param.Set("account_id", AccountID);
    } else if (AccountName && !AccountName->empty()) {
        param.Set("account_name", *AccountName);
    } else {
        Fail(CallBack, kNoAccount);
        return;
    }
    SDKCore::ORBAccountRequest("gateway", "/characters", SDKCore::Method::Post, std::move(param),
                               std::move(CallBack));
}

void SDKGateway::CharacterCreate(const std::string& AccountID, const std::string& ServerID,
                                 GatewayCallback CallBack, const std::optional<std::string>& MetaInfo) {
    StringMap param{{"account_id", AccountID}, {"server_id", ServerID}};
    // An empty meta_info is left out just like an absent one, so the service sees no difference
    // between the two.
    if (MetaInfo && !MetaInfo->empty()) param.Set("meta_info", *MetaInfo);
    SDKCore::ORBAccountRequest("gateway", "/character_create", SDKCore::Method::Post, std::move(param),
                               std::move(CallBack));
}

void SDKGateway::BindCharacterList(const std::string& AccountID, const std::string& Accesstoken,
                                   GatewayCallback CallBack, const std::optional<std::string>& AccountName) {
    StringMap fields{{"access_token", Accesstoken}};
    if (!AccountID.empty()) {
        fields.Set("account_id", AccountID);
    } else if (AccountName && !AccountName->empty()) {
        fields.Set("account_name", *AccountName);
    } else {
        Fail(CallBack, kNoAccount);
        return;
    }
    // This list comes from the "gateway2" server entry, not from "gateway" as in CharacterList.
    const std::string url = Names::SharedInstance().GetServerUrl("gateway2") + "/characters";
    Http2::Post(
        url, fields,
        [CallBack](bool success, const std::string& message, const std::optional<std::string>& content) {
            Platform::CallIfSet(CallBack, success, message, content);
        });
}

void SDKGateway::GetJWTToken(const std::string& CharacterID, const std::string& Scope,
                             GatewayCallback CallBack, bool NeedCharacterIDs,
                             const std::optional<std::string>& DeviceID) {
    // Stays empty when the caller gave no callback. Wrapping regardless would hide that behind a
    // callable that then invokes an empty one.
    Internal::OutcomeCallBack deliver;
    if (CallBack)
        deliver = [CallBack = std::move(CallBack)](const Internal::TextOutcome& outcome) {
            CallBack(outcome.success, outcome.message, outcome.content);
        };
    Internal::AuthorizeCharacter(CharacterID, Scope, NeedCharacterIDs, DeviceID, std::move(deliver));
}

}  // namespace ORB

namespace ORB::Internal {

void AuthorizeCharacter(const std::string& CharacterID, const std::string& Scope, bool NeedCharacterIDs,
                        const std::optional<std::string>& DeviceID, OutcomeCallBack CallBack) {
    // Only an absent DeviceID falls back to the host's identifier; an empty string is sent as it
    // is.
    const std::string deviceId = DeviceID ? *DeviceID : Platform::GetHost().DeviceUniqueIdentifier();
    StringMap param{{"current_character_id", CharacterID},
                    {"need_character_ids", NeedCharacterIDs ? "true" : "false"},
                    {"scope", Scope},
                    {"device_id", deviceId}};
    AccountRequest("gateway", "/authorize/character", SDKCore::Method::Post, std::move(param),
                   std::move(CallBack));
}

}  // namespace ORB::Internal
