// Starts the SDK through the umbrella header, runs a frame, sends one request to a
// URL the SDK must refuse (no network needed) and quits. Exits 0 when all of it
// behaved as a game expects.
#include <orb/orb.h>

#include <cstdio>
#include <optional>
#include <string>

int main() {
    ORB::Engine::Startup();
    bool reported = false;
    std::string message;
    ORB::Http2::Get("ftp://nowhere",
                    [&](bool success, const std::string& text, const std::optional<std::string>&) {
                        reported = !success;
                        message = text;
                    });
    ORB::Engine::Frame();
    bool quit = false;
    int listener = 0;
    ORB::V3SDKManager::Manager().RegisterEvent(
        "OnApplicationQuit", [&](const std::optional<ORB::V3EventArgs>&) { quit = true; }, &listener);
    ORB::Engine::Quit();
    if (!reported || message != "error : url error -> url = ftp://nowhere" || !quit) {
        std::fprintf(stderr, "unexpected: reported=%d quit=%d message=%s\n", reported, quit, message.c_str());
        return 1;
    }
    std::printf("%s\n", ORB::V3SDKManager::Version.c_str());
    return 0;
}
