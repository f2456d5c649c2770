// The smallest game loop that uses the SDK: start up, initialise, sign in
// anonymously, pump frames, quit. Built without ORB_WITH_SDK it is the same loop with
// the SDK calls left out, so the difference of the two stripped programs is what the
// SDK adds to a game (bench/scripts/sdk-size.sh).
#include <cstdio>
#include <string>
#include <vector>

#ifdef ORB_WITH_SDK
#include <orb/orb.h>
#endif

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    int frames = 0;
#ifdef ORB_WITH_SDK
    ORB::Engine::Startup();
    auto info = std::make_shared<ORB::SDKAppInfo>();
    info->GameId = "kq";
    info->GameVersion = "0.0.1";
    info->ClientKey = "key";
    info->Env = ORB::Names::Env::beta;
    bool signedIn = false;
    ORB::V3SDKManager::Manager().Init(info, [&](bool ok, const std::string&, const std::string&) {
        if (!ok) return;
        auto param = std::make_shared<ORB::SDKAuthInitparameter>(ORB::Login::Platform::Anonymous);
        ORB::SDKAuth::InitAndLoginV3(param, [&](ORB::SDKAuth::AuthV3CallbackCode, const std::string&,
                                                const ORB::AuthData&) { signedIn = true; });
    });
#endif
    for (; frames < (args.size() > 1 ? std::stoi(args[1]) : 1); ++frames) {
#ifdef ORB_WITH_SDK
        ORB::Engine::Frame();
#endif
    }
#ifdef ORB_WITH_SDK
    ORB::Engine::Quit();
    std::printf("signed in: %d\n", signedIn ? 1 : 0);
#endif
    std::printf("%d frames\n", frames);
    return 0;
}
