#pragma once
// The named-service requests of SDKCore with the whole outcome (a refusal's
// Retry-After included), for the SDK's own callers that try again.
#include <string>

#include <orb/core/SDKCore.h>
#include <orb/core/StringMap.h>

#include "sdk/core/Http2Internal.h"

namespace ORB::Internal {

// SDKCore::ORBResuest.
void Send(const std::string& Name, const std::string& Path, SDKCore::Method NameMethod, StringMap Param,
          Internal::OutcomeCallBack CallBack, const StringMap& Header = {});
// SDKCore::ORBAccountRequest.
void AccountRequest(const std::string& Name, const std::string& Path, SDKCore::Method NameMethod,
                    StringMap Param, Internal::OutcomeCallBack CallBack, StringMap Header = {});
// SDKCore::ORBCharacterRequest.
void CharacterRequest(const std::string& Name, const std::string& Path, SDKCore::Method NameMethod,
                      StringMap Param, Internal::OutcomeCallBack CallBack, StringMap Header = {});

}  // namespace ORB::Internal
