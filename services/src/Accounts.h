#pragma once

#include <cstdint>
#include <string>

#include "Core.h"

namespace orb::services::detail {

// "platform:name" split at the first colon; 400 when malformed.
struct UserText {
    std::string type;
    std::string name;
    std::string Full() const { return type + ":" + name; }
};
UserText ParseUserText(const std::string& text);

struct SignInResult {
    std::int64_t account_id = 0;
    bool created = false;
};

// Signs an identity in: registered with a salted hash on first use, its
// password checked afterwards (401 on a mismatch).
SignInResult SignInIdentity(Core& core, const GameConfig& game, const UserText& user,
                            const std::string& password);

// 403 unless `text` is the account id of `claims`.
std::int64_t RequireOwnAccount(const Claims& claims, const std::string& text);

// The password endpoints (sign-in and linking): their hashing runs on its own
// threads so that it cannot hold up other requests.
bool IsSignInPath(const std::string& path);

// Account id of an account name of the game, 0 when there is none.
std::int64_t FindAccountByName(Core& core, const std::string& game_id, const std::string& name);

}  // namespace orb::services::detail
