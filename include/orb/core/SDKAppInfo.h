#pragma once
// The app identity every request of the SDK carries.
#include <string>

#include <orb/core/Names.h>

namespace ORB {

class SDKAppInfo {
  public:
    std::string GameId;       // the game's code at the services
    std::string GameVersion;  // the game's version
    std::string ClientKey;    // sent by the authorization calls; never logged in the clear
    Names::Env Env = Names::Env::gold;

    // GameId + ":" + GameVersion: the "client_id" of every request.
    std::string ClientId() const { return GameId + ":" + GameVersion; }
    // Text form with the client key masked.
    std::string ToString() const;
};

}  // namespace ORB
