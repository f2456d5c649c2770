#pragma once
// A loopback HTTP server for the core tests that records every request as the server
// parsed it (query and form decoded separately), and pumping helpers.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace ORB::CoreTest {

using Params = std::vector<std::pair<std::string, std::string>>;

struct Recorded {
    std::string method;
    std::string path;      // without the query
    std::string rawQuery;  // exactly as sent, without '?'
    Params query;          // decoded
    Params form;           // decoded (urlencoded or multipart body)
    std::multimap<std::string, std::string> headers;
    std::string body;

    std::string Header(const std::string& name) const;  // first value, "" when none
    std::vector<std::string> HeaderValues(const std::string& name) const;
};

struct Reply {
    int status = 200;
    std::string body = "{}";
    std::string contentType = "application/json";
    Params headers = {};  // extra response headers
};

class RecordingServer {
  public:
    using Responder = std::function<Reply(const Recorded&)>;

    explicit RecordingServer(Responder responder = nullptr);
    ~RecordingServer();
    RecordingServer(const RecordingServer&) = delete;
    RecordingServer& operator=(const RecordingServer&) = delete;

    int Port() const { return port_; }
    std::string Url() const;  // "http://127.0.0.1:<port>"
    void SetResponder(Responder responder);
    std::vector<Recorded> Requests() const;
    std::size_t Count() const;
    void Stop();

  private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    Responder responder_;
    std::vector<Recorded> requests_;
};

// Runs Engine::Frame() until done() holds; false after a generous real-time limit
// (a guard against hangs, never a speed check).
bool Pump(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));
// Runs a few frames (lets anything that is already due arrive).
void PumpFrames(int frames = 20);

// A port on 127.0.0.1 that nothing listens on.
int ClosedPort();

}  // namespace ORB::CoreTest
