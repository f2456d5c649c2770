#pragma once
/// @file
/// The app identity every request of the SDK carries.
#include <string>

#include <orb/core/Names.h>

namespace ORB {

/// GameId + ":" + GameVersion: the "client_id" that discovery, authorization, the
/// request layer and payment send. Built here only.
inline std::string MakeClientId(const std::string& gameId, const std::string& gameVersion) {
    return gameId + ":" + gameVersion;
}

/// The app identity: game id, game version, client key and environment.
class SDKAppInfo {
  public:
    std::string GameId;       ///< the game's code at the services
    std::string GameVersion;  ///< the game's version
    std::string ClientKey;    ///< sent by the authorization calls; never logged in the clear
    /// The environment whose services the game uses.
    Names::Env Env = Names::Env::gold;

    /// The "client_id" of every request (MakeClientId).
    std::string ClientId() const { return MakeClientId(GameId, GameVersion); }
    /// Text form with the client key masked.
    std::string ToString() const;
};

}  // namespace ORB
