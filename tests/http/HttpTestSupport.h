#pragma once
// Loopback peers the cpp-httplib server cannot play: a raw socket server that sees
// every byte (or drops a connection before answering), a port that refuses
// connections, and a listener whose backlog is full so connecting never completes.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <orb/core/Http2.h>

#include "platform/http/HttpClient.h"

namespace ORB::Test {

// Accepts connections one after the other on its own thread and hands each to the
// handler (which may answer, or just return: the connection is then closed).
class RawServer {
  public:
    using Handler = std::function<void(RawServer& server, int fd, int connectionIndex)>;
    explicit RawServer(Handler handler);
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    int Port() const { return port_; }
    std::string Url(const std::string& path = "/") const;
    int Connections() const { return connections_.load(); }
    // Every request read by ReadRequest, in arrival order (thread-safe copy).
    std::vector<std::string> Requests() const;

    // Reads one request (head and a Content-Length body); "" on EOF or error.
    std::string ReadRequest(int fd);
    static void WriteAll(int fd, const std::string& data);
    static std::string OkResponse(const std::string& body);

  private:
    void Loop();
    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    int port_ = 0;
    Handler handler_;
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// A bound socket that never listens: connecting to it is refused at once.
class RefusingPort {
  public:
    RefusingPort();
    ~RefusingPort();
    int Port() const { return port_; }
    std::string Url(const std::string& path = "/") const;

  private:
    int fd_ = -1;
    int port_ = 0;
};

// A listener that never accepts and whose accept queue is already full: a new
// connection stays half-open until the client gives up.
class UnacceptingListener {
  public:
    UnacceptingListener();
    ~UnacceptingListener();
    std::string Url(const std::string& path = "/") const;

  private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

// Shorter HTTP limits for one test; the defaults come back afterwards.
class ShortTimeouts {
  public:
    ShortTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds total) {
        Platform::HttpClient::SetTimeouts(connect, total);
    }
    ~ShortTimeouts() { Platform::HttpClient::ResetTimeouts(); }
};

// What one RequestCallBack received, and on which thread.
struct Reply {
    int calls = 0;
    bool success = false;
    std::string message;
    std::optional<std::string> content;
    std::thread::id thread;

    Http2::RequestCallBack Callback() {
        return [this](bool ok, const std::string& msg, const std::optional<std::string>& body) {
            ++calls;
            success = ok;
            message = msg;
            content = body;
            thread = std::this_thread::get_id();
        };
    }
};

struct DataReply {
    int calls = 0;
    bool success = false;
    std::string message;
    std::optional<std::vector<std::uint8_t>> data;

    Http2::DownloadDataCallBack Callback() {
        return
            [this](bool ok, const std::string& msg, const std::optional<std::vector<std::uint8_t>>& bytes) {
                ++calls;
                success = ok;
                message = msg;
                data = bytes;
            };
    }
};

// Frames until the client has nothing in flight, then a few more so that a second
// (wrong) callback would show.
bool PumpUntilIdle(std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace ORB::Test
