#pragma once
// A signed-in player with a selected character, made straight against a services
// sandbox: discovery of the game "kq" 0.0.1 in beta, the anonymous account
// "anonymous:<name>-player", then the pay-scoped character token. Pumps frames on this
// thread; false when any step fails.
//
//   std::string accountId;
//   ASSERT_TRUE(ORB::Test::SignInPlayer(sandbox->DiscoveryUrl("beta"), key, "pay", "1", accountId));
#include <string>

namespace ORB::Test {

bool SignInPlayer(const std::string& discoveryUrl, const std::string& clientKey, const std::string& name,
                  const std::string& characterId, std::string& accountId);

}  // namespace ORB::Test
