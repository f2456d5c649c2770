#pragma once
// Internal seams of the auth engine (not installed): its binding fields for tests, and
// the reset that puts the engine back to its start values between test cases.
#include <string>

#include <orb/auth/SDKAuthImplement.h>

namespace ORB {

struct SDKAuthImplementInternal {
    struct BindFields {
        std::string user;
        std::string password;
        std::string accountId;
        std::string accountJWTToken;
        Login::Platform platform = Login::Platform::Anonymous;
    };
    static BindFields Bind() {
        const auto& e = SDKAuthImplement::SharedManager();
        return {e._bindUser, e._bindPassword, e._bindAccountId, e._bindAccountJWTToken, e._bindPlatform};
    }
    // Step 4 of a new binding chain on its own: the chain reaches it only with an
    // authorize answer that names an account, so its refusal of other answers is
    // tested here.
    static void RunCharacterListStep(const std::string& authorizeAnswer, SDKAuth::AuthCallBack callback) {
        auto& e = SDKAuthImplement::SharedManager();
        auto chain = e.StartBindChain(std::move(callback));
        e.RespondsBindAccountGetCharacterList(chain, authorizeAnswer);
    }
    // Start values everywhere; a binding chain still in flight no longer writes the
    // engine's fields.
    static void Reset() {
        auto& e = SDKAuthImplement::SharedManager();
        e.extension_.reset();
        e.udid_.reset();
        e.DefaultScope = {"auth", "pay", "message"};
        e.currentPlatform_ = static_cast<Login::Platform>(0);
        e.mInitializeed_.reset();
        e._bindUser.clear();
        e._bindPassword.clear();
        e._bindAccountId.clear();
        e._bindAccountJWTToken.clear();
        e._bindPlatform = Login::Platform::Anonymous;
        ++e.bindGeneration_;
    }
};

// The refresh manager back to its state before the first Start.
struct SDKAuthRefreshManagerInternal {
    static void Reset();
};

}  // namespace ORB
