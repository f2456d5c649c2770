#pragma once
// LoopbackServer: a cpp-httplib server on 127.0.0.1 at an ephemeral port, serving on a
// thread of its own from construction until destruction (which stops and joins it).
// Routes are set up in the constructor's callback, before the first request can come.
//
//   ORB::Test::LoopbackServer server([](httplib::Server& s) {
//       s.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
//           res.set_content("hi", "text/plain");
//       });
//   });
//   std::string url = server.Url("/hello");   // "http://127.0.0.1:<port>/hello"
//
// Connections close after each response by default, so the destructor never waits out
// an idle keep-alive connection of the SDK's HTTP client. Pass KeepAlive::On to let
// clients reuse connections (the server then drops idle ones after 1 s).
//
// A handler that must never answer calls server.StallUntilStopped(): it blocks until
// the server is being destroyed (or 60 s of real time pass, a safety limit), so the
// destructor never hangs on it.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

namespace ORB::Test {

class LoopbackServer {
  public:
    enum class KeepAlive { Off, On };
    explicit LoopbackServer(const std::function<void(httplib::Server&)>& routes,
                            KeepAlive keepAlive = KeepAlive::Off);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int Port() const { return port_; }
    // path should start with '/'.
    std::string Url(const std::string& path = "/") const;
    void StallUntilStopped();
    // Stops and joins now (the destructor does it otherwise). Idempotent.
    void Stop();

  private:
    httplib::Server server_;
    int port_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool stopping_ = false;
};

}  // namespace ORB::Test
