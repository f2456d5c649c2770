// Discovery answers as the SDK receives them: a loopback server answers the SDK's
// discovery request with the input, through the real HTTP path and Names. Whatever the
// answer, start-up reports once, and every service still gets a usable URL.
#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <orb/core/Names.h>
#include <orb/engine/Engine.h>
#include <orb/platform/Clock.h>
#include <orb/platform/Settings.h>

#include "FuzzHost.h"
#include "platform/timer/ManualClock.h"

namespace {

struct Peer {
    httplib::Server server;
    std::thread thread;
    std::mutex mutex;
    std::string answer;
    int port = 0;

    Peer() {
        server.Post(R"(/batchlocate/.*)", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mutex);
            res.set_content(answer, "application/json");
        });
        server.set_tcp_nodelay(true);  // no delayed-ACK stall per answer
        port = server.bind_to_any_port("127.0.0.1");
        // Bound already: the first request waits in the backlog until listening starts.
        thread = std::thread([this] { server.listen_after_bind(); });
    }
};

Peer& Setup() {
    static Peer* peer = [] {
        ORB::Fuzz::InstallQuietHost();
        // Failed attempts schedule a retry 30 s on; time never moves, so none fires.
        ORB::Platform::SetClock(std::make_shared<ORB::Platform::ManualClock>());
        auto* p = new Peer();
        ORB::Settings::Instance().Set("discovery_url_gold", "http://127.0.0.1:" + std::to_string(p->port));
        ORB::Engine::Startup();
        return p;
    }();
    return *peer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Peer& peer = Setup();
    {
        std::lock_guard<std::mutex> lock(peer.mutex);
        peer.answer.assign(reinterpret_cast<const char*>(data), size);
    }
    ORB::Names& names = ORB::Names::SharedInstance();
    auto reports = std::make_shared<int>(0);
    names.Init("kq", "0.0.1", ORB::Names::Env::gold, [reports](bool, const std::string&) { ++*reports; });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (*reports == 0 && std::chrono::steady_clock::now() < deadline) {
        ORB::Engine::Frame();
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    if (*reports != 1) std::abort();  // exactly one report per attempt

    for (const auto& name : names.ServersList()) {
        const std::string url = names.GetServerUrl(name);
        if (url.size() < 10) std::abort();  // never an unusable URL
    }
    (void)names.GetServerUrl("");
    (void)names.GetChatServer();
    return 0;
}
