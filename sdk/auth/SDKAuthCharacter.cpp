// Character selection: the current character, its token, and the refresh cycle.
#include <orb/auth/SDKAuth.h>

#include <orb/auth/SDKAuthImplement.h>
#include <orb/auth/SDKAuthRefreshManager.h>
#include <orb/auth/SDKGateway.h>
#include <orb/auth/login/Proxy.h>
#include <orb/core/V3SDKManager.h>
#include "platform/Callbacks.h"

namespace ORB {

using Code = SDKAuth::AuthV3CallbackCode;

void SDKAuth::GetJWTToken(const std::string& CharacterID, AuthBindCallBack CallBack) {
    SDKGateway::GetJWTToken(
        CharacterID, SDKAuthImplement::SharedManager().JoinedDefaultScope(),
        [CallBack](bool success, const std::string& message, const std::optional<std::string>& content) {
            bool result = false;
            if (success) {
                auto& manager = V3SDKManager::Manager();
                manager.GateWayResultInfo()->SetGateway2Info(content);
                // Only a token from this answer counts: an answer that is not a JSON
                // object (or whose token could not be stored) leaves the previous
                // character's token in the record.
                const Json body = JsonUtil::Parse(content.value_or(""));
                const std::string token = manager.CharacterToken();
                result = JsonUtil::IsPresent(body) && body.is_object() && token.size() > 1 &&
                         token == JsonUtil::MemberTextOrEmpty(body, "access_token");
            }
            Platform::CallIfSet(CallBack, result, message, AuthData(content));
        },
        false, std::nullopt);
}

void SDKAuth::SetCharacterInfo(std::shared_ptr<SDKCharacterInfo> info, AuthCallBack callBack) {
    if (!info || info->CharacterId.empty()) {
        if (callBack)
            callBack(Code::AUTH_SET_CHARACTER_ERROR, "ORB SDK Error: SetCharacterInfo character is empty!",
                     std::string());
        return;
    }
    SDKAuthRefreshManager::Stop();
    V3SDKManager::Manager().setCharacterInfo(info);
    GetJWTToken(info->CharacterId, [callBack](bool result, const std::string& message, const AuthData& data) {
        Code code = Code::AUTH_SET_CHARACTER_ERROR;
        if (result) {
            SDKAuthRefreshManager::Start();
            code = Code::AUTH_SET_CHARACTER_SUCCESS;
        } else {
            // The new character is current now: the previous one's token must not be
            // sent on its behalf.
            V3SDKManager::Manager().GateWayResultInfo()->access_token.clear();
        }
        Platform::CallIfSet(callBack, code, message, data.AsText());
    });
}

}  // namespace ORB
