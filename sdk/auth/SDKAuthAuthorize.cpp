// Account authorization: the platform identity is exchanged for the SDK's account
// tokens; plus the character check that follows a login on other platforms.
#include <orb/auth/SDKAuthImplement.h>

#include <orb/auth/SDKGateway.h>
#include <orb/auth/login/Proxy.h>
#include <orb/auth/login/SDKLogin.h>
#include <orb/core/Http2.h>
#include <orb/core/Names.h>
#include <orb/core/V3SDKManager.h>
#include <orb/platform/Host.h>
#include <orb/platform/Settings.h>
#include <orb/platform/UrlEncoding.h>
#include "platform/Callbacks.h"
#include "platform/settings/SettingKeys.h"

namespace ORB {

using Code = SDKAuth::AuthV3CallbackCode;

namespace {

// Adds client_id to a url with or without a query: ".../authorize" gets "?client_id=",
// ".../authorize?x=1" gets "&client_id=". The id is escaped, so a "&" inside it stays part of the
// value.
std::string WithClientId(std::string url, const std::string& clientId) {
    url += url.find('?') != std::string::npos ? "&client_id=" : "?client_id=";
    return url + EncodeQueryComponent(clientId);
}

}  // namespace

// Joins the lower-case channel name and the channel's user id, for example "facebook:42". UserId()
// takes no platform, so the argument has to name the channel that has just signed in.
std::string SDKAuthImplement::GetUser(Login::Platform platform) const {
    return Login::ToLowerString(platform) + ":" + Login::SDKLogin::UserId();
}

std::string SDKAuthImplement::GetPassword(Login::Platform platform) const {
    // A proxy that left the token absent signs in with the configured fallback.
    if (platform == Login::Platform::Anonymous && !Login::Proxy::TokenPresent())
        return Settings::Instance().Get(SettingKeys::AnonymousFallbackPassword);
    return Login::SDKLogin::Token();
}

// Has to run after a channel login or token refresh, because GetUser and GetPassword read what
// SDKLogin holds at that moment. The callback gets true only if the request succeeded and
// SetAuth2Info accepted the answer.
void SDKAuthImplement::PrivateAuthorize(Login::Platform platform, AuthLoginCallBack callBack) {
    const std::string clientId = ClientID();
    const std::string url =
        WithClientId(Names::SharedInstance().GetServerUrl("auth2") + "/authorize", clientId);
    // Null when no parameter was recorded for this platform; udid and country code are then set to
    // empty strings.
    const auto param = InitParameter(platform);
    StringMap fields;
    fields.Set("client_id", clientId);
    fields.Set("user", GetUser(platform));
    fields.Set("password", GetPassword(platform));
    fields.Set("scope", JoinedDefaultScope());
    fields.Set("device_id", ORB::Platform::GetHost().DeviceUniqueIdentifier());
    fields.Set("udid", param ? param->Udid().value_or("") : std::string());
    fields.Set("iso_country_code", param ? param->IsoCountryCode().value_or("") : std::string());
    Http2::Post(
        url, fields,
        [platform, callBack](bool success, const std::string&, const std::optional<std::string>& content) {
            if (!success) {
                Platform::CallIfSet(callBack, false, Login::ToString(platform) + " Authorize error.",
                                    AuthData());
                return;
            }
            // Stored before the callback runs, so the callback can already read the new account:
            // LoginV3 asks for CurrentAccountID() there.
            const bool ok = SharedManager().SetAuth2Info(content);
            Platform::CallIfSet(callBack, ok, "", AuthData(content));
        });
}

bool SDKAuthImplement::SetAuth2Info(const std::optional<std::string>& content) {
    auto& manager = V3SDKManager::Manager();
    manager.AuthResultInfo()->SetAuth2Info(content);
    // Judge this answer, not the record: an unreadable answer (or one whose "jwt" could
    // not be stored) must not pass as a sign-in on the strength of an earlier token.
    const Json body = JsonUtil::Parse(content.value_or(""));
    if (!JsonUtil::IsPresent(body) || !body.is_object()) return false;
    const std::string jwt = JsonUtil::MemberTextOrEmpty(body, "jwt");
    const std::string token = manager.AccountToken();
    // The stored token must be the one from this answer. With "abc" left from earlier and no "jwt"
    // in the answer, "abc" differs from "" and the result is false. If both are empty they match,
    // and the length test refuses them.
    return token.size() > 1 && token == jwt;
}

void SDKAuthImplement::CheckTheAccountHasCharacter(const std::string& AccountID, AuthCallBack CallBack) {
    SDKGateway::CharacterList(AccountID, [CallBack](bool success, const std::string& message,
                                                    const std::optional<std::string>& data) {
        // Captures by reference, which holds because it is called only while this callback is
        // still running.
        auto report = [&](Code code, const std::string& text) {
            Platform::CallIfSet(CallBack, code, text, AuthData(data));
        };
        if (!success) {
            report(Code::AUTH_UNKNOWN_ERROR, message);
            return;
        }
        const Json body = JsonUtil::Parse(data.value_or(""));
        if (!JsonUtil::IsPresent(body) || !body.is_object()) {
            report(Code::AUTH_UNKNOWN_ERROR, "CheckTheAccountHasCharacter json error!");
            return;
        }
        // An empty array gets its own code, so the caller can tell an account without characters
        // from a query that failed. A missing key or another type counts as an error.
        auto it = body.find("characters");
        if (it == body.end()) {
            report(Code::AUTH_UNKNOWN_ERROR, "Get Character list error!");
        } else if (!it->is_array()) {
            report(Code::AUTH_UNKNOWN_ERROR, "CheckTheAccountHasCharacter json error!");
        } else if (it->empty()) {
            report(Code::AUTH_EMPTY_CHARACTER, "Character list is empty!");
        } else {
            report(Code::AUTH_SUCCESS, "Has character!");
        }
    });
}

}  // namespace ORB
