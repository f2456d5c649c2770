#pragma once
// The character-token request of SDKGateway::GetJWTToken with the whole outcome (a
// refusal's Retry-After included), for the token refresh, which tries again.
#include <optional>
#include <string>

#include "sdk/core/Http2Internal.h"

namespace ORB::Internal {

void AuthorizeCharacter(const std::string& CharacterID, const std::string& Scope, bool NeedCharacterIDs,
                        const std::optional<std::string>& DeviceID, OutcomeCallBack CallBack);

}  // namespace ORB::Internal
