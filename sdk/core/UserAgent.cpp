// The User-Agent every SDK request carries.
#include "sdk/core/UserAgent.h"

#include <orb/core/V3SDKManager.h>

#include "platform/http/HttpClient.h"

namespace ORB {

namespace Core {

std::string UserAgent() {
    std::string agent = "ORB (SDKCore:" + V3SDKManager::Version + ")";
    if (const auto info = V3SDKManager::Manager().appInfo()) agent += info->ClientId() + " ";
    agent += "Android ";
    return agent;
}

void InstallUserAgentProvider() {
    Platform::HttpClient::SetUserAgentProvider(&UserAgent);
}

}  // namespace Core

}  // namespace ORB
