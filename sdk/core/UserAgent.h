#pragma once
// The SDK's "User-Agent": "ORB (SDKCore:<version>)" + "<game id>:<game version> " when
// the app identity is set + "Android ".
#include <string>

namespace ORB::Core {

std::string UserAgent();
// Installs UserAgent() as the HTTP client's provider. Idempotent; V3SDKManager's
// construction does it, the engine start-up may call it earlier.
void InstallUserAgentProvider();

}  // namespace ORB::Core
